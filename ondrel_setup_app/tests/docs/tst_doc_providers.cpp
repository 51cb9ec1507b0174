/*
 * Checks how vendor documentation is chosen, loaded and opened. The plain helpers, which pick
 * products, tokens and search addresses, are called with literal input. Links go through
 * openDocLink to a recording opener that is installed for the whole class and emptied before each
 * test, while refusals are read from the log. The manual maps are loaded through providers from
 * one ManualServer shared by the tests, so the request record is either cleared first or compared
 * with a count taken earlier.
 */
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_dita/tests/support/manual_server.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/docs/doc_links.h"
#include "ondrel_setup_app/providers/docs/manual_map_provider.h"

#include <QCoreApplication>
#include <QTest>
#include <QUrlQuery>

using namespace ondrel;
using ondrel::testing::ManualServer;

namespace {

// Collects the log lines written while it lives.
struct LogLines {
    QStringList lines;
    // The receiver the log listener is tied to. It is declared after lines and so destroyed before
    // the list that the callback appends to.
    QObject context;
    LogLines()
    {
        LogBuffer::instance().listen(&context, [this](const QString &line) { lines << line; });
    }
    // Handles pending events first, so that a line delivered through the event loop is found as
    // well.
    bool contains(const QString &part)
    {
        QCoreApplication::processEvents();
        for (const QString &l : lines)
            if (l.contains(part))
                return true;
        return false;
    }
};

// modelMatch is a regular expression that documentation tokens are matched against, not a plain
// name.
Product product(const QString &name, const QString &modelMatch)
{
    ModbusProduct p;
    p.name = name;
    p.modelMatch = modelMatch;
    return Product(p);
}

// Keeps an absent manual (nullopt) apart from an empty one, since the tests cover both.
Vendor vendor(const QString &name, std::optional<QString> manual, QList<Product> products = {})
{
    Vendor v;
    v.name = name;
    v.manual = std::move(manual);
    v.products = std::move(products);
    return v;
}

} // namespace

