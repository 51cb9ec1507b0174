// The wizard's page rules: page lists per device type, whole walks through a run with
// the documentation flags, the hand-over skip, the periphery kept on Back, the step
// indicator's count and the rating test.
#include "ondrel_setup_app/providers/new_provision/provision_steps.h"
#include "ondrel_setup_app/providers/new_provision/state.h"

#include <QtTest>

using namespace ondrel;
using S = ProvisionStep;

// Checks the functions that decide which wizard page comes next, what a step back erases, how many
// steps to announce and whether to ask for a rating. Most tests are tables: a _data slot fills
// rows, and the slot of the same name runs once per row through QFETCH, so the types in those
// columns are declared as metatypes here. States start in run() and are changed through with...
// calls that return a new state, which lets rows share one const base. walk() closes the loop by
// pushing each answer of nextProvisionStep back onto the page stack before asking again.
Q_DECLARE_METATYPE(ondrel::NewProvisionState)
Q_DECLARE_METATYPE(std::optional<ondrel::PeripheryConfig>)
Q_DECLARE_METATYPE(std::optional<ondrel::ProvisionStep>)

namespace {

// The address a run starts with helps decide the hand-over page: a kestro joining wifi gets
// apNetworkHandover with kAp but not with kHome.
const QString kHome = QStringLiteral("192.168.1.20");
const QString kAp = QStringLiteral("11.11.11.2");

// The two vendors differ only in having a manual, because the "no docs" flag removes the
// documentation page only for a vendor that has one.
Vendor vendorWithManual() { return Vendor{.name = "Acme", .manual = QStringLiteral("acme/manual.ditamap")}; }
Vendor vendorWithoutManual() { return Vendor{.name = "Acme", .manual = std::nullopt}; }

// The product kind decides whether manualIpConfiguration follows: in the walks the tcp and rtu
// products lead to it, while both slave kinds go straight on to cloudSetup.
Product tcpProduct() { return ModbusProduct{.name = QStringLiteral("Acme TCP")}; }
Product httpProduct() { return HttpProduct{.name = QStringLiteral("Acme HTTP")}; }
Product rtuProduct() { return ModbusRtuProduct{.name = QStringLiteral("Acme RTU")}; }
Product slaveProduct() { return ModbusSlaveProduct{.name = QStringLiteral("Acme Slave")}; }
Product httpSlaveProduct() { return HttpSlaveProduct{.name = QStringLiteral("Acme HTTP Slave")}; }

// Passing std::nullopt as the product models the moment after the manufacturer page, when a vendor
// is chosen but no product yet. The default probe stands for an address that was never tested.
PeripheryConfig manualWith(std::optional<Product> product, Vendor vendor = vendorWithManual(), IpProbe probe = {})
{
    return ManualPeripheryConfig{.vendor = std::move(vendor), .product = std::move(product), .probe = std::move(probe)};
}

// Only the type and the address matter to the rules tested here; the other arguments are fillers.
// startRun must put the type's first page on the stack, since the walks expect that page without
// ever adding it.
NewProvisionState run(DeviceType type, const QString &ip = kHome)
{
    const DevDevice device(QStringLiteral("x"), 0, QStringLiteral("sn"), QStringLiteral("fw"), ip, false);
    return NewProvisionState::startRun(device, type, QStringLiteral("qr"), QStringLiteral("id"));
}

/// Follows nextProvisionStep from the first page to the end; `choose` may change the
/// state on each page before Next (as the page's input would).
QList<ProvisionStep> walk(NewProvisionState s, const std::function<NewProvisionState(NewProvisionState)> &choose = {})
{
    // Starting from the existing stack puts the first page into the result; the loop only adds the
    // pages that follow it.
    QList<ProvisionStep> seen = s.pageStack();
    // The bound stops a rule that runs in circles. The longest walk in the table has 9 pages, so
    // 20 rounds leave ample room.
    for (int guard = 0; guard < 20; ++guard) {
        // The input is applied before the next page is asked for, so a choice made on a page
        // already affects the step out of it. An empty function tests false, and the state then
        // goes through unchanged.
        if (choose)
            s = choose(s);
        const auto next = nextProvisionStep(s);
        if (!next)
            return seen;
        seen << *next;
        // The whole stack grows, not just the current page, because some rules look at pages
        // already visited, such as whether the documentation was shown before the product was
        // chosen.
        s = s.withPageStack(s.pageStack() + QList{*next});
    }
    // qFatal ends the test process, so an endless walk cannot pass for an ordinary wrong page
    // list.
    qFatal("walk did not end");
    return seen;
}

/// Sets the periphery (and flags) once the manufacturer page is reached, and the
/// product on the product page when `product` is given.
std::function<NewProvisionState(NewProvisionState)> choosing(PeripheryConfig periphery, std::optional<bool> docAvailable,
                                                             std::optional<bool> split,
                                                             std::optional<Product> productOnPage = std::nullopt)
{
    // Everything is captured by value because the function is stored in a test row and runs long
    // after choosing() has returned.
    return [=](NewProvisionState s) {
        // The periphery and both flags arrive together while the manufacturer page is current, so
        // they already count when the step after it is chosen.
        if (s.currentPage() == S::vendorSelection)
            s = s.withPeripheryConfig(periphery).withDocStepAvailable(docAvailable).withDocsProductSplit(split);
        // The page is compared first because peripheryConfig() is dereferenced without a check; it
        // is set by then, as the manufacturer page comes before the product page. A periphery that
        // is not manual has no product to fill in and stays as it is.
        if (s.currentPage() == S::peripherySelection && productOnPage && s.peripheryConfig()->asManual()) {
            // Working on a copy keeps the vendor and probe chosen earlier and replaces only the
            // product.
            auto m = *s.peripheryConfig()->asManual();
            m.product = productOnPage;
            s = s.withPeripheryConfig(PeripheryConfig(m));
        }
        return s;
    };
}

} // namespace

