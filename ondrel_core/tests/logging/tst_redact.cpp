#include "ondrel_core/utils/redact.h"

#include <QTest>

using namespace ondrel;

class TestRedact : public QObject {
    Q_OBJECT
private slots:
    void stripsSecretsFromAddressesInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("query") << "Error transferring https://10.0.0.5/go?key=abc - server replied"
                               << "Error transferring https://10.0.0.5/go - server replied";
        QTest::newRow("fragment and port") << "http://11.11.11.1:8080/setup.jsn?pw=x#frag"
                                           << "http://11.11.11.1:8080/setup.jsn";
        QTest::newRow("user info") << "GET https://admin:hunter2@host.example/a failed"
                                   << "GET https://host.example/a failed";
        QTest::newRow("quoted") << "url \"https://h/p?token=t\" bad" << "url \"https://h/p\" bad";
        QTest::newRow("two addresses") << "http://a/?x=1 then HTTPS://b/c?y=2"
                                       << "http://a/ then HTTPS://b/c";
        QTest::newRow("no address") << "Device returned status 500? yes" << "Device returned status 500? yes";
        QTest::newRow("websocket") << "wss://h/ws?auth=1" << "wss://h/ws";
    }
    void stripsSecretsFromAddressesInText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(stripUrlSecrets(text), expected);
    }

    void redactsSingleAddresses()
    {
        QCOMPARE(redactUrl(QUrl(QStringLiteral("https://u:p@10.0.0.5:443/go?devicekey=1234#x"))),
                 QStringLiteral("https://10.0.0.5:443/go"));
        QCOMPARE(redactUrl(QStringLiteral("/api/restart?reset=true")), QStringLiteral("/api/restart"));
        QCOMPARE(redactUrl(QStringLiteral("http://10.0.0.9/data.jsn")), QStringLiteral("http://10.0.0.9/data.jsn"));
    }

    void describesSecretsByLengthOnly()
    {
        QCOMPARE(describeSecret(QStringLiteral("abcd")), QStringLiteral("<4 characters>"));
        QCOMPARE(describeSecret(QString()), QStringLiteral("<empty>"));
    }
};

QTEST_GUILESS_MAIN(TestRedact)
#include "tst_redact.moc"
