// The vendor catalogue state: cache file, bundled asset and the one refresh from the
// simulated back-end on 127.0.145.N (run inside a private network namespace).
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_settings.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// The simulator and the default client() share this key. A client that gets an empty key instead
// stands for a build without one.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The single vendor name marks where a catalogue came from ("Asset", "Cached" or "Backend"), so
// Run::firstVendor() is enough to tell which source won.
VendorsConfig catalogue(const QString &vendorName)
{
    VendorsConfig c;
    c.schemaVersion = 3;
    c.vendors = {Vendor{.name = vendorName}};
    return c;
}

// The simulator, the asset and the prepared cache files all use this serialisation. Files the
// provider has written are parsed before they are compared, so their formatting may differ from
// it.
QByteArray catalogueBytes(const QString &vendorName) { return dumpJson(catalogue(vendorName).toJson()); }

// The log buffer is shared by the whole process and is not cleared between tests. A test that
// expects an exact number therefore takes a count first and compares the difference.
int countLines(const QString &needle)
{
    int n = 0;
    for (const QString &l : LogBuffer::instance().lines())
        n += l.contains(needle) ? 1 : 0;
    return n;
}

/// The newest buffer entry that contains the needle (empty when none).
QString lastEntry(const QString &needle)
{
    // The list is held in a local because the reverse iterators below must both come from the same
    // living list.
    const QStringList lines = LogBuffer::instance().lines();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->contains(needle))
            return *it;
    }
    return {};
}

// A refresh ends with one of these three messages: new catalogue, unchanged, or failed.
// Run::refresh() waits for the sum to grow, so rewording one of them in the provider makes that
// wait time out for the matching outcome.
int refreshEnds()
{
    return countLines(QStringLiteral("Vendor config updated and cached successfully"))
        + countLines(QStringLiteral("Vendor config unchanged (ETag matched), no update needed"))
        + countLines(QStringLiteral("Failed to fetch vendor config: "));
}

QByteArray readFile(const QString &path)
{
    // The marker text keeps a missing or unreadable file distinct from an empty one, which would
    // read as an empty array.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    // The vendor_config folder does not exist yet in a fresh documents folder, and QFile::open()
    // does not create parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY returns from this helper only. The test is marked as failed, but the calling test
    // function carries on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

/// One run of the app's catalogue state: a container with fake timers, watched.
struct Run {
    // The container keeps a pointer to these timers, so they are declared first and destroyed
    // last.
    FakeTimerSource timers;
    std::unique_ptr<ProviderContainer> container;
    Watch<std::optional<VendorsConfig>> watch;

    Run(const VendorConfigStorage &storage, std::shared_ptr<OndrelCloudClient> client)
    {
        // Storage and client are the two inputs replaced here; the notifier itself is the real
        // one. The client is moved in, so the container takes over this reference to it.
        container = std::make_unique<ProviderContainer>(
            QList<Override>{vendorConfigStorageProvider.overrideWithValue(storage),
                            ondrelCloudClientProvider.overrideWithValue(std::move(client))},
            &timers);
        // Watching builds the provider. The local sources are read during this call, as the tests
        // check firstVendor() right after construction without running the event loop.
        watch = container->watch(vendorConfigProvider);
    }
    ~Run()
    {
        // The watch is released while its container still exists, and the container goes while the
        // timers still exist. Keep this order if members are added.
        watch.reset();
        container.reset();
    }

    std::optional<QString> firstVendor() const
    {
        // Two empty cases stay apart: nullopt means there is no catalogue at all, an empty string
        // means a catalogue without vendors.
        const std::optional<VendorsConfig> c = watch.value();
        if (!c)
            return std::nullopt;
        return c->vendors.isEmpty() ? QString() : c->vendors.first().name;
    }
    VendorConfigSource source() const
    {
        // The cast is unchecked. It holds because the watch is made on vendorConfigProvider, and
        // it needs a watch that has not been reset.
        return static_cast<VendorConfigNotifier *>(watch.notifierBase())->source();
    }
    /// Lets the 5 s pass and waits until the refresh has ended.
    bool refresh()
    {
        // The count is taken before the timers move, so a refresh that ends inside advance() is
        // noticed too. True means only that the refresh ended, possibly with a failure; false
        // means the wait timed out.
        const int before = refreshEnds();
        // This has to reach the delay set in storage(), 5000 ms. A longer delay there would leave
        // the timer pending and the wait below would fail.
        timers.advance(5s);
        return QTest::qWaitFor([&] { return refreshEnds() > before; }, testing::kWaitFloorMs);
    }
};

} // namespace

