// The Windows self-update: release rules, the digest, the gate against the simulated
// back-end on 127.0.147.N (run inside a private network namespace) and the update wall's
// stages with an injected package, opener, browser, sleeper and exit hook.
//
// With ONDREL_WRITE_SCREENSHOTS=1 the screenshot case writes every stage of the wall
// to docs/screenshots/.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/screens/update/update_wall.h"
#include "ondrel_setup_app/update/update_providers.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// Given to both the simulator and the client. The signatureValid checks hold only while the two
// sides sign with the same key.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The simulator counts requests under this path and takes scripted answers for it, so it has to
// equal the path the client asks.
const QString kLatest = QStringLiteral("/api/v1/app/windows/latest");
// 64 lower-case hex digits: the right form for a digest, but not that of the test package, so it
// also serves as the digest that must not match.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// A release document that the parser accepts as it stands. The bad rows change or drop one field
// of it, and releaseDocument() expects the numbers 60, 58 and 1000 given here.
Json releaseDoc()
{
    return Json{{"msixVersion", "1.5.0"},           {"build", 60},
                {"minSupportedBuild", 58},          {"size", 1000},
                {"sha256", kSha.toStdString()},     {"downloadPath", "/api/v1/app/windows/download/ondrel.msix"}};
}

// Looks for `needle` as a part of any line the shared log buffer holds, so a caller may pass just
// the start of a message when its end varies.
bool logged(const QString &needle)
{
    for (const QString &l : LogBuffer::instance().lines())
        if (l.contains(needle))
            return true;
    return false;
}

// An unreadable or missing file gives the same empty array as an empty file, so a comparison with
// the expected bytes fails instead of the read stopping the case.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// The fakes of the platform: what was opened, how often the app was ended.
struct FakePlatform {
    // Set anew by init() for each case. The hook reads it when called, so a platform made earlier
    // follows the change.
    QString tempDir;
    bool openSucceeds = true;
    bool browserSucceeds = true;
    QStringList opened;           // files handed to the installer
    QList<QByteArray> openedData; // their contents at that moment
    QList<QUrl> browsed;
    int exits = 0;
    bool systemDark = false; // the system's light or dark setting
    FakeSleeper sleeper;

    // The hooks capture `this`, so this object must stay where it is and outlive whatever holds
    // the platform. They read the switches at each call: setting openSucceeds or systemDark after
    // platform() still takes effect.
    UpdatePlatform platform()
    {
        UpdatePlatform p;
        p.tempDir = [this] { return tempDir; };
        // The path and the contents are recorded before the result is given, so a refused opening
        // counts as an attempt too. The contents are read now because a retry writes the same path
        // again.
        p.openFile = [this](const QString &path) {
            opened.append(path);
            openedData.append(readAll(path));
            return openSucceeds;
        };
        // Like openFile, this records the address even when the browser is said to have failed.
        p.openUrl = [this](const QUrl &url) {
            browsed.append(url);
            return browserSucceeds;
        };
        // Only counts. The test process has to live on to check what came before the exit.
        p.exitApp = [this] { ++exits; };
        p.sleeper = &sleeper;
        // The trailing slash is deliberate input: the address built from it must have a single
        // slash before "api".
        p.backendBaseUrl = QStringLiteral("https://setup.example.test/");
        p.prefersDarkLook = [this] { return systemDark; };
        return p;
    }
};

} // namespace

