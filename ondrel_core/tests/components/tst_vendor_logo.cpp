/*
 * Checks the logo widget against a small HTTP server that runs in the same process and thread.
 * initTestCase adds the routes, picks a port and hands the widget class its network manager, so it
 * must run before any test that loads an address. The tests then build logos, let the event loop
 * run inside waitFor and compare the state reached. m_hits counts the requests served and shows
 * when a logo came from memory instead.
 */
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/components/vendor_logo.h"

#include <QBuffer>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace ondrel;

class TstVendorLogo : public QObject {
    Q_OBJECT

    QHttpServer m_server;
    quint16 m_port = 0;
    QNetworkAccessManager m_manager;
    int m_hits = 0;

    QString url(const QString &path) const { return QStringLiteral("http://127.0.146.1:%1%2").arg(m_port).arg(path); }

    static QByteArray png()
    {
        QImage image(20, 10, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // Waits up to 60 s for the next state change. The wait ends at the first signal, so the wanted
    // state must be the very next one; passing through another state first gives false. The check
    // up front is needed because a state already reached sends no further signal.
    static bool waitFor(VendorLogo &logo, VendorLogo::State state)
    {
        if (logo.state() == state)
            return true;
        QSignalSpy spy(&logo, &VendorLogo::stateChanged);
        return spy.wait(60000) && logo.state() == state;
    }

private slots:
    void initTestCase()
    {
        m_server.route(QStringLiteral("/logo.png"), [this] {
            ++m_hits;
            return QHttpServerResponse(QByteArrayLiteral("image/png"), png());
        });
        // The capitals are deliberate: this address is loaded as a vector only if the ending is
        // matched without regard to case.
        m_server.route(QStringLiteral("/logo.SVG"), [this] {
            ++m_hits;
            return QHttpServerResponse(QByteArrayLiteral("image/svg+xml"),
                                       QByteArrayLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                                                         "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>"));
        });
        // The status and type are those of a good answer, so the failure can only come from
        // decoding the body.
        m_server.route(QStringLiteral("/broken.png"), [this] {
            ++m_hits;
            return QHttpServerResponse(QByteArrayLiteral("image/png"), QByteArrayLiteral("not an image"));
        });
        m_server.route(QStringLiteral("/missing.png"), [this] {
            ++m_hits;
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
        });
        // With no port given the system picks a free one; 0 means that listening failed.
        m_port = m_server.listen(QHostAddress(QStringLiteral("127.0.146.1")));
        QVERIFY(m_port != 0);
        VendorLogo::setNetworkManager(&m_manager);
    }

    void isSvg_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("svg");
        QTest::newRow("capitals and query") << "https://cdn.example/v/LOGO.SVG?v=3" << true;
        QTest::newRow("png") << "https://cdn.example/v/logo.png" << false;
        // The address ends in ".svg", but only the path counts, and that ends in ".png".
        QTest::newRow("svg only in query") << "https://cdn.example/logo.png?f=.svg" << false;
        QTest::newRow("plain path") << "logos/a.svg" << true;
        QTest::newRow("empty") << "" << false;
    }
    void isSvg()
    {
        QFETCH(QString, address);
        QFETCH(bool, svg);
        QCOMPARE(VendorLogo::isSvg(address), svg);
    }

    void withoutAddressShowsTheFallback()
    {
        // Braces are needed: with round brackets this line would declare a function.
        VendorLogo logo{QString()};
        QCOMPARE(logo.state(), VendorLogo::State::Fallback);
        QCOMPARE(logo.size(), QSize(40, 40));
    }

    void loadsBitmapAndVectorLogos()
    {
        // A logo left in memory by another test would be Loaded at once and break the check for
        // Loading below.
        VendorLogo::clearMemoryCache();
        VendorLogo bitmap(url(QStringLiteral("/logo.png")));
        // The reply cannot have arrived yet, as no event loop has run since the logo was built.
        QCOMPARE(bitmap.state(), VendorLogo::State::Loading);
        QVERIFY(waitFor(bitmap, VendorLogo::State::Loaded));
        VendorLogo vector(url(QStringLiteral("/logo.SVG")) + QStringLiteral("?v=1"));
        QVERIFY(waitFor(vector, VendorLogo::State::Loaded));

        // Taken after both loads are done, so any later rise would come from the third logo.
        const int hits = m_hits;
        VendorLogo again(url(QStringLiteral("/logo.png")));
        QCOMPARE(again.state(), VendorLogo::State::Loaded); // drawn at once from memory
        QCOMPARE(m_hits, hits);
    }

    void failuresKeepTheFallback()
    {
        VendorLogo broken(url(QStringLiteral("/broken.png")));
        QVERIFY(waitFor(broken, VendorLogo::State::Failed));
        VendorLogo missing(url(QStringLiteral("/missing.png")));
        QVERIFY(waitFor(missing, VendorLogo::State::Failed));
        // Port 1 is expected to have no listener, so this covers a connection that fails before
        // any HTTP answer.
        VendorLogo refused(QStringLiteral("http://127.0.146.1:1/logo.png"));
        QVERIFY(waitFor(refused, VendorLogo::State::Failed));
    }

    void whiteBoxExceptInsideAnActiveSkeleton()
    {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *logo = new VendorLogo(QString(), QStringLiteral("solar_power"), 40, content);
        layout->addWidget(logo);
        Skeletonizer skeleton(content);
        skeleton.resize(100, 100);
        // grab() paints the widget into a pixmap without it being shown on a screen. The pixel at
        // (20, 2) is halfway across a logo 40 wide and close to its top edge, where the box shows
        // and not the icon.
        const QImage plain = logo->grab().toImage();
        QCOMPARE(QColor(plain.pixel(20, 2)), QColor(Qt::white));
        skeleton.setLoading(true);
        QVERIFY(Skeletonizer::isActiveFor(logo));
        const QImage skel = logo->grab().toImage();
        QVERIFY(QColor(skel.pixel(20, 2)) != QColor(Qt::white));
        skeleton.setLoading(false);
        QVERIFY(!Skeletonizer::isActiveFor(logo));
    }
};

QTEST_MAIN(TstVendorLogo)
#include "tst_vendor_logo.moc"