// Each test prepares files below m_docs, starts a Run on them and then checks three places: the
// watched state, the files on disk and the requests the simulator received.
class TstVendorConfigProvider : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    // Client and simulator use the same fake clock, so both sides agree on the time whatever the
    // host's clock says. It is declared before m_sim, which holds a pointer to it.
    FakeClock m_clock{QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC)};
    FakeSleeper m_sleeper;
    std::unique_ptr<BackendSimulator> m_sim;
    QString m_docs, m_asset;

    // An empty base URL selects the simulator, so init() must have started it before this is
    // called. The options carry raw pointers to the clock and the sleeper, which outlive the
    // clients as members of the test object.
    std::shared_ptr<OndrelCloudClient> client(QByteArray key = kKey, QUrl base = {})
    {
        OndrelCloudClientOptions o;
        o.baseUrl = base.isEmpty() ? m_sim->httpUrl() : base;
        o.hmacKey = key;
        o.clock = &m_clock;
        o.sleeper = &m_sleeper;
        return std::make_shared<OndrelCloudClient>(o);
    }
    // The last value is the wait before the refresh. Run::refresh() and the 4999 ms step in
    // firstAndSecondStart() depend on it.
    VendorConfigStorage storage() const { return VendorConfigStorage{m_docs, m_asset, 5000ms}; }
    // This path and the one for the tag repeat the layout the provider uses below the documents
    // folder. Tests place files here before a start, so they must change together with the
    // provider.
    QString cacheFile() const { return m_docs + QStringLiteral("/vendor_config/vendor_config.json"); }
    QString tagFile() const { return m_docs + QStringLiteral("/vendor_config/vendor_config.etag"); }
    QList<BackendSimRequest> vendorRequests() const { return m_sim->requestsTo(QStringLiteral("/api/v1/vendors")); }

