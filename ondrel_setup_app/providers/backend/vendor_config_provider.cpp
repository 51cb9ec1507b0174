#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"

#include "ondrel_core/api/ondrel_cloud_client.h"
#include "ondrel_core/http/http_types.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace ondrel {

VendorConfigStorage VendorConfigStorage::fromPlatform()
{
    VendorConfigStorage s;
    s.documentsDir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    s.assetPath = assets::vendorConfigPath();
    return s;
}

const Provider<VendorConfigStorage> vendorConfigStorageProvider{
    QStringLiteral("vendorConfigStorageProvider"), Lifetime::KeepAlive,
    [](Ref &) { return VendorConfigStorage::fromPlatform(); }};

const NotifierProvider<VendorConfigNotifier> vendorConfigProvider{QStringLiteral("vendorConfigProvider"),
                                                                  Lifetime::AutoDispose};

namespace {

QByteArray readWhole(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IoException(QStringLiteral("Cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

VendorsConfig decodeCatalogue(const QByteArray &text)
{
    const Json json = parseJson(text);
    json::requireObject(json, QStringLiteral("vendor config"));
    return VendorsConfig::fromJson(json);
}

/// Replaces a file atomically: a crash leaves either the old or the new content.
void writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw IoException(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
    if (f.write(data) != data.size()) {
        const QString why = f.errorString();
        f.cancelWriting();
        throw IoException(QStringLiteral("Cannot write %1: %2").arg(path, why));
    }
    if (!f.commit())
        throw IoException(QStringLiteral("Cannot write %1: %2").arg(path, f.errorString()));
}

QString describe(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

/// A failure the refresh meets in ordinary use: the back-end could not be reached, did
/// not answer in time or answered with an error status (offline, a captive network, a
/// back-end being restarted), or this build has no back-end key. It is logged as one
/// line; anything else keeps the stack of where it was caught.
bool isExpectedFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HttpException &) {
        return true;
    } catch (const BackendKeyMissingException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::optional<VendorsConfig> VendorConfigNotifier::build()
{
    m_api = std::make_shared<VendorConfigApi>(ref().watch(ondrelCloudClientProvider));
    m_storage = ref().read(vendorConfigStorageProvider);
    m_source = VendorConfigSource::None;

    // The local copies are small and read at once, so watchers see a catalogue from
    // their first look; the back-end is asked once, later.
    std::optional<VendorsConfig> config = loadFromCache();
    if (config) {
        m_source = VendorConfigSource::Cache;
    } else {
        config = loadFromBundle();
        if (config)
            m_source = VendorConfigSource::Asset;
    }
    m_refreshTimer = ref().container().timers().singleShot(m_storage.refreshDelay, [this] { refresh(); });
    return config;
}

QString VendorConfigNotifier::cacheDir() const
{
    if (m_storage.documentsDir.isEmpty())
        throw IoException(QStringLiteral("No documents directory"));
    const QString dir = m_storage.documentsDir + QStringLiteral("/vendor_config");
    if (!QFileInfo::exists(dir)) {
        if (!QDir().mkpath(dir))
            throw IoException(QStringLiteral("Cannot create %1").arg(dir));
        AppLogger::debug(QStringLiteral("Created vendor config cache dir: %1").arg(dir));
    }
    AppLogger::debug(QStringLiteral("Vendor config cache files: %1, %2 in %3")
                         .arg(QLatin1String(catalogueFileName), QLatin1String(tagFileName), dir));
    return dir;
}

std::optional<VendorsConfig> VendorConfigNotifier::loadFromCache() const
{
    try {
        const QString file = cacheDir() + QLatin1Char('/') + QLatin1String(catalogueFileName);
        if (!QFileInfo::exists(file))
            return std::nullopt;
        return decodeCatalogue(readWhole(file));
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Failed to load cached vendor config: %1").arg(describeFailure(e)));
        return std::nullopt;
    }
}

std::optional<VendorsConfig> VendorConfigNotifier::loadFromBundle() const
{
    try {
        VendorsConfig config = decodeCatalogue(readWhole(m_storage.assetPath));
        AppLogger::info(QStringLiteral("Loaded bundled vendor config (%1 vendors)").arg(config.vendors.size()));
        return config;
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Failed to load bundled vendor config: %1").arg(describeFailure(e)));
        return std::nullopt;
    }
}

VendorConfigNotifier::Prepared VendorConfigNotifier::prepareRefresh() const
{
    Prepared p;
    p.dir = cacheDir();
    // The stored tag describes the cache file. When the state came from the asset (no
    // cache file, or an unreadable one) the tag must not be sent: the back-end would
    // answer "not modified" and the app would keep the asset for good.
    if (m_source == VendorConfigSource::Cache) {
        const QString tagFile = p.dir + QLatin1Char('/') + QLatin1String(tagFileName);
        if (QFileInfo::exists(tagFile)) {
            const QString tag = QString::fromUtf8(readWhole(tagFile)).trimmed();
            if (!tag.isEmpty())
                p.tag = tag;
        }
    }
    return p;
}

QCoro::Task<> VendorConfigNotifier::refresh()
{
    const BuildToken token = ref().token();
    const std::shared_ptr<VendorConfigApi> api = m_api;
    Prepared prepared;
    std::exception_ptr failure;
    try {
        prepared = prepareRefresh();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logRefreshFailure(failure);
        co_return;
    }
    std::optional<VendorConfigResponse> response;
    try {
        response.emplace(co_await api->fetchVendorConfig(prepared.tag));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        logRefreshFailure(failure);
        co_return;
    }
    // A provider that was dropped or rebuilt meanwhile has nothing left to update.
    if (!token.isCurrent())
        co_return;
    applyResponse(*response, prepared.dir);
}

void VendorConfigNotifier::applyResponse(const VendorConfigResponse &response, const QString &dir)
{
    try {
        if (response.notModified) {
            AppLogger::info(QStringLiteral("Vendor config unchanged (ETag matched), no update needed"));
            return;
        }
        if (!response.config)
            throw FormatException(QStringLiteral("Vendor config answer without a catalogue"));
        m_source = VendorConfigSource::Backend;
        setState(*response.config);
        saveToCache(dir, *response.config, response.etag);
        AppLogger::info(QStringLiteral("Vendor config updated and cached successfully"));
    } catch (...) {
        logRefreshFailure(std::current_exception());
    }
}

void VendorConfigNotifier::saveToCache(const QString &dir, const VendorsConfig &config,
                                       const std::optional<QString> &tag)
{
    // The catalogue first: a tag must never describe a catalogue file that was not written.
    writeAtomically(dir + QLatin1Char('/') + QLatin1String(catalogueFileName), dumpJson(config.toJson(), 2));
    if (tag)
        writeAtomically(dir + QLatin1Char('/') + QLatin1String(tagFileName), tag->toUtf8());
}

void VendorConfigNotifier::logRefreshFailure(std::exception_ptr failure)
{
    if (isExpectedFailure(failure)) {
        AppLogger::warn(QStringLiteral("Failed to fetch vendor config: %1").arg(describe(failure)));
        return;
    }
    AppLogger::warn(QStringLiteral("Failed to fetch vendor config: %1\n%2")
                        .arg(describe(failure), AppLogger::currentStackTrace()));
}

} // namespace ondrel
