#pragma once
// A stand-in for the maker's firmware download server and the legacy web set-up page.
//
//   DownloadSimConfig cfg;
//   cfg.address = QHostAddress("127.0.0.3");
//   cfg.tls = identity.serverConfiguration();
//   DownloadSim sim(cfg);
//   sim.start();                                         // throws ondrel::IoException
//   sim.setLookupAnswer("b0022500", {200, {}});          // no Location for this version
//
// HTTPS: HEAD (or GET) "/currentversionget.php?fwvers=<v>&download=no" answers, unless
// an answer was set for the version, 302 with the Location of the legacy page on this
// server's plain-HTTP listener ("http://<address>:<port>/websetup/Ondrel Websetup <v>.html").
// HTTP: "/websetup/<anything>.html" serves the legacy page: it reads the device's set-up
// after a short while (window.app.setupgot.value.serialno) and has the set-up menu entry
// "#mm_setup", whose click makes the set-up section active (window.activePage =
// "setup"; the title then reads "setup <ip> <lang>").
#include "tools/device-simulator/core/sim_http_server.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <optional>

namespace ondrel::sim {

struct DownloadSimConfig {
    QHostAddress address = QHostAddress(QStringLiteral("127.0.0.3"));
    int httpsPort = 443; ///< the look-up; -1: none
    int httpPort = 80;   ///< the legacy pages; -1: none
    /// The HTTPS identity; required for the look-up listener.
    std::optional<QSslConfiguration> tls;
    /// How long the legacy page takes to read the device's set-up.
    int setupReadDelayMs = 300;
};

struct LookupAnswer {
    int status = 302;
    /// Sent as "Location" when not empty.
    QByteArray location;
};

class DownloadSim : public QObject {
    Q_OBJECT
public:
    explicit DownloadSim(DownloadSimConfig config, QObject *parent = nullptr);
    ~DownloadSim() override;

    void start();
    quint16 httpsPort() const;
    quint16 httpPort() const;
    /// "http://<address>[:port]" of the legacy pages.
    QString pagesBase() const;

    void setLookupAnswer(const QString &version, LookupAnswer answer);
    void clearLookupAnswers();
    /// Versions asked for, in order.
    const QStringList &lookups() const { return m_lookups; }
    /// Targets of the legacy pages served, in order (path and query as sent).
    const QList<QByteArray> &pagesServed() const { return m_pages; }

    /// The legacy page's HTML.
    static QByteArray legacyPage(int setupReadDelayMs);

private:
    SimResponse handleLookup(const SimRequest &request);
    SimResponse handlePage(const SimRequest &request);

    DownloadSimConfig m_config;
    SimHttpServer m_https;
    SimHttpServer m_http;
    QHash<QString, LookupAnswer> m_answers;
    QStringList m_lookups;
    QList<QByteArray> m_pages;
};

} // namespace ondrel::sim