private slots:
    void initTestCase()
    {
        // The logger is set up before the first test because the tests observe the provider
        // through its log lines.
        AppLogger::init({}, {});
        QVERIFY(m_tmp.isValid());
    }

    // Qt Test runs this before each test function and each data row, so no row sees the files or
    // requests of an earlier one.
    void init()
    {
        // The counter numbers the folders within the one temporary directory: docs1 with
        // asset1.json, then docs2 with asset2.json. The documents folder itself is not created
        // here.
        static int n = 0;
        m_docs = m_tmp.filePath(QStringLiteral("docs%1").arg(++n));
        m_asset = m_tmp.filePath(QStringLiteral("asset%1.json").arg(n));
        writeFile(m_asset, catalogueBytes(QStringLiteral("Asset")));
        // The assignment destroys the previous simulator, so its listener is gone before the new
        // one binds the same address below.
        m_sim = std::make_unique<BackendSimulator>(
            BackendSimConfig{.hmacKey = kKey, .catalogue = catalogueBytes(QStringLiteral("Backend"))}, &m_clock);
        QVERIFY(m_sim->listenHttp(QHostAddress(QStringLiteral("127.0.145.12"))));
    }

    void firstAndSecondStart()
    {
        {
            // The inner scope ends the first run completely before the second begins. Only the
            // files in m_docs carry over, as with a restart of the app.
            Run first(storage(), client());
            QCOMPARE(first.firstVendor(), std::optional<QString>(QStringLiteral("Asset")));
            QCOMPARE(first.source(), VendorConfigSource::Asset);
            // One millisecond short of the delay, so nothing may have been sent yet. The real 50
            // ms wait gives a request sent too early time to reach the simulator and be seen.
            first.timers.advance(4999ms);
            QTest::qWait(50);
            QVERIFY(m_sim->requests().isEmpty());
            QVERIFY(first.refresh());
            QCOMPARE(vendorRequests().size(), 1);
            // The asset was loaded and no cache exists, so there is no tag to send.
            QVERIFY(vendorRequests().first().header("if-none-match").isEmpty());
            QCOMPARE(first.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
            QCOMPARE(VendorsConfig::fromJson(parseJson(readFile(cacheFile()))), catalogue(QStringLiteral("Backend")));
            QCOMPARE(readFile(tagFile()), m_sim->catalogueEtag());
            // Only one refresh per build.
            first.timers.advance(60s);
            QTest::qWait(50);
            QCOMPARE(vendorRequests().size(), 1);
        }
        const QByteArray cached = readFile(cacheFile());
        // The bytes alone could not reveal a rewrite with the same content, so the modification
        // time is kept as well.
        const QDateTime written = QFileInfo(cacheFile()).lastModified();
        // Without this the first run's request would still be listed, and the size and first()
        // checks below would look at the wrong one.
        m_sim->clearRequests();
        Run second(storage(), client());
        QCOMPARE(second.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
        QCOMPARE(second.source(), VendorConfigSource::Cache);
        QVERIFY(second.refresh());
        QCOMPARE(vendorRequests().size(), 1);
        QCOMPARE(vendorRequests().first().header("if-none-match"), m_sim->catalogueEtag());
        QCOMPARE(vendorRequests().first().status, 304);
        QVERIFY(countLines(QStringLiteral("Vendor config unchanged (ETag matched), no update needed")) > 0);
        QCOMPARE(second.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
        // A 304 confirms the cached catalogue, so the source stays Cache and does not become
        // Backend.
        QCOMPARE(second.source(), VendorConfigSource::Cache);
        QCOMPARE(readFile(cacheFile()), cached);
        QCOMPARE(QFileInfo(cacheFile()).lastModified(), written);
    }

    // A stored tag is sent only with the cached catalogue it belongs to. Otherwise the
    // back-end would answer "not modified" and the asset would stay for good.
    void tagIsNotSentForTheAsset_data()
    {
        QTest::addColumn<QByteArray>("cacheContent");
        // An empty value means that no catalogue file is written, leaving a tag file on its own.
        QTest::newRow("catalogue file missing") << QByteArray();
        // This row fails while the JSON is parsed. The next one is valid JSON and fails only when
        // it is turned into a catalogue, because vendors is a string.
        QTest::newRow("catalogue file not JSON") << QByteArray("{\"vendors\": [");
        QTest::newRow("catalogue file not a catalogue") << QByteArray(R"({"schema_version":3,"vendors":"none"})");
    }
    void tagIsNotSentForTheAsset()
    {
        QFETCH(QByteArray, cacheContent);
        writeFile(tagFile(), m_sim->catalogueEtag()); // the tag the back-end would call current
        if (!cacheContent.isEmpty())
            writeFile(cacheFile(), cacheContent);
        const int warnings = countLines(QStringLiteral("Failed to load cached vendor config: "));
        Run run(storage(), client());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Asset")));
        // A missing cache file is the normal first start and logs nothing. A file that exists but
        // cannot be used logs one warning.
        QCOMPARE(countLines(QStringLiteral("Failed to load cached vendor config: ")) - warnings,
                 cacheContent.isEmpty() ? 0 : 1);
        QVERIFY(run.refresh());
        QVERIFY(vendorRequests().first().header("if-none-match").isEmpty());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
        QCOMPARE(VendorsConfig::fromJson(parseJson(readFile(cacheFile()))), catalogue(QStringLiteral("Backend")));
        QCOMPARE(readFile(tagFile()), m_sim->catalogueEtag());
    }

    void answerWithoutTagKeepsTheOldTagFile()
    {
        writeFile(cacheFile(), catalogueBytes(QStringLiteral("Cached")));
        // The quotes belong to the tag. The file holds the header value as it is, and the request
        // below sends it back unchanged.
        writeFile(tagFile(), "\"old\"");
        // The simulator still sends its catalogue, as "old" is not its current tag, but the answer
        // has no ETag header to store.
        m_sim->setSendEtag(false);
        Run run(storage(), client());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Cached")));
        QVERIFY(run.refresh());
        QCOMPARE(vendorRequests().first().header("if-none-match"), QByteArray("\"old\""));
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
        QCOMPARE(VendorsConfig::fromJson(parseJson(readFile(cacheFile()))), catalogue(QStringLiteral("Backend")));
        QCOMPARE(readFile(tagFile()), QByteArray("\"old\""));
    }

    void refreshFailureChangesNothing_data()
    {
        // Status 0 means that no answer is scripted, which suits the two rows where no request
        // reaches the simulator.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("unreachable");
        QTest::addColumn<bool>("keyless");
        // An expected failure (no back-end, an error status, a build without the back-end
        // key) is one log line; an answer that is not a catalogue keeps the stack.
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("500") << 500 << QByteArray("{}") << false << false << true;
        // The request itself succeeds here; the failure comes from reading the body, as vendors is
        // a number. That is why this row expects more than one log line.
        QTest::newRow("not a catalogue") << 200 << QByteArray(R"({"vendors":7})") << false << false << false;
        QTest::newRow("unreachable") << 0 << QByteArray() << true << false << true;
        QTest::newRow("build without key") << 0 << QByteArray() << false << true << true;
    }
    void refreshFailureChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, unreachable);
        QFETCH(bool, keyless);
        QFETCH(bool, oneLine);
        writeFile(cacheFile(), catalogueBytes(QStringLiteral("Cached")));
        writeFile(tagFile(), "\"t1\"");
        if (status)
            m_sim->scriptNext(QStringLiteral("/api/v1/vendors"), BackendSimAnswer{status, body, "application/json", {}});
        const int warnings = countLines(QStringLiteral("Failed to fetch vendor config: "));
        // The unreachable case uses the simulator's address with port 1, where the test starts no
        // listener. An empty QUrl makes client() fall back to the simulator.
        Run run(storage(), client(keyless ? QByteArray() : kKey,
                                  unreachable ? QUrl(QStringLiteral("http://127.0.145.12:1")) : QUrl()));
        QVERIFY(run.refresh());
        QCOMPARE(countLines(QStringLiteral("Failed to fetch vendor config: ")) - warnings, 1);
        // A stack adds line breaks to the entry, so an entry without any is the short form.
        QCOMPARE(!lastEntry(QStringLiteral("Failed to fetch vendor config: ")).contains(QLatin1Char('\n')), oneLine);
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Cached")));
        // Raw bytes are compared on purpose: a failed refresh must not even rewrite the file with
        // an equal catalogue.
        QCOMPARE(readFile(cacheFile()), catalogueBytes(QStringLiteral("Cached")));
        QCOMPARE(readFile(tagFile()), QByteArray("\"t1\""));
        if (keyless || unreachable)
            QVERIFY(m_sim->requests().isEmpty());
    }

    // The catalogue is written before its tag: when the catalogue cannot be written the
    // tag file is left alone, so it never describes a catalogue that is not on disk.
    void catalogueWriteFailureLeavesTheTag()
    {
        // A folder at this path makes both reading and writing the catalogue file fail, while the
        // tag file beside it stays writable.
        QVERIFY(QDir().mkpath(cacheFile())); // a folder where the file belongs
        writeFile(tagFile(), "\"before\"");
        Run run(storage(), client());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Asset")));
        QVERIFY(run.refresh());
        // A failed write does not discard the download: the new catalogue is shown for this run
        // although it is not on disk.
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
        QCOMPARE(run.source(), VendorConfigSource::Backend);
        QCOMPARE(readFile(tagFile()), QByteArray("\"before\""));
        // Hidden entries are listed too, so a temporary file left behind by the failed write would
        // show up. entryList() sorts by name, which puts .etag before .json.
        QCOMPARE(QDir(m_docs + QStringLiteral("/vendor_config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("vendor_config.etag"), QStringLiteral("vendor_config.json")}));
    }

    void noDocumentsDirectory()
    {
        // storage() now carries an empty documents folder. The asset still loads, but the refresh
        // fails before any request is sent and logs one line.
        m_docs.clear();
        const int warnings = countLines(QStringLiteral("Failed to fetch vendor config: "));
        Run run(storage(), client());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Asset")));
        QVERIFY(run.refresh());
        QCOMPARE(countLines(QStringLiteral("Failed to fetch vendor config: ")) - warnings, 1);
        QVERIFY(m_sim->requests().isEmpty());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Asset")));
    }

    void noCacheAndNoAsset()
    {
        // m_docs is fresh as well, so neither source has a file and the state starts as nullopt.
        m_asset = m_tmp.filePath(QStringLiteral("no-such-asset.json"));
        const int warnings = countLines(QStringLiteral("Failed to load bundled vendor config: "));
        Run run(storage(), client());
        QCOMPARE(run.watch.value(), std::nullopt);
        QCOMPARE(run.source(), VendorConfigSource::None);
        QCOMPARE(countLines(QStringLiteral("Failed to load bundled vendor config: ")) - warnings, 1);
        QVERIFY(QFileInfo(m_docs + QStringLiteral("/vendor_config")).isDir()); // created on first use
        // The refresh does not depend on a catalogue being loaded, so a start with nothing can
        // still recover from the back-end.
        QVERIFY(run.refresh());
        QCOMPARE(run.firstVendor(), std::optional<QString>(QStringLiteral("Backend")));
    }

    void bundledAssetLoads()
    {
        // The platform's real asset path is kept and only the documents folder is replaced. This
        // keeps the user's cache out of the test, and the empty folder forces the fall back to the
        // asset.
        VendorConfigStorage s = VendorConfigStorage::fromPlatform();
        s.documentsDir = m_docs;
        Run run(s, client());
        QVERIFY(run.watch.value().has_value());
        QVERIFY(!run.watch.value()->vendors.isEmpty());
        QVERIFY(countLines(QStringLiteral("Loaded bundled vendor config (")) > 0);
    }

    void droppedProviderDoesNotRefresh()
    {
        Run run(storage(), client());
        // This was the only watch, so the provider may now be disposed. run.source() must not be
        // called after this point.
        run.watch.reset();
        QTest::qWait(20); // the auto-dispose entry goes in a later turn
        // Twice the delay passes, so a refresh timer that survived the disposal would fire here
        // and send a request.
        run.timers.advance(10s);
        QTest::qWait(50);
        QVERIFY(m_sim->requests().isEmpty());
    }

    void serviceProviders()
    {
        ProviderContainer c({ondrelCloudClientProvider.overrideWithValue(client())});
        // The upload is asynchronous; waitForTask() returns once it has finished, so the simulator
        // can be checked right after.
        waitForTask(c.read(telemetryApiProvider)->uploadProvisionConfig(Json{{"result", "ok"}}));
        QCOMPARE(m_sim->telemetry().size(), 1);
        const std::shared_ptr<DocumentationApi> docs = c.read(documentationApiProvider);
        // A docs address in the settings may have any ending, so the /docs suffix is only required
        // when that setting is empty.
        QVERIFY(docs->docsBaseUrl().endsWith(QStringLiteral("/docs")) || qstrlen(settings::docsUrl) > 0);
        QCOMPARE(docs->resolveUrl(QStringLiteral("/a/b.ditamap")), docs->docsBaseUrl() + QStringLiteral("/a/b.ditamap"));
    }
};

// The guiless main creates a QCoreApplication, which gives the event loop that the network and
// qWait() need without a display.
QTEST_GUILESS_MAIN(TstVendorConfigProvider)
#include "tst_vendor_config_provider.moc"