class TestDocProviders : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualServer> m_docs;
    QList<QUrl> m_opened;
    // What the recording opener returns. False plays a system on which nothing can open the link.
    bool m_openerAnswers = true;
    DocLinkOpener m_previous;

    // Asks the server for its address, so it can be called only after initTestCase has started
    // listening.
    std::shared_ptr<DocumentationApi> api() const
    {
        DocumentationApiOptions o;
        o.docsBaseUrl = m_docs->docsBase();
        return std::make_shared<DocumentationApi>(o);
    }

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_docs = std::make_unique<ManualServer>();
        QVERIFY(m_docs->listen());
        // No browser is ever started by these tests.
        m_previous = setDocLinkOpener([this](const QUrl &url) {
            m_opened << url;
            return m_openerAnswers;
        });
    }
    // The installed opener captures this, so it must not stay behind when the test object is gone.
    void cleanupTestCase() { setDocLinkOpener(m_previous); }
    // Runs before each test function and each data row, so no opened address and no changed answer
    // carries over to the next.
    void init()
    {
        m_opened.clear();
        m_openerAnswers = true;
    }

    // The result begins with the device type itself, followed by a related type where there is
    // one: brenvo9s also gets brenvo, and actyrmelE also gets actyrmel2. An absent or empty type
    // gives an empty list.
    void deviceProducts_data()
    {
        QTest::addColumn<std::optional<QString>>("type");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("absent") << std::optional<QString>() << QStringList{};
        QTest::newRow("empty") << std::optional<QString>(QString()) << QStringList{};
        QTest::newRow("brenvo") << std::optional<QString>(QStringLiteral("brenvo")) << QStringList{"brenvo"};
        QTest::newRow("brenvo9s") << std::optional<QString>(QStringLiteral("brenvo9s")) << QStringList{"brenvo9s", "brenvo"};
        QTest::newRow("actyrmelE") << std::optional<QString>(QStringLiteral("actyrmelE")) << QStringList{"actyrmelE", "actyrmel2"};
        // The comparison respects case: Brenvo9s is not known as brenvo9s, so it stays alone.
        QTest::newRow("exact only") << std::optional<QString>(QStringLiteral("Brenvo9s")) << QStringList{"Brenvo9s"};
        QTest::newRow("kestro") << std::optional<QString>(QStringLiteral("kestro")) << QStringList{"kestro"};
    }
    void deviceProducts()
    {
        QFETCH(std::optional<QString>, type);
        QFETCH(QStringList, expected);
        QCOMPARE(docProductsFor(type), expected);
    }

    void vendorTokens()
    {
        const Product x200 = product(QStringLiteral("X200"), QStringLiteral("^x200"));
        // This pattern takes x300 and also x350, which the X350 product matches too. That makes
        // x350 the ambiguous token below, while x200 fits one product and x999 fits none.
        const Product x300 = product(QStringLiteral("X300"), QStringLiteral("^x3\\d0"));
        const Product x350 = product(QStringLiteral("X350"), QStringLiteral("^x350"));
        const Vendor v = vendor(QStringLiteral("Voltaris"), QStringLiteral("voltaris/root.ditamap"), {x200, x300, x350});
        // No tokens at all gives an empty list, not nullopt. Nullopt stands for showing every
        // product variant.
        QCOMPARE(resolveVendorDocTokens({}, x200, v), std::optional<QStringList>(QStringList{}));
        // x999 matches no product and is dropped, because x200 already names the chosen one.
        QCOMPARE(resolveVendorDocTokens({"x200", "x999"}, x200, v), std::optional<QStringList>(QStringList{"x200"}));
        // The match ignores case, and the token comes back as it was written.
        QCOMPARE(resolveVendorDocTokens({"X200"}, x200, v), std::optional<QStringList>(QStringList{"X200"}));
        {
            LogLines log;
            // x350 is matched by two products: every variant is shown, even though x200 alone names the choice.
            QCOMPARE(resolveVendorDocTokens({"x200", "x350"}, x200, v), std::nullopt);
            QVERIFY(log.contains(QStringLiteral("Doc token \"x350\" matches 2 Voltaris products — rendering all product variants")));
        }
        {
            LogLines log;
            // Neither token fits ^x3\d0, the pattern of the chosen X300, so there is nothing to
            // filter by and all variants are shown.
            QCOMPARE(resolveVendorDocTokens({"x200", "x999"}, x300, v), std::nullopt);
            QVERIFY(log.contains(QStringLiteral("No doc token of {x200, x999} resolves to \"X300\" — rendering all product variants")));
        }
    }

    // A vendor needs external documents when its manual is absent or empty, unless it is the maker
    // itself. The maker's name is recognised with blanks around it and in any case.
    void externalDocs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("manual");
        QTest::addColumn<bool>("external");
        QTest::newRow("maker without manual") << " Ondrel " << std::optional<QString>() << false;
        QTest::newRow("maker, any case") << "ONDREL" << std::optional<QString>(QString()) << false;
        QTest::newRow("vendor without manual") << "Voltaris" << std::optional<QString>() << true;
        QTest::newRow("vendor with empty manual") << "Voltaris" << std::optional<QString>(QString()) << true;
        QTest::newRow("vendor with manual") << "Voltaris" << std::optional<QString>(QStringLiteral("v/root.ditamap")) << false;
    }
    void externalDocs()
    {
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, manual);
        QFETCH(bool, external);
        QCOMPARE(vendorNeedsExternalDocs(vendor(name, manual)), external);
    }

    void downloadsSearch()
    {
        // The base is given with http and the name with reserved characters, to show that the
        // scheme becomes https and the search text is escaped.
        const QUrl url = ondrelDownloadsSearch(QStringLiteral("Sun & Co+ Ä"), QStringLiteral("http://www.maker.example:8443"));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("www.maker.example"));
        QCOMPARE(url.path(), QStringLiteral("/de/info/downloads/"));
        // In the query a space becomes +, so a real + has to be written as %2B. & becomes %26, or
        // it would end the search value, and Ä becomes its two UTF-8 bytes C3 84.
        QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("docart=&product=&search=Sun+%26+Co%2B+%C3%84"));
        QVERIFY(ondrelDownloadsSearch(QStringLiteral("x")).toString().startsWith(QStringLiteral("https://")));
    }

    void linksThatOpen_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("opened");
        const QString topic = QStringLiteral("https://h.example/docs/v/en/topics/t.dita");
        QTest::newRow("https") << "https://v.example/manual" << QString() << "https://v.example/manual";
        // The scheme is recognised in capitals and comes out in lower case.
        QTest::newRow("http upper-case scheme") << "HTTP://v.example/a" << topic << "http://v.example/a";
        QTest::newRow("mailto") << "mailto:support@v.example" << QString() << "mailto:support@v.example";
        // The base's folder is /docs/v/en/topics/; one step up is /docs/v/en/, where other.dita is
        // looked for. The fragment is kept.
        QTest::newRow("relative") << "../other.dita#sec" << topic << "https://h.example/docs/v/en/other.dita#sec";
        // A bare fragment keeps the whole path of the base and points into the same topic.
        QTest::newRow("fragment") << "#part" << topic << "https://h.example/docs/v/en/topics/t.dita#part";
        QTest::newRow("downloads page") << ondrelDownloadsSearch(QStringLiteral("Voltaris")).toString() << QString()
                                        << ondrelDownloadsSearch(QStringLiteral("Voltaris")).toString();
    }
    void linksThatOpen()
    {
        QFETCH(QString, link);
        QFETCH(QString, base);
        QFETCH(QString, opened);
        openDocLink(link, base);
        QVERIFY(m_opened.isEmpty()); // not inside the call
        // The opener is called later from the event loop, so the test has to wait for it.
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().toString(QUrl::FullyEncoded), opened);
    }

    // A link is refused when it cannot be parsed, when its scheme is not one of those opened
    // above, or when an http link has no host. The last column is the text expected in the log.
    void linksThatAreRefused_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("logged");
        const QString topic = QStringLiteral("https://h.example/docs/v/en/topics/t.dita");
        QTest::newRow("not a URI") << "http://[broken" << topic << "Doc link is not a valid URI: http://[broken";
        // An empty link counts as invalid, although resolving it against the topic would give the
        // topic itself.
        QTest::newRow("empty") << "" << topic << "Doc link is not a valid URI: ";
        QTest::newRow("file") << "file:///etc/passwd" << topic << "Doc link refused: file:///etc/passwd";
        QTest::newRow("javascript") << "javascript:alert(1)" << topic << "Doc link refused: javascript:alert(1)";
        QTest::newRow("custom scheme") << "ms-settings:network" << topic << "Doc link refused: ms-settings:network";
        QTest::newRow("smb") << "smb://server/share" << topic << "Doc link refused: smb://server/share";
        QTest::newRow("relative without base") << "other.dita" << QString() << "Doc link refused: other.dita";
        // A relative link takes its scheme from the base, so a file base makes it a file link,
        // which is refused.
        QTest::newRow("relative to a file base") << "other.dita" << "file:///tmp/t.dita" << "Doc link refused: other.dita";
        // The scheme alone is not enough: this link has a path but no host.
        QTest::newRow("http without host") << "http:relative" << QString() << "Doc link refused: http:relative";
    }
    void linksThatAreRefused()
    {
        QFETCH(QString, link);
        QFETCH(QString, base);
        QFETCH(QString, logged);
        LogLines log;
        openDocLink(link, base);
        // Opening is put off to the event loop, so a check made at once would pass for any link.
        // The 20 ms give a wrongly accepted one time to reach the opener.
        QTest::qWait(20);
        QVERIFY(m_opened.isEmpty());
        QVERIFY2(log.contains(logged), qPrintable(log.lines.join(QLatin1Char('\n'))));
        // The target function comes to the same decision without opening anything: an empty
        // address means refused.
        QVERIFY(docLinkTarget(link, base).isEmpty());
    }

    void nothingOpensTheLink()
    {
        // The opener is called but reports failure, which has to end up in the log.
        m_openerAnswers = false;
        LogLines log;
        openDocLink(QStringLiteral("https://v.example/x"));
        QTRY_VERIFY(log.contains(QStringLiteral("No app available to open doc link: https://v.example/x")));
    }

    void manualEntriesAreLoadedOncePerKey()
    {
        auto docsApi = api();
        ProviderContainer container({documentationApiProvider.overrideWithValue(docsApi)});
        // Manual, language and product together form the key. A difference in any of them makes an
        // entry of its own.
        const ManualMapKey en{QStringLiteral("voltaris/root.ditamap"), QStringLiteral("en"), QStringLiteral("brenvo9s")};
        // Empties the shared server's record, so the counts below start at zero.
        m_docs->server().clearRequests();
        // Two readers at the same time share one load.
        auto first = container.future(manualMapProvider(en));
        // Requested before the first load is awaited, so it meets that load still running.
        auto second = container.future(manualMapProvider(en));
        const DitaMap a = waitForTask(std::move(first));
        const DitaMap b = waitForTask(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(m_docs->fetchCount(QStringLiteral("voltaris/root.ditamap")), 1);
        QStringList topics;
        for (const auto &t : a.topics)
            topics << t.url.section(QLatin1Char('/'), -1);
        // brenvo9s sees the Brenvo topics; the web-only topic is never delivered.
        QCOMPARE(topics, (QStringList{"overview.dita", "brenvo_wiring.dita", "network.dita", "modbus_tcp.dita", "modbus_rtu.dita"}));
        QCOMPARE(a.commModes, (QStringList{"modbus-tcp-read", "modbus-rtu", "modbus-tcp-write"}));
        QVERIFY(a.keyStore.fragments.contains(QStringLiteral("warnings/shock")));
        QCOMPARE(a.keyStore.keyTexts.value(QStringLiteral("product-name")), QStringLiteral("Voltaris X200 / X300"));

        // Kept for the run: a later watcher gets the loaded map without a fetch.
        const int fetched = m_docs->fetchedPaths().size();
        auto watch = container.watch(manualMapProvider(en));
        // No events are handled between watching and this check, so the value has to be there
        // already.
        QVERIFY(watch.value().hasValue());
        QCOMPARE(m_docs->fetchedPaths().size(), fetched);
        // Gives up the last watcher. Handling events then lets a queued disposal happen, and peek
        // looks without starting a load, so a value found there was really kept.
        watch = {};
        QCoreApplication::processEvents();
        QVERIFY(container.peek(manualMapProvider(en)).has_value());

        // Another language is another entry: the French map, its own modes.
        const DitaMap fr = waitForTask(container.future(manualMapProvider(
            ManualMapKey{QStringLiteral("voltaris/root.ditamap"), QStringLiteral("fr"), QStringLiteral("kestro")})));
        QCOMPARE(fr.topics.size(), 2);
        QCOMPARE(fr.commModes, QStringList{QStringLiteral("modbus-rtu")});
        // One fetch for the English map and one for the French, counted since the record was
        // cleared.
        QCOMPARE(m_docs->fetchCount(QStringLiteral("voltaris/root.ditamap")), 2);
        QCOMPARE(ManualMapKey(en).toString(), QStringLiteral("manual: voltaris/root.ditamap, language: en, product: brenvo9s"));
    }

    void failedEntryKeepsItsErrorUntilInvalidated()
    {
        ProviderContainer container({documentationApiProvider.overrideWithValue(api())});
        const ManualMapKey key{QStringLiteral("voltaris/root.ditamap"), QStringLiteral("de"), std::nullopt};
        // One topic that answers with status 500 is enough to fail the whole map.
        m_docs->failPath(QStringLiteral("voltaris/de/topics/netzwerk.dita"), 500);
        QVERIFY_THROWS_EXCEPTION(HttpException, waitForTask(container.future(manualMapProvider(key))));
        auto state = container.read(manualMapProvider(key));
        QVERIFY(state.hasError());
        // Reading the failed entry again must not fetch anything, so the total is compared before
        // and after.
        const int fetched = m_docs->fetchedPaths().size();
        QCoreApplication::processEvents();
        QVERIFY(container.read(manualMapProvider(key)).hasError());
        QCOMPARE(m_docs->fetchedPaths().size(), fetched);

        // Status 0 lifts the failure. It has to be lifted before the entry is invalidated, because
        // the next load fetches this topic again.
        m_docs->failPath(QStringLiteral("voltaris/de/topics/netzwerk.dita"), 0);
        container.invalidate(manualMapProvider(key));
        const DitaMap map = waitForTask(container.future(manualMapProvider(key)));
        QStringList titles;
        for (const auto &t : map.topics)
            titles << t.url.section(QLatin1Char('/'), -1);
        QCOMPARE(titles, (QStringList{"uebersicht.dita", "brenvo_anschluss.dita", "netzwerk.dita"}));
    }

    void absoluteManualAddressIsUsedAsIs()
    {
        ProviderContainer container({documentationApiProvider.overrideWithValue(api())});
        // A complete address on the same server; it must not be joined to the docs base a second
        // time.
        const QString absolute = m_docs->docsUrl(QStringLiteral("voltaris/root.ditamap"));
        const DitaMap map = waitForTask(container.future(manualMapProvider({absolute, QStringLiteral("pt"), std::nullopt})));
        // Portuguese is not there: English is chosen.
        QVERIFY(!map.topics.isEmpty());
        QVERIFY(map.topics.first().url.contains(QStringLiteral("/en/topics/")));
    }

    void languageCodeFollowsTheApp()
    {
        QCOMPARE(docLanguageCode(), QStringLiteral("en")); // before start-up chose one
        // Created after the first comparison, which needs a state in which no language has been
        // chosen.
        TranslationProvider texts(false);
        texts.settings().setLocale(AppLocale::fr);
        QCOMPARE(docLanguageCode(), QStringLiteral("fr"));
        texts.settings().setLocale(AppLocale::en);
        QCOMPARE(docLanguageCode(), QStringLiteral("en"));
    }
};

QTEST_MAIN(TestDocProviders)
#include "tst_doc_providers.moc"
