/*
 * Asks the update-info server for the versions offered to one serial number. The constructor fixes
 * the limits of the client, and each fetch builds its address from the base and the folder, then
 * hands back trimmed text that the caller has to parse.
 */
#include "ondrel_setup_app/providers/firmware_update/update_info_api.h"

#include "ondrel_core/utils/app_logger.h"

namespace ondrel {

using namespace std::chrono_literals;

namespace {

HttpClientOptions optionsFor()
{
    HttpClientOptions o;
    o.connectTimeout = 5s;
    o.receiveTimeout = 10s;
    o.deadline = 30s;
    o.maxBodyBytes = 64 * 1024;
    o.responseType = HttpResponseType::Text;
    return o;
}

} // namespace

UpdateInfoApi::UpdateInfoApi(QUrl baseUrl) : m_baseUrl(std::move(baseUrl)), m_client(optionsFor()) {}

QString UpdateInfoApi::addressFor(const QString &folder) const
{
    QString base = m_baseUrl.toString(QUrl::FullyEncoded);
    // A base ending in "/fw//" is cut to "/fw", so folder "brenvo" gives
    // "/fw/brenvo/update_info.php" without doubled slashes.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + folder + QStringLiteral("/update_info.php");
}

QCoro::Task<QString> UpdateInfoApi::fetchLatestVersions(QString folder, QString serial)
{
    const QString address = addressFor(folder);
    AppLogger::info(QStringLiteral("Fetching firmware update info: ") + address + QStringLiteral("?sn=") + serial);
    const HttpResponse response = co_await m_client.send(
        HttpRequest::get(address).withQuery({{QStringLiteral("sn"), serial}}).withResponseType(HttpResponseType::Text));
    const QString text = response.text().trimmed();
    // The text is already trimmed, so an answer of blanks or line ends counts as empty too.
    if (text.isEmpty())
        throw Exception(QStringLiteral("Empty update_info response for ") + serial);
    AppLogger::info(QStringLiteral("Latest firmware versions for ") + serial + QStringLiteral(": ") + text);
    co_return text;
}

} // namespace ondrel