// Cases run against a real client and a simulated back-end, with only the platform's hooks faked.
// A case normally calls startSim() first, then builds a container() whose client points at that
// simulator, and then a gate or a wall on top of it. The simulator shows what was asked, m_fake
// what was opened, browsed or ended, and the log why a check was skipped. init() gives each case
// and data row a clean m_fake, while the package made in initTestCase() is shared by all.
class TstWindowsUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    // Holds the package and the download folders of the cases, and removes them with the test
    // object.
    QTemporaryDir m_tmp;
    QString m_installer;
    QByteArray m_installerData;
    // One clock for the simulator and the client, so both see the same time. It is declared before
    // m_sim, which keeps a pointer to it and is therefore destroyed first.
    FakeClock m_clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)};
    // Kept apart from m_fake.sleeper so that waits of the client do not show up in the list of the
    // wall's own waits, which one case compares as a whole.
    FakeSleeper m_clientSleeper;
    std::unique_ptr<BackendSimulator> m_sim;
    FakePlatform m_fake;

    // Replaces the simulator with one that offers version 1.5.0 under the given build numbers.
    // Clients made earlier keep the address of the simulator they were built for, so call this
    // before client() or container().
    void startSim(qint64 build, qint64 minSupported, const QString &address = QStringLiteral("127.0.147.41"))
    {
        // The old simulator goes before the new one is made, so the two do not compete for the
        // same address.
        m_sim.reset();
        BackendSimConfig cfg;
        cfg.hmacKey = kKey;
        cfg.installerFile = m_installer;
        cfg.msixVersion = QStringLiteral("1.5.0");
        cfg.build = build;
        cfg.minSupportedBuild = minSupported;
        m_sim = std::make_unique<BackendSimulator>(cfg, &m_clock);
        QVERIFY(m_sim->listenHttp(QHostAddress(address)));
    }

    // Needs a running simulator, since its address is read here. The clock and the sleeper are
    // passed as pointers to members of this test object.
    std::shared_ptr<OndrelCloudClient> client()
    {
        OndrelCloudClientOptions o;
        o.baseUrl = m_sim->httpUrl();
        o.hmacKey = kKey;
        o.clock = &m_clock;
        o.sleeper = &m_clientSleeper;
        return std::make_shared<OndrelCloudClient>(o);
    }

    // Builds the providers as an app of version 1.4.0 with this build number would see them. The
    // number is text, as in the package information, so cases can also pass one that is not
    // numeric.
    std::unique_ptr<ProviderContainer> container(const QString &buildNumber)
    {
        const PackageInfo info{QStringLiteral("1.4.0"), buildNumber, QStringLiteral("store")};
        // `info` is captured by value, so the builder does not depend on this function's local
        // variable when it runs.
        return std::make_unique<ProviderContainer>(QList<Override>{
            installedPackageInfoProvider.overrideWithBuild([info](Ref &) -> QCoro::Task<PackageInfo> { co_return info; }),
            updatePlatformProvider.overrideWithValue(m_fake.platform()),
            ondrelCloudClientProvider.overrideWithValue(client())});
    }

    // The release that matches the package the simulator serves: size and digest are computed from
    // the real bytes, so an undisturbed download passes the check. Version and build numbers
    // repeat those the cases give to startSim() and must be changed together with them.
    WindowsRelease simRelease() const
    {
        WindowsRelease r;
        r.msixVersion = QStringLiteral("1.5.0");
        r.build = 60;
        r.minSupportedBuild = 58;
        r.size = m_installerData.size();
        r.sha256 = QString::fromLatin1(QCryptographicHash::hash(m_installerData, QCryptographicHash::Sha256).toHex());
        r.downloadPath = QStringLiteral("/api/v1/app/windows/download/ondrel_setup_app.msix");
        return r;
    }

    // Where the wall puts the package of release 1.5.0 in this case's temporary folder. It follows
    // the naming rule that digestAndFileName() checks.
    QString downloadedFile() const { return QDir(m_fake.tempDir).filePath(QStringLiteral("ondrel_setup_app_1.5.0.msix")); }

    /// A wall over the simulated back-end, with every stage it passes recorded.
    struct WallRun {
        // Declared before the wall, so the wall is destroyed first, while the container it was
        // given still exists.
        std::unique_ptr<ProviderContainer> container;
        std::unique_ptr<WindowsUpdateWall> wall;
        // One entry per stateChanged signal, with the label's text at the same index in
        // statusTexts. The first idle stage is not in it, because recording starts after the wall
        // has been built.
        QList<UpdateWallState> states;
        QStringList statusTexts;
    };
    // Shows a light wall for installed build 57 and records its stages. startSim() must have run,
    // because the container's client needs the simulator's address.
    std::unique_ptr<WallRun> wallRun()
    {
        auto run = std::make_unique<WallRun>();
        run->container = container(QStringLiteral("57"));
        run->wall = std::make_unique<WindowsUpdateWall>(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable,
                                                        *run->container, false);
        // The lambda keeps a plain pointer to the heap object, which stays in place when `run` is
        // returned. A reference to the local `run` would be left dangling.
        WallRun *r = run.get();
        // The wall is also the context object, so the connection ends with it. The label is read
        // inside the signal, so the recorded text is what the user sees at that stage.
        connect(r->wall.get(), &WindowsUpdateWall::stateChanged, r->wall.get(), [r] {
            r->states.append(r->wall->state());
            r->statusTexts.append(r->wall->statusLabel()->text());
        });
        r->wall->resize(800, 600);
        r->wall->show();
        return run;
    }
    // Tells that an update has come to a stop, well or badly; the caller checks which. Installing
    // counts only once a signal has been recorded, so `states` is filled when the wait ends.
    static bool settled(const WallRun &r)
    {
        const UpdateStage s = r.wall->state().stage;
        return s == UpdateStage::failed || (s == UpdateStage::installing && !r.states.isEmpty());
    }