// Qt Test finds the private slots through the meta-object, so a new test needs only a new slot
// here, plus a _data slot with the matching name if it has rows.
class TestProvisionSteps : public QObject {
    Q_OBJECT

private slots:
    // These are the fixed lists. manualIpConfiguration, advancedPeripherySetup and advancedReview
    // appear in none of them, because they depend on the chosen periphery; the walks show where
    // they are inserted.
    void stepLists_data()
    {
        QTest::addColumn<DeviceType>("type");
        QTest::addColumn<QList<ProvisionStep>>("steps");
        QTest::newRow("dravikIot35") << DeviceType::dravikIot35
                                     << QList{S::networkSetup, S::apNetworkHandover, S::cloudSetup, S::upload};
        QTest::newRow("dravikIot9") << DeviceType::dravikIot9
                                    << QList{S::networkSetup, S::apNetworkHandover, S::cloudSetup, S::upload};
        // One list serves both brenvo rows, so the two types are held to the same sequence.
        const QList brenvo{S::languageSelection,  S::modeSelection, S::vendorSelection, S::vendorDocumentation,
                           S::peripherySelection, S::cloudSetup,    S::upload};
        QTest::newRow("brenvo") << DeviceType::brenvo << brenvo;
        QTest::newRow("brenvo9s") << DeviceType::brenvo9s << brenvo;
        // The hand-over comes after the upload here, whereas the other lists that contain it place
        // it right after networkSetup.
        QTest::newRow("wifimeter") << DeviceType::wifimeter << QList{S::networkSetup, S::upload, S::apNetworkHandover};
        QTest::newRow("kestro") << DeviceType::kestro
                                << QList{S::languageSelection, S::modeSelection, S::networkSetup,
                                         S::apNetworkHandover, S::cloudSetup,    S::upload};
        // The longest list: it joins the network pages and the manufacturer pages, with the
        // network part first.
        QTest::newRow("actyrmel2") << DeviceType::actyrmel2
                                   << QList{S::languageSelection,   S::modeSelection,      S::compatibilityModeSelection,
                                            S::networkSetup,        S::apNetworkHandover,  S::vendorSelection,
                                            S::vendorDocumentation, S::peripherySelection, S::cloudSetup,
                                            S::upload};
        QTest::newRow("actyrmelE") << DeviceType::actyrmelE << QList{S::cloudSetup, S::upload};
    }
    // The three functions must agree: the first page equals the head of the list, and a type with
    // a list reports that it has a sequence.
    void stepLists()
    {
        QFETCH(DeviceType, type);
        QFETCH(QList<ProvisionStep>, steps);
        QCOMPARE(provisionSteps(type), std::optional(steps));
        QCOMPARE(firstProvisionStep(type), std::optional(steps.first()));
        QVERIFY(hasProvisionSequence(type));
    }

