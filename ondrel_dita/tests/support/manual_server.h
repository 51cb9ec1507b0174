#pragma once
// An in-test HTTP server that serves a folder under "/docs/" like the setup back-end
// does, by default the test manuals (ondrel_dita/tests/manuals). Binds 127.0.0.N only.
//
//   ManualServer docs;                      // 127.0.0.1, any port
//   QVERIFY(docs.listen());
//   QString root = docs.docsUrl("voltaris/root.ditamap");   // http://127.0.0.1:<p>/docs/voltaris/root.ditamap
//   docs.failPath("voltaris/en/topics/network.dita", 500);   // answer an error instead
//   docs.fetchedPaths();                                      // "/docs/..." in request order
#include "ondrel_core/tests/http/support/test_http_server.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace ondrel::testing {

class ManualServer {
public:
    /// `folder`: served as "/docs/"; empty: the test manuals of the source tree.
    explicit ManualServer(QString folder = QString(), QHostAddress address = QHostAddress(QStringLiteral("127.0.0.1")));

    bool listen() { return m_server.listen(); }
    /// "http://127.0.0.N:<port>/docs" (no trailing slash).
    QString docsBase() const;
    /// docsBase() + "/" + relative path.
    QString docsUrl(const QString &relative) const;
    /// Answers this status (with a short text) for a path below "/docs/"; 0 serves it again.
    void failPath(const QString &relative, int status)
    {
        if (status <= 0)
            m_failures.remove(relative);
        else
            m_failures.insert(relative, status);
    }
    QStringList fetchedPaths() const;
    int fetchCount(const QString &relative) const;
    TestHttpServer &server() { return m_server; }

    /// The folder of the test manuals in the source tree.
    static QString manualsFolder();

private:
    TestHttpResponse answer(const TestHttpRequest &request) const;
    QString m_folder;
    TestHttpServer m_server;
    QHash<QString, int> m_failures;
};

} // namespace ondrel::testing