private slots:
    // Runs once before the first case. Logger, texts and theme are in place before any widget is
    // built, and the package is written before a simulator serves it.
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
        applyTheme(*qApp, darkTheme());
        QVERIFY(m_tmp.isValid());
        // A package large enough to arrive in many pieces.
        m_installerData.resize(3 * 1024 * 1024);
        // The fixed seed gives the same bytes, and so the same digest, in each run.
        QRandomGenerator gen(7);
        // Each step writes four bytes. The length, 3 * 1024 * 1024 = 3145728, is a multiple of
        // four, so the last copy ends exactly at the end of the array; another length would have
        // to keep that.
        for (qsizetype i = 0; i < m_installerData.size(); i += 4) {
            const quint32 v = gen.generate();
            memcpy(m_installerData.data() + i, &v, 4);
        }
        m_installer = m_tmp.filePath(QStringLiteral("ondrel_setup_app.msix"));
        QFile f(m_installer);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(m_installerData);
    }

    // Runs before each case and each data row, so what one row recorded or switched off does not
    // reach the next.
    void init()
    {
        // The counter gives the folders temp1, temp2 and so on. A package left by one row, as
        // after a failed launch, is then not taken for the download of the next.
        static int n = 0;
        m_fake.tempDir = m_tmp.filePath(QStringLiteral("temp%1").arg(++n));
        QDir().mkpath(m_fake.tempDir);
        m_fake.openSucceeds = true;
        m_fake.browserSucceeds = true;
        m_fake.opened.clear();
        m_fake.openedData.clear();
        m_fake.browsed.clear();
        m_fake.exits = 0;
        // The sleeps are compared as a whole list, so those of earlier cases must be gone.
        m_fake.sleeper.clear();
    }

    // ------------------------------------------------------------ rules

    void releaseDocument_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("usable");
        // Changes one field of a good document, so a refusal can only come from that field.
        auto with = [](const char *key, const Json &value) {
            Json d = releaseDoc();
            d[key] = value;
            return dumpJson(d);
        };
        Json missing = releaseDoc();
        missing.erase("size");
        QTest::newRow("complete") << dumpJson(releaseDoc()) << true;
        // The parser is stricter than sha256Matches(), which accepts an upper-case digest.
        QTest::newRow("upper-case digest") << with("sha256", kSha.toUpper().toStdString()) << false;
        QTest::newRow("63 digits") << with("sha256", kSha.left(63).toStdString()) << false;
        QTest::newRow("65 digits") << with("sha256", (kSha + QLatin1Char('0')).toStdString()) << false;
        QTest::newRow("path elsewhere") << with("downloadPath", "/api/v1/other/ondrel.msix") << false;
        // The allowed prefix must end at a slash: this path is the download folder itself and
        // names no file in it.
        QTest::newRow("path prefix only without slash") << with("downloadPath", "/api/v1/app/windows/download") << false;
        QTest::newRow("build as text") << with("build", "57") << false;
        QTest::newRow("build with a fraction") << with("build", 57.5) << false;
        // The value is whole, yet a number written as a float is still refused as a build.
        QTest::newRow("min build as float") << with("minSupportedBuild", 58.0) << false;
        QTest::newRow("version a number") << with("msixVersion", 1.5) << false;
        QTest::newRow("size missing") << dumpJson(missing) << false;
        // This row and the next are valid JSON but no object, so the parser must refuse them
        // before it looks for fields.
        QTest::newRow("list") << QByteArray("[1,2]") << false;
        QTest::newRow("null") << QByteArray("null") << false;
    }
    void releaseDocument()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, usable);
        const std::optional<WindowsRelease> r = WindowsRelease::tryParse(parseJson(document));
        QCOMPARE(r.has_value(), usable);
        if (r) {
            QCOMPARE(r->msixVersion, QStringLiteral("1.5.0"));
            QCOMPARE(r->build, 60);
            QCOMPARE(r->minSupportedBuild, 58);
            QCOMPARE(r->size, 1000);
            // A release written out and read again must be equal to the first, so a field that
            // toJson() drops or changes shows here.
            QCOMPARE(WindowsRelease::tryParse(r->toJson()), r);
        }
    }

    // Checking starts at build 2. Builds 0 and 1 count as development builds, and text that is not
    // a plain positive number turns the check off instead of raising an error.
    void buildNumbers_data()
    {
        QTest::addColumn<QString>("build");
        QTest::addColumn<bool>("check");
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("1") << QStringLiteral("1") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not numeric") << QStringLiteral("57a") << false;
        QTest::newRow("negative") << QStringLiteral("-5") << false;
        QTest::newRow("2") << QStringLiteral("2") << true;
        QTest::newRow("57") << QStringLiteral("57") << true;
    }
    void buildNumbers()
    {
        QFETCH(QString, build);
        QFETCH(bool, check);
        QCOMPARE(shouldCheckForUpdates(build), check);
    }

    // The announced length wins when it is above zero: 250 of 1000 gives 0.25 although the release
    // says 4000. With -1 or 0 the release size steps in, 1000 of 4000. If that is 0 too there is
    // nothing to divide by and no fraction, and 5000 of 4000 is capped at 1.0.
    void progressFractions_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("fraction"); // -1: nothing reported
        QTest::newRow("announced length") << qint64(250) << qint64(1000) << qint64(4000) << 0.25;
        QTest::newRow("no length: release size") << qint64(1000) << qint64(-1) << qint64(4000) << 0.25;
        QTest::newRow("zero length: release size") << qint64(1000) << qint64(0) << qint64(4000) << 0.25;
        QTest::newRow("no length, size 0") << qint64(1000) << qint64(-1) << qint64(0) << -1.0;
        QTest::newRow("beyond the total") << qint64(5000) << qint64(-1) << qint64(4000) << 1.0;
    }
    void progressFractions()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, announced);
        QFETCH(qint64, size);
        QFETCH(double, fraction);
        const std::optional<double> f = downloadFraction(received, announced, size);
        // The -1 in the table stands for an absent value, so the presence is compared first and
        // the number only when there is one.
        QCOMPARE(f.has_value(), fraction >= 0);
        if (f)
            QCOMPARE(*f, fraction);
    }

    void digestAndFileName()
    {
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(m_installerData, QCryptographicHash::Sha256).toHex());
        QCOMPARE(sha256OfFile(m_installer), digest);
        QVERIFY(sha256Matches(m_installer, digest));
        QVERIFY(sha256Matches(m_installer, digest.toUpper()));
        QVERIFY(!sha256Matches(m_installer, kSha));
        // A file that cannot be read raises an error instead of giving false, so it is not
        // mistaken for a damaged download.
        QVERIFY_THROWS_EXCEPTION(IoException, sha256Matches(m_tmp.filePath(QStringLiteral("none")), digest));

        QCOMPARE(installerFileName(QStringLiteral("1.5.0")), QStringLiteral("ondrel_setup_app_1.5.0.msix"));
        // A version from the back-end never leads out of the temporary folder.
        QCOMPARE(installerFileName(QStringLiteral("../../x/y")), QStringLiteral("ondrel_setup_app_.._.._x_y.msix"));
        // The backslash separates folders on Windows, so it is replaced just like the slash. The
        // dots may stay, since without a separator they lead nowhere.
        QCOMPARE(installerFileName(QStringLiteral("..\\evil")), QStringLiteral("ondrel_setup_app_.._evil.msix"));

        // The base address ends in a slash and the path begins after it; the result must not have
        // two.
        QCOMPARE(publicStableDownloadUri(QStringLiteral("https://setup.example.test/")).toString(),
                 QStringLiteral("https://setup.example.test/api/v1/app/windows/download/stable/latest"));
        // Without a cause the text says null; with one, as in the next lines, the cause's own
        // message takes that place.
        QCOMPARE(UpdateException(UpdateFailure::integrity).toString(), QStringLiteral("UpdateException(integrity: null)"));
        const UpdateException e(UpdateFailure::download, std::make_exception_ptr(IoException(QStringLiteral("disk full"))));
        QCOMPARE(e.toString(), QStringLiteral("UpdateException(download: disk full)"));
    }

    // ------------------------------------------------------------ the gate

    void gate_data()
    {
        // `asked` says whether a request may reach the back-end at all, `wall` whether the app is
        // blocked. An empty `line` means that no log line is checked.
        QTest::addColumn<QString>("installed");
        QTest::addColumn<qint64>("latest");
        QTest::addColumn<qint64>("minSupported");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("wall");
        QTest::addColumn<QString>("line");
        QTest::newRow("below the minimum") << QStringLiteral("57") << qint64(60) << qint64(58) << true << true
                                           << QStringLiteral("Windows build 57 is below 58 (stable) - update required");
        // The minimum itself is still supported: 58 is not below 58, so the newer build 60 is only
        // mentioned in the log and the app stays usable.
        QTest::newRow("equal to the minimum, newer exists")
            << QStringLiteral("58") << qint64(60) << qint64(58) << true << false
            << QStringLiteral("Optional Windows update 1.5.0 available");
        QTest::newRow("latest installed") << QStringLiteral("60") << qint64(60) << qint64(58) << true << false << QString();
        QTest::newRow("development build 1") << QStringLiteral("1") << qint64(60) << qint64(58) << false << false
                                             << QStringLiteral("Windows update check off for this build (1.4.0+1, debug: false)");
        QTest::newRow("development build 0") << QStringLiteral("0") << qint64(60) << qint64(58) << false << false
                                             << QStringLiteral("Windows update check off for this build (1.4.0+0, debug: false)");
        QTest::newRow("not numeric") << QStringLiteral("abc") << qint64(60) << qint64(58) << false << false
                                     << QStringLiteral("Windows update check off for this build (1.4.0+abc, debug: false)");
    }
    // Follows the gate from start to decision for one installed build: was the back-end asked, did
    // the wall replace the app, and what was logged.
    void gate()
    {
        QFETCH(QString, installed);
        QFETCH(qint64, latest);
        QFETCH(qint64, minSupported);
        QFETCH(bool, asked);
        QFETCH(bool, wall);
        QFETCH(QString, line);
        startSim(latest, minSupported);
        auto c = container(installed);
        auto *child = new QLabel(QStringLiteral("the app"));
        ForceUpdateGate gate(child, *c);
        gate.resize(800, 600);
        gate.show();
        // The check runs in the event loop, also when it is off for this build, so nothing may be
        // compared before it reports its end.
        QVERIFY(QTest::qWaitFor([&] { return gate.checkFinished(); }, testing::kWaitFloorMs));
        // For development builds the count must be 0: the check is left out, not merely ignored.
        // For the others this comparison also guards the first() calls below against an empty
        // list.
        QCOMPARE(m_sim->requestsTo(kLatest).size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(m_sim->requestsTo(kLatest).first().query.queryItemValue(QStringLiteral("channel")),
                     QStringLiteral("stable"));
            QVERIFY(m_sim->requestsTo(kLatest).first().signatureValid);
        }
        QCOMPARE(gate.wall() != nullptr, wall);
        // The app and the wall exclude each other: the child is hidden exactly when the wall is
        // there.
        QCOMPARE(child->isVisible(), !wall);
        if (!line.isEmpty())
            QVERIFY2(logged(line), qPrintable(line));
        if (wall) {
            QVERIFY(gate.wall()->isVisible());
            // The text is fixed because build 57 is the only row with a wall. Another such row
            // would need its own expected version.
            QCOMPARE(gate.installedVersion(), QStringLiteral("1.4.0.57"));
            // The required version shown is the one on offer, 1.5.0, not the minimum build 58.
            QCOMPARE(gate.wall()->versionsText(), QStringLiteral("Installed: 1.4.0.57 · Required: 1.5.0"));
            QCOMPARE(gate.wall()->state().stage, UpdateStage::idle);
            QVERIFY(gate.wall()->updateButton()->isVisible());
        }
    }

    // An answer that cannot be used must not lock the user out: the gate logs the reason and
    // leaves the app visible.
    void gateIgnoresBadAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        Json upper = releaseDoc();
        upper["sha256"] = kSha.toUpper().toStdString();
        QTest::newRow("server error") << 500 << QByteArray("{}") << QStringLiteral("Windows update check skipped: 500");
        QTest::newRow("not found") << 404 << QByteArray("{}") << QStringLiteral("Windows update check skipped: 404");
        QTest::newRow("upper-case digest") << 200 << dumpJson(upper)
                                           << QStringLiteral("Windows update check: unusable answer, ignoring");
        QTest::newRow("not an object") << 200 << QByteArray("[]")
                                       << QStringLiteral("Windows update check: unusable answer, ignoring");
    }
    void gateIgnoresBadAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        startSim(60, 58);
        // Takes the place of the simulator's own answer to the next request. That answer, 60 with
        // minimum 58, would put the wall before build 57, so its absence shows that the scripted
        // one was ignored.
        m_sim->scriptNext(kLatest, BackendSimAnswer{status, body, "application/json", {}});
        auto c = container(QStringLiteral("57"));
        auto *child = new QLabel(QStringLiteral("the app"));
        WindowsUpdateGate gate(child, *c);
        gate.show();
        QVERIFY(QTest::qWaitFor([&] { return gate.checkFinished(); }, testing::kWaitFloorMs));
        QVERIFY(!gate.wall());
        QVERIFY(child->isVisible());
        QVERIFY2(logged(line), qPrintable(line));
    }

    // The container is built by hand here, since container() takes the client's address from a
    // running simulator.
    void gateWithoutBackend()
    {
        // Nothing listens there: the check is skipped with the failure kind.
        m_sim.reset();
        OndrelCloudClientOptions o;
        o.baseUrl = QUrl(QStringLiteral("http://127.0.147.42:9"));
        o.hmacKey = kKey;
        o.sleeper = &m_clientSleeper;
        const PackageInfo info{QStringLiteral("1.4.0"), QStringLiteral("57"), QString()};
        ProviderContainer c({installedPackageInfoProvider.overrideWithBuild(
                                 [info](Ref &) -> QCoro::Task<PackageInfo> { co_return info; }),
                             updatePlatformProvider.overrideWithValue(m_fake.platform()),
                             ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(o))});
        auto *child = new QLabel(QStringLiteral("the app"));
        ForceUpdateGate gate(child, c);
        gate.show();
        QVERIFY(QTest::qWaitFor([&] { return gate.checkFinished(); }, testing::kWaitFloorMs));
        QVERIFY(!gate.wall());
        // With no HTTP answer there is no status number, so the log names the kind of failure in
        // its place.
        QVERIFY(logged(QStringLiteral("Windows update check skipped: connectionError")));
    }

    void gateStaysOffOnThisPlatform()
    {
        // The platform's own package information: a development build here.
        startSim(60, 1000);
        // The package information is left as the platform gives it. The minimum of 1000 is far
        // above what is on offer, so a check that did run for a small build number would bring up
        // the wall.
        ProviderContainer c({updatePlatformProvider.overrideWithValue(m_fake.platform()),
                             ondrelCloudClientProvider.overrideWithValue(client())});
        auto *child = new QLabel(QStringLiteral("the app"));
        ForceUpdateGate gate(child, c);
        gate.show();
        QVERIFY(QTest::qWaitFor([&] { return gate.checkFinished(); }, testing::kWaitFloorMs));
        QVERIFY(!gate.wall());
        QVERIFY(m_sim->requests().isEmpty());
        // The text stops at the bracket because the version after it is the platform's own.
        QVERIFY(logged(QStringLiteral("Windows update check off for this build (")));
    }

    // The container outlives the gate, so the check it started can still finish. The request must
    // arrive and its answer must not touch the deleted widget.
    void gateGoneBeforeTheAnswer()
    {
        startSim(60, 58);
        auto c = container(QStringLiteral("57"));
        {
            auto *gate = new ForceUpdateGate(new QLabel, *c);
            gate->show();
            delete gate; // the answer arrives after the gate has gone
        }
        QVERIFY(QTest::qWaitFor([&] { return m_sim->requestsTo(kLatest).size() == 1; }, testing::kWaitFloorMs));
        QTest::qWait(100); // no crash, nothing to show
    }

    // ------------------------------------------------------------ the wall

    void wallUpdatesAndEndsTheApp()
    {
        startSim(60, 58);
        auto run = wallRun();
        QTest::mouseClick(run->wall->updateButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return settled(*run); }, testing::kWaitFloorMs));
        QCOMPARE(run->wall->state().stage, UpdateStage::installing);
        // The exit comes after the installing stage, behind the wall's wait, so it needs a wait of
        // its own.
        QVERIFY(QTest::qWaitFor([&] { return m_fake.exits == 1; }, testing::kWaitFloorMs));

        // The stages in order: downloading with rising whole percentages, verifying,
        // installing; the bar never redraws for an unchanged percentage.
        QVERIFY(run->states.size() >= 3);
        QCOMPARE(run->states.first(), (UpdateWallState{UpdateStage::downloading, 0, std::nullopt}));
        QCOMPARE(run->statusTexts.first(), QStringLiteral("Downloading update… 0 %"));
        // Starts below 0 so that the first state, 0 %, passes the strict comparison. From then on
        // a repeated or falling percentage fails.
        int last = -1;
        int i = 0;
        for (; i < run->states.size() && run->states[i].stage == UpdateStage::downloading; ++i) {
            QVERIFY(run->states[i].percent > last);
            QCOMPARE(run->statusTexts[i], QStringLiteral("Downloading update… %1 %").arg(run->states[i].percent));
            last = run->states[i].percent;
        }
        QCOMPARE(last, 100);
        QVERIFY(run->wall->progressRedraws() <= 101);
        QVERIFY(run->wall->progressRedraws() >= 1);
        // `i` is now the index of the first state after downloading. With downloading states 0, 40
        // and 100 it is 3, and exactly two more must follow: verifying at 3 and installing at 4.
        QCOMPARE(run->states.size(), i + 2);
        QCOMPARE(run->states[i].stage, UpdateStage::verifying);
        QCOMPARE(run->statusTexts[i], QStringLiteral("Checking the download…"));
        QCOMPARE(run->states[i + 1].stage, UpdateStage::installing);
        QCOMPARE(run->statusTexts[i + 1],
                 QStringLiteral("The Windows installer is opening. Confirm the update there — the app will close."));

        // Only the verified package was opened, then the app ended 2 s later.
        QCOMPARE(m_fake.opened, QStringList{QDir::toNativeSeparators(downloadedFile())});
        QCOMPARE(m_fake.openedData.first(), m_installerData);
        // The whole list is compared: one wait of two seconds and no other on the wall's sleeper.
        QCOMPARE(m_fake.sleeper.sleeps(), QList<std::chrono::milliseconds>{2000ms});
        QVERIFY(logged(QStringLiteral("Opened installer for 1.5.0")));
        // The download is a signed request too, not only the question for the latest release.
        QVERIFY(m_sim->requestsTo(simRelease().downloadPath).first().signatureValid);
    }

    void percentStages()
    {
        // A back-end that reports these fractions: whole percentages are shown, a
        // repeated percentage draws nothing, 0.999 is 99 %, beyond the total is 100 %.
        struct StepBackend : WindowsUpdateBackend {
            QByteArray data;
            QList<double> fractions;
            QCoro::Task<std::optional<WindowsRelease>> fetchLatest(UpdateChannel) override { co_return std::nullopt; }
            QCoro::Task<> download(WindowsRelease, QString filePath, UpdateProgress progress) override
            {
                // The fractions are reported in one go, before the file exists and without a turn
                // of the event loop, so each one has to be handled within the call.
                for (const double f : fractions)
                    progress(f);
                // The real package must be written, because the wall checks its digest against
                // simRelease() before it goes on to installing.
                QFile file(filePath);
                if (file.open(QIODevice::WriteOnly))
                    file.write(data);
                co_return;
            }
        };
        auto backend = std::make_shared<StepBackend>();
        backend->data = m_installerData;
        // Percentages are cut, not rounded: 0.004 stays 0, 0.2549 stays 25 and 0.999 gives 99. The
        // eight reports become 0, 0, 25, 25, 50, 99, 99, 100, of which five differ from the one
        // before.
        backend->fractions = {0.0, 0.004, 0.25, 0.2549, 0.5, 0.999, 0.999, 1.0};
        const PackageInfo info{QStringLiteral("1.4.0"), QStringLiteral("57"), QString()};
        ProviderContainer c({updatePlatformProvider.overrideWithValue(m_fake.platform()),
                             windowsUpdateBackendProvider.overrideWithValue(backend)});
        WindowsUpdateWall wall(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable, c, false);
        QList<int> shown;
        connect(&wall, &WindowsUpdateWall::stateChanged, &wall, [&] {
            if (wall.state().stage == UpdateStage::downloading)
                shown.append(wall.progressBar()->value());
        });
        wall.startUpdate();
        QVERIFY(QTest::qWaitFor([&] { return wall.state().stage == UpdateStage::installing; }, testing::kWaitFloorMs));
        QCOMPARE(shown, (QList<int>{0, 25, 50, 99, 100}));
        // One less than the shown values: the first 0 needs no redraw, which leaves 25, 50, 99 and
        // 100.
        QCOMPARE(wall.progressRedraws(), 4);
        QVERIFY(QTest::qWaitFor([&] { return m_fake.exits == 1; }, testing::kWaitFloorMs));
    }

    void wallFailures_data()
    {
        // Status 0 means that no answer is scripted and the simulator serves the real package.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // empty: the real package
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fileStays");
        // The request succeeds, so only the digest can tell that the content is wrong. The file
        // must then be deleted.
        QTest::newRow("corrupt download") << 200 << QByteArray("not the package") << true << int(UpdateFailure::integrity)
                                          << QStringLiteral("The downloaded update is damaged. Please try again.") << false;
        QTest::newRow("download error") << 500 << QByteArray("broken") << true << int(UpdateFailure::download)
                                        << QStringLiteral("The update could not be downloaded. Check your internet "
                                                          "connection and try again.")
                                        << false;
        // The package has passed the check and only the opening fails, so the file stays.
        QTest::newRow("installer does not open") << 0 << QByteArray() << false << int(UpdateFailure::launch)
                                                 << QStringLiteral("The Windows installer could not be opened.") << true;
    }
    // Each row fails once, is checked in the failed stage, and then succeeds on a second try from
    // the same wall.
    void wallFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, opens);
        QFETCH(int, failure);
        QFETCH(QString, text);
        QFETCH(bool, fileStays);
        startSim(60, 58);
        const QString path = simRelease().downloadPath;
        if (status)
            m_sim->scriptNext(path, BackendSimAnswer{status, body, "application/octet-stream", {}});
        m_fake.openSucceeds = opens;
        auto run = wallRun();
        QTest::mouseClick(run->wall->updateButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return settled(*run); }, testing::kWaitFloorMs));

        const UpdateWallState s = run->wall->state();
        QCOMPARE(s.stage, UpdateStage::failed);
        // A failed state carries its reason. The stage is compared first, so the optional is read
        // only in that stage.
        QCOMPARE(int(*s.failure), failure);
        QCOMPARE(run->wall->statusLabel()->text(), text);
        QCOMPARE(run->wall->statusLabel()->property("error").toBool(), true);
        QVERIFY(run->wall->retryButton()->isVisible());
        QVERIFY(run->wall->browserButton()->isVisible());
        QVERIFY(!run->wall->updateButton()->isVisible());
        QCOMPARE(QFile::exists(downloadedFile()), fileStays);
        QCOMPARE(m_fake.exits, 0);
        QVERIFY(logged(QStringLiteral("Windows update failed: UpdateException(%1: ")
                           .arg(updateFailureName(UpdateFailure(failure)))));
        // A damaged or missing download is never handed to the installer.
        QCOMPARE(m_fake.opened.size(), opens ? 0 : 1);

        // Try again: a fresh download replaces the earlier file and the update goes on.
        m_fake.openSucceeds = true;
        m_fake.openedData.clear();
        m_fake.opened.clear();
        // Cleared so that only stages of the second try are recorded.
        run->states.clear();
        // The click itself must move the wall out of the failed stage. settled() accepts a failed
        // wall, so the wait below would otherwise end at once with the old result.
        QTest::mouseClick(run->wall->retryButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return settled(*run); }, testing::kWaitFloorMs));
        QCOMPARE(run->wall->state().stage, UpdateStage::installing);
        // One request for the failed try and one for the new one. This holds for the launch
        // failure too: the file that stayed is fetched again, not reused.
        QCOMPARE(m_sim->requestsTo(path).size(), 2);
        QCOMPARE(m_fake.openedData, QList<QByteArray>{m_installerData});
        QVERIFY(QTest::qWaitFor([&] { return m_fake.exits == 1; }, testing::kWaitFloorMs));
    }

    void downloadInBrowser()
    {
        startSim(60, 58);
        auto run = wallRun();
        // Puts the wall straight into the failed stage, where the browser button is shown, without
        // running a download.
        run->wall->showState(UpdateWallState{UpdateStage::failed, 0, UpdateFailure::download});
        QTest::mouseClick(run->wall->browserButton(), Qt::LeftButton);
        const QUrl expected(QStringLiteral("https://setup.example.test/api/v1/app/windows/download/stable/latest"));
        // Compared before the second click, which adds the same address once more.
        QCOMPARE(m_fake.browsed, QList<QUrl>{expected});
        m_fake.browserSucceeds = false;
        QTest::mouseClick(run->wall->browserButton(), Qt::LeftButton);
        QVERIFY(logged(QStringLiteral("Could not open ") + expected.toString()));
    }

    void backActionIsRefused()
    {
        startSim(60, 58);
        auto run = wallRun();
        run->wall->setFocus();
        for (const int key : {int(Qt::Key_Back), int(Qt::Key_Escape)}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(run->wall.get(), &press);
            // A plain QWidget ignores keys it has no use for, so an accepted event shows that the
            // wall took the key and did not pass it on.
            QVERIFY(press.isAccepted());
        }
        QCOMPARE(run->wall->state().stage, UpdateStage::idle);
        QVERIFY(run->wall->isVisible());
    }

    void wallFollowsTheSystemLook()
    {
        startSim(60, 58);
        auto c = container(QStringLiteral("57"));
        WindowsUpdateWall light(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable, *c, false);
        WindowsUpdateWall dark(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable, *c, true);
        QCOMPARE(light.palette().color(QPalette::Window), lightColorScheme().surface);
        QCOMPARE(dark.palette().color(QPalette::Window), darkColorScheme().surface);

        // Without a chosen look the wall follows the system's setting, also when it changes.
        m_fake.systemDark = true;
        // The look is left out here, unlike in the two walls above, so the wall asks the
        // platform's hook.
        WindowsUpdateWall system(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable, *c);
        QVERIFY(system.isDark());
        QCOMPARE(system.palette().color(QPalette::Window), darkColorScheme().surface);
        m_fake.systemDark = false;
        // Changing the switch alone tells the wall nothing. The event makes it ask the hook again.
        QEvent change(QEvent::ThemeChange);
        QCoreApplication::sendEvent(&system, &change);
        QVERIFY(!system.isDark());
        QCOMPARE(system.palette().color(QPalette::Window), lightColorScheme().surface);
        // A chosen look stays.
        m_fake.systemDark = true;
        QCoreApplication::sendEvent(&light, &change);
        QVERIFY(!light.isDark());
        QCOMPARE(light.palette().color(QPalette::Window), lightColorScheme().surface);
        // init() does not reset this switch, so the case sets it back for those that follow.
        m_fake.systemDark = false;
    }

    void screenshots()
    {
        // Skipped unless the variable is exactly 1, so a normal run leaves the pictures in the
        // source tree alone.
        if (qEnvironmentVariable("ONDREL_WRITE_SCREENSHOTS") != QLatin1String("1"))
            QSKIP("set ONDREL_WRITE_SCREENSHOTS=1 to write the screenshots");
        startSim(60, 58);
        auto c = container(QStringLiteral("57"));
        // ONDREL_TEST_SOURCE_DIR must name the source folder. If it is unset, the path begins at
        // the root of the file system.
        const QString dir = qEnvironmentVariable("ONDREL_TEST_SOURCE_DIR") + QStringLiteral("/docs/screenshots");
        QDir().mkpath(dir);
        // Each state is stage, percentage and failure, set directly through showState(), so no
        // update has to run.
        const QList<QPair<QString, UpdateWallState>> stages{
            {QStringLiteral("idle"), {UpdateStage::idle, 0, std::nullopt}},
            {QStringLiteral("downloading"), {UpdateStage::downloading, 42, std::nullopt}},
            {QStringLiteral("verifying"), {UpdateStage::verifying, 100, std::nullopt}},
            {QStringLiteral("installing"), {UpdateStage::installing, 100, std::nullopt}},
            {QStringLiteral("failed-download"), {UpdateStage::failed, 0, UpdateFailure::download}},
            {QStringLiteral("failed-integrity"), {UpdateStage::failed, 0, UpdateFailure::integrity}},
            {QStringLiteral("failed-launch"), {UpdateStage::failed, 0, UpdateFailure::launch}},
        };
        for (const bool darkLook : {false, true}) {
            for (const auto &[name, state] : stages) {
                // The failed stages differ only in their text, so one of them is enough in the
                // dark look: seven light and five dark pictures, twelve in all.
                if (darkLook && name.startsWith(QLatin1String("failed-")) && name != QLatin1String("failed-integrity"))
                    continue;
                WindowsUpdateWall wall(simRelease(), QStringLiteral("1.4.0.57"), UpdateChannel::stable, *c, darkLook);
                wall.resize(1280, 800);
                wall.showState(state);
                wall.show();
                // Lets the event loop handle the showing and the layout before the picture is
                // taken.
                QTest::qWait(30);
                // The size in the name is plain text and has to change together with the resize()
                // above.
                const QString file = QStringLiteral("%1/update-wall-%2-%3-1280x800.png")
                                         .arg(dir, name, darkLook ? QStringLiteral("dark") : QStringLiteral("light"));
                QVERIFY(wall.grab().save(file));
            }
        }
    }
};

// Creates the QApplication that initTestCase() themes through qApp, then runs the private slots.
// The class is defined in this source file, so its moc output has to be included below.
QTEST_MAIN(TstWindowsUpdate)
#include "tst_windows_update.moc"