    void dcTyrmelHasNoSequence()
    {
        QVERIFY(!provisionSteps(DeviceType::dctyrmel2));
        QVERIFY(!firstProvisionStep(DeviceType::dctyrmel2));
        QVERIFY(!hasProvisionSequence(DeviceType::dctyrmel2));
        // A state that claims a page anyway still answers without failing.
        const NewProvisionState s = run(DeviceType::dctyrmel2).withPageStack({S::networkSetup});
        // With no list there is no next page and the count is 0, yet the rating answer is still
        // yes, so it does not depend on the type having a sequence.
        QVERIFY(!nextProvisionStep(s));
        QCOMPARE(expectedStepCount(s), 0);
        QVERIFY(worthAskingForRating(s));
    }

    // Both the last page and a page that is not in the list give an empty result. cloudSetup is
    // missing from this list, so it has no successor rather than falling back to the first page. A
    // default state, which has no type, also has no next page.
    void stepAfterRules()
    {
        const QList list{S::networkSetup, S::upload, S::apNetworkHandover};
        QCOMPARE(stepAfter(S::networkSetup, list), std::optional(S::upload));
        QCOMPARE(stepAfter(S::apNetworkHandover, list), std::optional<S>());
        QCOMPARE(stepAfter(S::cloudSetup, list), std::optional<S>());
        QVERIFY(!nextProvisionStep(NewProvisionState()));
    }

