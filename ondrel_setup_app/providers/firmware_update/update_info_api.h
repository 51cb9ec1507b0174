#pragma once
// The client of the maker's firmware update-info server, which names the firmware
// versions currently offered for a serial number as plain text such as
// "b0022510-p0001204-s0000503".
//
//   UpdateInfoApi api(QUrl(settings::updateInfoUrl));
//   QString offered = co_await api.fetchLatestVersions("brenvo", device.sn());
//   api.close();
//
// The server is a public HTTPS service: its certificate is verified against the system's
// trust store like any web site's (this is not a device client).
#include "ondrel_core/http/http_client.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace ondrel {

class UpdateInfoApi {
public:
    /// Connect time-out 5 s, receive time-out 10 s.
    explicit UpdateInfoApi(QUrl baseUrl);

    /// GET <base>/<folder>/update_info.php?sn=<serial>; the trimmed answer. An empty
    /// answer fails ("Empty update_info response for <serial>"); HTTP failures (statuses
    /// outside 200..299 included) pass through.
    QCoro::Task<QString> fetchLatestVersions(QString folder, QString serial);

    /// Ends the client; running requests are cancelled.
    void close() { m_client.close(); }

    /// The address asked for a family folder.
    QString addressFor(const QString &folder) const;

private:
    QUrl m_baseUrl;
    HttpClient m_client;
};

} // namespace ondrel
