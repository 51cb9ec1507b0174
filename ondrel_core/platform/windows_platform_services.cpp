/*
 * Answers platform queries on Windows and shows files in Explorer. Package details come from the
 * identity callback first and fall back to the built-in ones when it yields nothing. Sharing is
 * routed through the reveal path, which checks the file before it launches anything. What cannot
 * be provided is reported by throwing, so callers must expect exceptions.
 */
#include "ondrel_core/platform/windows_platform_services.h"

#include "ondrel_core/platform/build_package_info.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QSysInfo>
#include <QVector>
#include <cstdint>

namespace ondrel {

namespace {

// The layout of kernel32's PACKAGE_ID (appmodel), declared here so that no SDK header is needed.
struct PackageIdLayout {
    // Field order and widths must stay as they are, because the bytes kernel32 writes are read
    // through this struct.
    std::uint32_t reserved;
    std::uint32_t processorArchitecture;
    std::uint64_t version; // revision, build, minor, major: 16 bits each, lowest first
    // These pointers lead into the buffer that was filled, so they must not outlive it.
    const char16_t *name;
    const char16_t *publisher;
    const char16_t *resourceId;
    const char16_t *publisherId;
};

#if defined(_WIN32) && !defined(_WIN64)
// 32-bit Windows API functions pop their own arguments; calling one with the default convention
// would unbalance the stack.
#define ONDREL_WINAPI __stdcall
#else
#define ONDREL_WINAPI
#endif
using GetCurrentPackageIdFn = long(ONDREL_WINAPI *)(std::uint32_t *bufferLength, unsigned char *buffer);

constexpr long kErrorSuccess = 0;
constexpr long kErrorInsufficientBuffer = 122;

} // namespace

std::optional<PackageInfo> WindowsPlatformServices::currentPackageIdentity()
{
#ifdef Q_OS_WIN
    auto fn = reinterpret_cast<GetCurrentPackageIdFn>(QLibrary::resolve(QStringLiteral("kernel32"), "GetCurrentPackageId"));
    if (!fn)
        return std::nullopt; // older Windows: no package identity at all
    std::uint32_t length = 0;
    // The first call passes no buffer, so "insufficient buffer" is the expected answer and leaves
    // the needed byte count in length. The size test keeps the later cast from reading past the
    // end.
    if (fn(&length, nullptr) != kErrorInsufficientBuffer || length < sizeof(PackageIdLayout))
        return std::nullopt; // APPMODEL_ERROR_NO_PACKAGE: an install without identity
    // Rounds up to whole 8-byte words: 100 bytes give 13 words, or 104 bytes.
    QVector<std::uint64_t> buffer((length + 7) / 8); // 8-byte aligned storage
    if (fn(&length, reinterpret_cast<unsigned char *>(buffer.data())) != kErrorSuccess)
        return std::nullopt;
    const auto *id = reinterpret_cast<const PackageIdLayout *>(buffer.data());
    // Takes one 16-bit field: for 0x0001000200030004, shifts 48, 32 and 16 give "1.2.3" and shift
    // 0 gives "4". The numbers are copied into strings, so nothing returned refers to the buffer.
    const auto part = [id](int shift) { return QString::number((id->version >> shift) & 0xFFFF); };
    return PackageInfo{part(48) + QLatin1Char('.') + part(32) + QLatin1Char('.') + part(16), part(0), QString()};
#else
    (void)kErrorSuccess;
    (void)kErrorInsufficientBuffer;
    return std::nullopt;
#endif
}

// An empty function selects the default, so both members can be called without a null check.
WindowsPlatformServices::WindowsPlatformServices(std::function<std::optional<PackageInfo>()> packageIdentity,
                                                 std::function<bool(const QString &, const QStringList &)> startDetached)
    : m_packageIdentity(packageIdentity ? std::move(packageIdentity) : currentPackageIdentity),
      m_startDetached(startDetached ? std::move(startDetached)
                                    : [](const QString &program, const QStringList &args) {
                                          return QProcess::startDetached(program, args);
                                      })
{
}

PackageInfo WindowsPlatformServices::packageInfo() const
{
    // Asked anew on each call; nothing is cached.
    if (auto identity = m_packageIdentity())
        return *identity;
    return builtPackageInfo();
}

QString WindowsPlatformServices::osVersion() const
{
    const QString name = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelVersion();
    if (name.isEmpty() && kernel.isEmpty())
        throw PlatformUnavailable(QStringLiteral("The operating system does not report its version"));
    return kernel.isEmpty() ? name : name + QStringLiteral(" (") + kernel + QLatin1Char(')');
}

void WindowsPlatformServices::requestStoreReview()
{
    throw PlatformUnavailable(QStringLiteral("The store review prompt is not available in this build"));
}

void WindowsPlatformServices::shareFile(const QString &path, const QRect &anchor)
{
    (void)anchor;
    revealInFileManager(path);
}

void WindowsPlatformServices::revealInFileManager(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw IoException(QStringLiteral("File not found: %1").arg(path));
    const QString native = QDir::toNativeSeparators(info.absoluteFilePath());
    // The path is an argument of its own, so QProcess quotes it separately from the switch when it
    // contains spaces. Success means only that the process started.
    if (!m_startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), native}))
        throw IoException(QStringLiteral("Explorer could not be started for %1").arg(native));
}

std::shared_ptr<PlatformServices> createWindowsPlatformServices() { return std::make_shared<WindowsPlatformServices>(); }

} // namespace ondrel