    // Each row gives a start state, the input applied on each page and the full list of pages
    // expected, first page included.
    void walks_data()
    {
        QTest::addColumn<NewProvisionState>("start");
        QTest::addColumn<std::function<NewProvisionState(NewProvisionState)>>("choose");
        QTest::addColumn<QList<ProvisionStep>>("pages");
        using F = std::function<NewProvisionState(NewProvisionState)>;
        // The pages shared by the brenvo walks; the rows differ only in what follows the
        // manufacturer page.
        const QList head{S::languageSelection, S::modeSelection, S::vendorSelection};

        // An unknown documentation flag is treated like true, so vendorDocumentation stays in the
        // walk. The tcp product then adds manualIpConfiguration right after the product page.
        QTest::newRow("brenvo tcp, docs unknown")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), std::nullopt, std::nullopt, tcpProduct()))
            << head + QList{S::vendorDocumentation, S::peripherySelection, S::manualIpConfiguration, S::cloudSetup, S::upload};
        QTest::newRow("brenvo slave, docs unknown")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), std::nullopt, std::nullopt, slaveProduct()))
            << head + QList{S::vendorDocumentation, S::peripherySelection, S::cloudSetup, S::upload};
        QTest::newRow("brenvo http slave")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), true, false, httpSlaveProduct()))
            << head + QList{S::vendorDocumentation, S::peripherySelection, S::cloudSetup, S::upload};
        QTest::newRow("brenvo rtu needs the address page")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), true, false, rtuProduct()))
            << head + QList{S::vendorDocumentation, S::peripherySelection, S::manualIpConfiguration, S::cloudSetup, S::upload};
        // A false flag takes vendorDocumentation out, so the manufacturer page leads straight to
        // peripherySelection.
        QTest::newRow("brenvo no docs")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), false, false, tcpProduct()))
            << head + QList{S::peripherySelection, S::manualIpConfiguration, S::cloudSetup, S::upload};
        // When the manual is split by product, the documentation page moves behind
        // peripherySelection, because the product must be known first. It still comes before the
        // address page.
        QTest::newRow("brenvo docs split by product")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), true, true, tcpProduct()))
            << head + QList{S::peripherySelection, S::vendorDocumentation, S::manualIpConfiguration, S::cloudSetup, S::upload};
        QTest::newRow("brenvo split, slave")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), std::nullopt, true, slaveProduct()))
            << head + QList{S::peripherySelection, S::vendorDocumentation, S::cloudSetup, S::upload};
        // A false documentation flag outweighs the split: the page is dropped, not moved.
        QTest::newRow("brenvo split but no docs")
            << run(DeviceType::brenvo) << F(choosing(manualWith(std::nullopt), false, true, tcpProduct()))
            << head + QList{S::peripherySelection, S::manualIpConfiguration, S::cloudSetup, S::upload};
        // The false flag is ignored when the vendor has no manual, so the documentation page
        // remains in its usual place.
        QTest::newRow("brenvo vendor without manual ignores the no-docs flag")
            << run(DeviceType::brenvo)
            << F(choosing(manualWith(std::nullopt, vendorWithoutManual()), false, false, tcpProduct()))
            << head + QList{S::vendorDocumentation, S::peripherySelection, S::manualIpConfiguration, S::cloudSetup, S::upload};
        // The split would put the documentation after the product page, but a discovered device
        // has neither a documentation page nor an address page there, so cloudSetup follows at
        // once.
        QTest::newRow("brenvo discovered device on the product page, split")
            << run(DeviceType::brenvo) << F([](NewProvisionState s) {
                   if (s.currentPage() == S::vendorSelection)
                       return s.withPeripheryConfig(manualWith(std::nullopt)).withDocsProductSplit(true);
                   if (s.currentPage() == S::peripherySelection)
                       return s.withPeripheryConfig(AutoPeripheryConfig{NetworkDevice{.ip = "10.0.0.7"}});
                   return s;
               })
            << head + QList{S::peripherySelection, S::cloudSetup, S::upload};
        // An advanced periphery chosen this early skips both the documentation and the product
        // page and goes directly to setup and review.
        QTest::newRow("brenvo hand-entered on the manufacturer page")
            << run(DeviceType::brenvo) << F(choosing(AdvancedPeripheryConfig{}, std::nullopt, std::nullopt))
            << head + QList{S::advancedPeripherySetup, S::advancedReview, S::cloudSetup, S::upload};
        // The same kind of choice made one page later: peripherySelection stays in the walk, and
        // setup and review are inserted after it.
        QTest::newRow("brenvo hand-entered on the product page")
            << run(DeviceType::brenvo) << F([](NewProvisionState s) {
                   if (s.currentPage() == S::vendorSelection)
                       return s.withPeripheryConfig(manualWith(std::nullopt)).withDocStepAvailable(false);
                   if (s.currentPage() == S::peripherySelection)
                       return s.withPeripheryConfig(AdvancedPeripheryConfig{});
                   return s;
               })
            << head + QList{S::peripherySelection, S::advancedPeripherySetup, S::advancedReview, S::cloudSetup, S::upload};
        const QList kestroHead{S::languageSelection, S::modeSelection, S::networkSetup};
        // The returned function sets the same network configuration on each page, which is
        // harmless and means it is in place before the step out of networkSetup is decided. F is
        // spelled out because a row value must have exactly the type of its column.
        auto network = [](NetworkMode m) {
            return F([m](NewProvisionState s) { return s.withNetworkConfig(NetworkConfig{m, {}, {}}); });
        };
        // This row and the next two show that the hand-over needs both conditions: the run started
        // at the access point address and the chosen mode is wifi. Changing either one removes the
        // page.
        QTest::newRow("kestro on its access point, wifi")
            << run(DeviceType::kestro, kAp) << network(NetworkMode::wifi)
            << kestroHead + QList{S::apNetworkHandover, S::cloudSetup, S::upload};
        QTest::newRow("kestro on its access point, ap") << run(DeviceType::kestro, kAp) << network(NetworkMode::ap)
                                                        << kestroHead + QList{S::cloudSetup, S::upload};
        QTest::newRow("kestro at home, wifi") << run(DeviceType::kestro) << network(NetworkMode::wifi)
                                              << kestroHead + QList{S::cloudSetup, S::upload};
        // The hand-over is the last entry for this type, so when it is skipped the walk simply
        // ends with upload.
        QTest::newRow("wifimeter at home") << run(DeviceType::wifimeter) << network(NetworkMode::wifi)
                                           << QList{S::networkSetup, S::upload};
        QTest::newRow("wifimeter on its access point")
            << run(DeviceType::wifimeter, kAp) << network(NetworkMode::wifi)
            << QList{S::networkSetup, S::upload, S::apNetworkHandover};
        // Both rule sets apply in one run: the wifi mode at the access point address keeps the
        // hand-over, while the false documentation flag and the slave product remove the
        // documentation and address pages.
        QTest::newRow("tyrmel 2 on its access point")
            << run(DeviceType::actyrmel2, kAp)
            << F([](NewProvisionState s) {
                   s = s.withNetworkConfig(NetworkConfig{NetworkMode::wifi, {}, {}});
                   return choosing(manualWith(std::nullopt), false, false, slaveProduct())(s);
               })
            << QList{S::languageSelection, S::modeSelection,      S::compatibilityModeSelection,
                     S::networkSetup,      S::apNetworkHandover,  S::vendorSelection,
                     S::peripherySelection, S::cloudSetup,        S::upload};
        // F() is empty, so walk() applies no input and the fixed list comes out unchanged.
        QTest::newRow("tyrmel-e") << run(DeviceType::actyrmelE) << F() << QList{S::cloudSetup, S::upload};
        QTest::newRow("dravik at home") << run(DeviceType::dravikIot35) << network(NetworkMode::wifi)
                                        << QList{S::networkSetup, S::cloudSetup, S::upload};
    }
    void walks()
    {
        QFETCH(NewProvisionState, start);
        QFETCH(std::function<NewProvisionState(NewProvisionState)>, choose);
        QFETCH(QList<ProvisionStep>, pages);
        QCOMPARE(walk(start, choose), pages);
    }

    void lateScanResultOnTheDocumentationPage()
    {
        // The documentation page was reached without a product; then the pre-scan said
        // the manual is split by product.
        NewProvisionState s = run(DeviceType::brenvo)
                                  .withPageStack({S::languageSelection, S::modeSelection, S::vendorSelection,
                                                  S::vendorDocumentation})
                                  .withPeripheryConfig(manualWith(std::nullopt))
                                  .withDocStepAvailable(true)
                                  .withDocsProductSplit(true);
        // The documentation page has already been shown, so the split flag must not hold the user
        // there; the product page comes next.
        QCOMPARE(nextProvisionStep(s), std::optional(S::peripherySelection));
        s = s.withPageStack(s.pageStack() + QList{S::peripherySelection}).withPeripheryConfig(manualWith(tcpProduct()));
        // A split manual normally puts the documentation after the product page, but it is already
        // on the stack and is not shown again. The tcp product therefore leads to the address
        // page, and the slave below to cloudSetup.
        QCOMPARE(nextProvisionStep(s), std::optional(S::manualIpConfiguration));
        s = s.withPeripheryConfig(manualWith(slaveProduct()));
        QCOMPARE(nextProvisionStep(s), std::optional(S::cloudSetup));
    }

    // An empty "kept" value means that going back discards the whole periphery; otherwise it is
    // the exact configuration that must remain.
    void clearOnPop_data()
    {
        QTest::addColumn<std::optional<PeripheryConfig>>("current");
        QTest::addColumn<ProvisionStep>("popped");
        QTest::addColumn<std::optional<PeripheryConfig>>("kept");
        // The two probes differ only in verified and forced. Address, read value and error text
        // are the same, so a comparison also fails if going back clears more than the two flags.
        const IpProbe tested{.ip = "10.0.0.5", .verified = true, .forced = true, .readValue = -230.0, .error = "old"};
        const IpProbe untested{.ip = "10.0.0.5", .verified = false, .forced = false, .readValue = -230.0, .error = "old"};
        const AdvancedModbusConfig probed = AdvancedModbusConfig{}.copyWith([](auto &c) {
            c.ip = "10.0.0.8";
            c.probeVerified = true;
            c.probeForced = true;
        });
        const AdvancedModbusConfig unprobed = probed.copyWith([](auto &c) { c.probeVerified = c.probeForced = false; });
        const PeripheryConfig autoDevice = AutoPeripheryConfig{NetworkDevice{.ip = "10.0.0.9"}};
        using O = std::optional<PeripheryConfig>;

        QTest::newRow("address page keeps the address") << O(manualWith(tcpProduct(), vendorWithManual(), tested))
                                                        << S::manualIpConfiguration
                                                        << O(manualWith(tcpProduct(), vendorWithManual(), untested));
        QTest::newRow("address page, advanced unchanged") << O(AdvancedPeripheryConfig{probed}) << S::manualIpConfiguration
                                                          << O(AdvancedPeripheryConfig{probed});
        // The vendor remains because it was chosen on an earlier page; the product and the whole
        // probe, address included, are gone.
        QTest::newRow("product page drops product and probe") << O(manualWith(tcpProduct(), vendorWithManual(), tested))
                                                              << S::peripherySelection << O(manualWith(std::nullopt));
        QTest::newRow("product page drops a discovered device") << O(autoDevice) << S::peripherySelection << O();
        QTest::newRow("product page drops a description") << O(AdvancedPeripheryConfig{probed}) << S::peripherySelection
                                                          << O();
        QTest::newRow("setup page drops the description") << O(AdvancedPeripheryConfig{probed}) << S::advancedPeripherySetup
                                                          << O();
        // Leaving the setup page backwards discards even a manual configuration, so the rule does
        // not depend on the kind of periphery.
        QTest::newRow("setup page drops anything") << O(manualWith(tcpProduct())) << S::advancedPeripherySetup << O();
        QTest::newRow("review clears the test") << O(AdvancedPeripheryConfig{probed}) << S::advancedReview
                                                << O(AdvancedPeripheryConfig{unprobed});
        // The review page resets only an advanced description; the probe of a manual configuration
        // keeps its flags.
        QTest::newRow("review, manual unchanged") << O(manualWith(tcpProduct(), vendorWithManual(), tested))
                                                  << S::advancedReview
                                                  << O(manualWith(tcpProduct(), vendorWithManual(), tested));
        QTest::newRow("other page unchanged") << O(autoDevice) << S::vendorDocumentation << O(autoDevice);
        QTest::newRow("vendor page keeps the choice") << O(manualWith(std::nullopt)) << S::vendorSelection
                                                      << O(manualWith(std::nullopt));
        // An empty periphery must pass through without being dereferenced.
        QTest::newRow("nothing stays nothing") << O() << S::manualIpConfiguration << O();
    }
    void clearOnPop()
    {
        QFETCH(std::optional<PeripheryConfig>, current);
        QFETCH(ProvisionStep, popped);
        QFETCH(std::optional<PeripheryConfig>, kept);
        QCOMPARE(clearPeripheryOnPop(current, popped), kept);
    }

    // Counts start from the fixed list, 7 for brenvo, and move with the state. A tcp product adds
    // the address page (8), a false documentation flag takes one off (7), and a slave without
    // documentation comes to 6.
    void stepCount_data()
    {
        QTest::addColumn<NewProvisionState>("state");
        QTest::addColumn<int>("count");
        const NewProvisionState brenvo = run(DeviceType::brenvo);
        QTest::newRow("brenvo plain") << brenvo << 7;
        QTest::newRow("brenvo tcp") << brenvo.withPeripheryConfig(manualWith(tcpProduct())) << 8;
        QTest::newRow("brenvo tcp, docs unknown counts as docs")
            << brenvo.withPeripheryConfig(manualWith(tcpProduct())).withDocStepAvailable(std::nullopt) << 8;
        QTest::newRow("brenvo tcp no docs")
            << brenvo.withPeripheryConfig(manualWith(tcpProduct())).withDocStepAvailable(false) << 7;
        QTest::newRow("brenvo slave") << brenvo.withPeripheryConfig(manualWith(slaveProduct())) << 7;
        QTest::newRow("brenvo slave no docs")
            << brenvo.withPeripheryConfig(manualWith(slaveProduct())).withDocStepAvailable(false) << 6;
        // Until a product is chosen the address page is not counted, so only the missing
        // documentation changes the total: 7 - 1 = 6.
        QTest::newRow("brenvo vendor only, no docs")
            << brenvo.withPeripheryConfig(manualWith(std::nullopt)).withDocStepAvailable(false) << 6;
        // The documentation flag lowers the count only for a manual periphery; a discovered device
        // keeps the full 7.
        QTest::newRow("brenvo auto ignores the docs flag")
            << brenvo.withPeripheryConfig(AutoPeripheryConfig{}).withDocStepAvailable(false) << 7;
        // The page stack decides between this row and the next, as the periphery is the same.
        // Coming from the manufacturer page, the total is 3 pages so far plus setup, review, cloud
        // and upload, which makes 7.
        QTest::newRow("brenvo advanced from manufacturer page")
            << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{})
                   .withPageStack({S::languageSelection, S::modeSelection, S::vendorSelection, S::advancedPeripherySetup})
            << 7;
        // Here the product page was visited, so all 7 listed pages count and setup and review are
        // added: 7 + 2 = 9.
        QTest::newRow("brenvo advanced from product page")
            << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{})
                   .withPageStack({S::languageSelection, S::modeSelection, S::vendorSelection, S::vendorDocumentation,
                                   S::peripherySelection})
            << 9;
        const auto kestroAp = run(DeviceType::kestro, kAp);
        QTest::newRow("kestro ap wifi") << kestroAp.withNetworkConfig(NetworkConfig{NetworkMode::wifi, {}, {}}) << 6;
        QTest::newRow("kestro ap ap") << kestroAp.withNetworkConfig(NetworkConfig{NetworkMode::ap, {}, {}}) << 5;
        // Without a network configuration the hand-over is not counted yet: the list has 6 pages
        // and the count is 5. It becomes 6 once wifi is chosen at the access point address.
        QTest::newRow("kestro ap none") << kestroAp << 5;
        QTest::newRow("kestro home wifi")
            << run(DeviceType::kestro).withNetworkConfig(NetworkConfig{NetworkMode::wifi, {}, {}}) << 5;
        QTest::newRow("tyrmel-e") << run(DeviceType::actyrmelE) << 2;
        QTest::newRow("no type") << NewProvisionState() << 0;
        QTest::newRow("dc tyrmel") << run(DeviceType::dctyrmel2) << 0;
    }
    // The member and the free function are both checked, so neither can drift away from the other.
    void stepCount()
    {
        QFETCH(NewProvisionState, state);
        QFETCH(int, count);
        QCOMPARE(state.expectedStepCount(), count);
        QCOMPARE(expectedStepCount(state), count);
    }

    // The answer is no for a wifimeter and for a periphery that needs a connection test but has no
    // verified one; the remaining rows expect yes.
    void rating_data()
    {
        QTest::addColumn<NewProvisionState>("state");
        QTest::addColumn<bool>("worth");
        const NewProvisionState brenvo = run(DeviceType::brenvo);
        // One probe is only forced and the other only verified, which shows that just the verified
        // flag counts.
        const IpProbe forced{.ip = "10.0.0.2", .forced = true};
        const IpProbe verified{.ip = "10.0.0.2", .verified = true};
        QTest::newRow("wifi meter") << run(DeviceType::wifimeter) << false;
        QTest::newRow("no periphery") << brenvo << true;
        QTest::newRow("auto") << brenvo.withPeripheryConfig(AutoPeripheryConfig{}) << true;
        // Only the transport differs from the default description in the next row, so rtu alone is
        // enough to do without a test.
        QTest::newRow("advanced rtu") << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{
                                             AdvancedModbusConfig{.transport = ModbusTransport::rtu}})
                                      << true;
        QTest::newRow("advanced tcp untested") << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{}) << false;
        QTest::newRow("advanced tcp forced only")
            << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{AdvancedModbusConfig{}.copyWith([](auto &c) {
                   c.probeForced = true;
               })})
            << false;
        QTest::newRow("advanced tcp verified")
            << brenvo.withPeripheryConfig(AdvancedPeripheryConfig{AdvancedModbusConfig{}.copyWith([](auto &c) {
                   c.probeVerified = true;
               })})
            << true;
        // A forced address lets the user go on without a successful test, so it does not earn the
        // question; the http product follows the same rule.
        QTest::newRow("tcp forced") << brenvo.withPeripheryConfig(manualWith(tcpProduct(), vendorWithManual(), forced))
                                    << false;
        QTest::newRow("tcp verified")
            << brenvo.withPeripheryConfig(manualWith(tcpProduct(), vendorWithManual(), verified)) << true;
        QTest::newRow("http forced") << brenvo.withPeripheryConfig(manualWith(httpProduct(), vendorWithManual(), forced))
                                     << false;
        // An rtu product does get the address page in the walks, yet its untested probe does not
        // stand in the way of a rating.
        QTest::newRow("rtu untested") << brenvo.withPeripheryConfig(manualWith(rtuProduct())) << true;
        QTest::newRow("slave") << brenvo.withPeripheryConfig(manualWith(slaveProduct())) << true;
        QTest::newRow("vendor only") << brenvo.withPeripheryConfig(manualWith(std::nullopt)) << true;
    }
    void rating()
    {
        QFETCH(NewProvisionState, state);
        QFETCH(bool, worth);
        QCOMPARE(state.worthAskingForRating(), worth);
    }
};

// No GUI application is created, so the tests run without a display. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProvisionSteps)
#include "tst_provision_steps.moc"
