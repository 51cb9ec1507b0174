/*
 * Draws the review page for a hand-entered Modbus description and runs its connection test. Each
 * change in the run leads to redraw(), which reads the description again, builds the widgets when
 * there are none and updates them otherwise. A test stores the tested address; redraw() turns it
 * and the description into a live power key and follows that entry. Results come back through
 * onProbeResult(), which records the outcome in the run and refreshes the button. The summary is
 * first computed as plain lines and then turned into widgets, so a collapsed card needs no widgets
 * to take a new description.
 */
#include "ondrel_setup_app/screens/new_provision/modbus_review/advanced_review.h"

#include "ondrel_core/components/spinner.h"
#include "ondrel_device_discovery/periphery/probe_primitives.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace ondrel {

namespace {

// withLabel(40069, "int16") gives "40069 (int16)".
QString withLabel(qint64 number, const QString &label)
{
    return QString::number(number) + QStringLiteral(" (") + label + QStringLiteral(")");
}

// joined(10, 20, 30) gives "10 / 20 / 30".
QString joined(qint64 a, qint64 b, qint64 c)
{
    return QStringLiteral("%1 / %2 / %3").arg(a).arg(b).arg(c);
}

} // namespace

// Takes the register count from the probe product, the same conversion the test uses, so the check
// covers the whole value and not just its first register. A two-register value at 65534 fits
// (65534 and 65535) and gives none; at 65535 it would also need 65536, so 65535 is returned.
std::optional<qint64> unaddressableMeterRegister(const AdvancedModbusConfig &config)
{
    const ModbusProduct probe = config.toProbeProduct();
    const ModbusDataPoint *point = probe.registers.livePower.asModbus();
    // Without a Modbus point or register the check falls back to a single register.
    const qint64 count = point && point->reg ? point->reg->length : 1;
    if (modbusRegistersAddressable(config.meterRegister, count))
        return std::nullopt;
    return config.meterRegister;
}

// ------------------------------------------------------------------ summary

QList<SummaryLine> advancedReviewSummary(const AdvancedModbusConfig &c)
{
    using K = SummaryLine::Kind;
    const auto &t = texts().advancedModbus;
    QList<SummaryLine> out;
    // The three helpers append to the same list, so the order of the calls below is the order on
    // the card.
    auto heading = [&](const QString &text) { out.append({K::Heading, text, {}}); };
    auto row = [&](const QString &label, const QString &value) { out.append({K::Row, label, value}); };
    auto divider = [&] { out.append({K::Divider, {}, {}}); };

    heading(t.reviewSectionTransport());
    row(t.transport(), c.transport == ModbusTransport::tcp ? t.tcp() : t.rtu());
    if (c.transport == ModbusTransport::rtu) {
        row(t.baudRate(), QString::number(bitsPerSecond(c.baudRate)));
        row(t.parity(), valueName(c.parity));
        row(t.stopBits(), c.stopBits == ModbusStopBits::one ? QStringLiteral("1") : QStringLiteral("2"));
    } else {
        // An empty address still gets its row, with a placeholder text, so the user sees what is
        // missing.
        row(t.ip(), c.ip.isEmpty() ? t.reviewValueNone() : c.ip);
        row(t.tcpPort(), QString::number(c.tcpPort));
    }
    row(t.unitId(), QString::number(c.unitId));

    divider();
    heading(t.reviewSectionMeter());
    row(t.registerRange(),
        c.registerRange == ModbusRegisterRange::holding ? t.registerRangeHolding() : t.registerRangeInput());
    row(t.meterLayout(), c.meterMode == MeterRegisterMode::summed ? t.meterLayoutSummed() : t.meterLayoutSplit());
    if (c.meterMode == MeterRegisterMode::split) {
        row(t.phases(), joined(c.l1Register, c.l2Register, c.l3Register) + QStringLiteral(" (") +
                            dataTypeFullLabel(c.phaseRegisterType, c.phaseMagnitudeSign, c.phaseSwapWords) +
                            QStringLiteral(")"));
        // One scale register other than 0 is enough for the row: 0 / 0 / 0 is left out, while 50 /
        // 0 / 0 is shown in full so that each number keeps its phase position.
        if (c.l1ScaleRegister != 0 || c.l2ScaleRegister != 0 || c.l3ScaleRegister != 0)
            row(t.phaseScaleType(), joined(c.l1ScaleRegister, c.l2ScaleRegister, c.l3ScaleRegister) +
                                        QStringLiteral(" (") + scaleSourceLabel(c.phaseScaleRegisterType) +
                                        QStringLiteral(")"));
    } else {
        row(t.meterRegister(),
            withLabel(c.meterRegister, dataTypeFullLabel(c.meterRegisterType, c.meterMagnitudeSign, c.meterSwapWords)));
        row(t.meterSign(), c.meterSign == MeterSign::feedInNegative ? t.signFeedInNegative() : t.signFeedInPositive());
        // Register 0 counts as not set here and drops the row. The scale register below is listed
        // even when it is 0.
        if (c.separateFeedInRegister != 0)
            row(t.separateFeedInRegister(), QString::number(c.separateFeedInRegister));
        row(t.scaleRegister(), withLabel(c.scaleRegister, scaleSourceLabel(c.scaleRegisterType)));
    }

    // Battery register 0 drops the whole group together with its divider, so two dividers never
    // follow each other.
    if (c.batteryRegister != 0) {
        divider();
        heading(t.reviewSectionBattery());
        row(t.batteryRegister(), withLabel(c.batteryRegister, dataTypeFullLabel(c.batteryRegisterType,
                                                                                c.batteryMagnitudeSign,
                                                                                c.batterySwapWords)));
        row(t.batterySign(),
            c.batterySign == BatteryChargingSign::positive ? t.batterySignPositive() : t.batterySignNegative());
    }

    divider();
    heading(t.reviewSectionControl());
    row(t.powerTimeout(), QString::number(c.powerTimeoutSeconds) + QStringLiteral(" s"));
    row(t.controlTarget(), QString::number(c.controlTargetWatts) + QStringLiteral(" W"));
    // The hours are printed without padding: 7 and 21 give "7:00 – 21:00".
    if (c.intervalTargetEnabled)
        row(t.intervalTarget(), QStringLiteral("%1:00 \u2013 %2:00").arg(c.blockStartHour).arg(c.blockStopHour));
    return out;
}

// The value gets all the spare width (stretch 1 against 0), so long values wrap while the label
// keeps its own width. Values can be selected with the mouse for copying.
SummaryRow::SummaryRow(const QString &label, const QString &value, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    m_label = new QLabel(label, this);
    setTextRole(m_label, TextRole::Body);
    setMuted(m_label);
    m_value = new QLabel(value, this);
    setTextRole(m_value, TextRole::Body);
    setEmphasised(m_value);
    m_value->setWordWrap(true);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_label, 0, Qt::AlignTop);
    layout->addWidget(m_value, 1, Qt::AlignTop);
}

AdvancedReviewSummaryCard::AdvancedReviewSummaryCard(AdvancedModbusConfig config, QWidget *parent)
    : QWidget(parent), m_config(std::move(config))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The section calls buildChildren for its content, and the callback reads m_config at that
    // moment, so an expansion after a change shows the current description. The box needs its
    // layout before fill() runs, because fill() casts and uses it unchecked.
    m_section = new AdvancedSection({.title = texts().advancedModbus.reviewTitle(), .initiallyExpanded = true,
                                     .buildChildren = [this] {
                                         auto *box = new QWidget;
                                         m_box = box;
                                         new QVBoxLayout(box);
                                         fill(box);
                                         return QList<QWidget *>{box};
                                     }},
                                    this);
    layout->addWidget(m_section);
}

void AdvancedReviewSummaryCard::setConfig(const AdvancedModbusConfig &config)
{
    // The page passes the description on every redraw; stopping at an equal one keeps the labels,
    // and any text selected in them, in place.
    if (config == m_config)
        return;
    m_config = config;
    // Without a box there is nothing to redraw: the stored description is used when the section
    // builds its content again.
    if (m_box)
        fill(m_box);
}

// Rebuilds all lines from m_config; old rows are not reused. The box must carry the QVBoxLayout
// that buildChildren installs.
void AdvancedReviewSummaryCard::fill(QWidget *box)
{
    auto *column = static_cast<QVBoxLayout *>(box->layout());
    // takeAt() hands over only the layout item. The widget remains a child of the box and has to
    // be deleted separately, or old lines would stay behind the new ones.
    while (QLayoutItem *item = column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const SummaryLine &line : advancedReviewSummary(m_config)) {
        switch (line.kind) {
        case SummaryLine::Kind::Heading: {
            auto *h = new QLabel(line.label, box);
            setTextRole(h, TextRole::Label);
            setEmphasised(h);
            setTextTone(h, TextTone::Primary);
            h->setProperty("summaryLine", QVariant::fromValue(int(line.kind)));
            column->addWidget(h);
            break;
        }
        case SummaryLine::Kind::Row:
            column->addWidget(new SummaryRow(line.label, line.value, box));
            break;
        case SummaryLine::Kind::Divider: {
            auto *d = new QFrame(box);
            d->setProperty("divider", true);
            column->addWidget(d);
            break;
        }
        }
    }
}

// Reads the lines back from the widgets instead of computing them again, so the result is what is
// really on the card.
QList<SummaryLine> AdvancedReviewSummaryCard::shownLines() const
{
    QList<SummaryLine> out;
    if (!m_box)
        return out;
    auto *column = m_box->layout();
    for (int i = 0; i < column->count(); ++i) {
        QWidget *w = column->itemAt(i)->widget();
        if (auto *r = qobject_cast<SummaryRow *>(w))
            out.append({SummaryLine::Kind::Row, r->labelText()->text(), r->valueText()->text()});
        else if (auto *l = qobject_cast<QLabel *>(w))
            out.append({SummaryLine::Kind::Heading, l->text(), {}});
        else if (w)
            out.append({SummaryLine::Kind::Divider, {}, {}});
    }
    return out;
}

// ------------------------------------------------------------------ page

AdvancedReview::AdvancedReview(ProviderContainer &container, QWidget *parent)
    : AdvancedReview(container, provisionRunAccess(container), parent)
{
}

// Works on the run only through the given access functions. Those that are used here are checked
// before each call, so an access without some of them still gives a page.
AdvancedReview::AdvancedReview(ProviderContainer &container, ProvisionRunAccess run, QWidget *parent)
    : QWidget(parent), m_container(container), m_run(std::move(run))
{
    setObjectName(QStringLiteral("AdvancedReview"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    content->setProperty("page", true);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(16, 16, 16, 24);
    m_column->setSpacing(12);
    // The content gets its layout before it is handed to the scroll area, as QScrollArea requires;
    // the scroll area then owns it.
    scroll->setWidget(content);
    // The handle is kept as a member so that the watch lasts as long as the page.
    if (m_run.watch)
        m_runWatch = m_run.watch([this] { redraw(); });
    redraw();
}

// Creates the widgets once per description's appearance. The lead text, the button's visibility
// and its enabled state are left open here; redraw() sets them right after.
void AdvancedReview::build(const AdvancedModbusConfig &config)
{
    QWidget *content = m_column->parentWidget();
    const auto &t = texts().advancedModbus;
    m_title = new QLabel(t.reviewTitle(), content);
    setTextRole(m_title, TextRole::Title);
    setEmphasised(m_title);
    setMuted(m_title);
    m_column->addWidget(m_title);
    m_lead = new QLabel(content);
    m_lead->setWordWrap(true);
    setMuted(m_lead);
    m_column->addWidget(m_lead);
    m_summary = new AdvancedReviewSummaryCard(config, content);
    m_column->addWidget(m_summary);

    m_test = new QPushButton(texts().manualIp.connect(), content);
    setButtonVariant(m_test, ButtonVariant::Filled);
    m_test->setAccessibleName(texts().manualIp.connect());
    m_busy = new ButtonSpinner(m_test, 18);
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    m_column->addWidget(m_test);
    // The stretch keeps everything at the top; the result card is later inserted before it.
    m_column->addStretch(1);
}

// Brings the page in line with the run. It runs for each run change, including those the page
// causes itself, so it must be cheap and harmless to repeat: widgets are built only when absent,
// and the probe is followed anew only when its key differs.
void AdvancedReview::redraw()
{
    const std::optional<NewProvisionState> state = m_run.state ? m_run.state() : std::nullopt;
    m_config = advancedConfigOf(state);
    if (!m_config) {
        while (QLayoutItem *item = m_column->takeAt(0)) {
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        // deleteLater() leaves the widgets alive until the event loop runs, so the pointers are
        // cleared by hand. Otherwise a redraw before that would take the old summary for a live
        // one and skip build().
        m_title = nullptr;
        m_lead = nullptr;
        m_summary = nullptr;
        m_test = nullptr;
        m_busy = nullptr;
        m_result = nullptr;
        return;
    }
    if (!m_summary)
        build(*m_config);
    const auto &t = texts().advancedModbus;
    const bool tcp = m_config->transport == ModbusTransport::tcp;
    m_lead->setText(tcp ? t.reviewDescription() : t.reviewRtuNote());
    m_summary->setConfig(*m_config);
    m_test->setVisible(tcp);

    // The key uses the tested address, not the one now in the description, so editing the address
    // does not start following another device. Changed registers do alter the product and thus the
    // key. With RTU, or before a test, there is no key.
    std::optional<LivePowerKey> key;
    if (tcp && m_testedIp)
        key = LivePowerKey{*m_testedIp, m_config->toProbeProduct()};
    // Covers a first test, a changed key and a key that went away, as when the transport switches
    // to RTU. With an equal key the card and the subscription stay.
    if (key != m_followed) {
        if (m_result) {
            // Hidden at once, since the deletion waits for the event loop and both cards would
            // show until then.
            m_result->hide();
            m_result->deleteLater();
            m_result = nullptr;
        }
        m_probeListener.reset();
        m_entry.reset();
        // Set before follow(), which may record an outcome in the run at once. If that leads back
        // into redraw(), the key already matches and the probe is not followed a second time.
        m_followed = key;
        if (key) {
            follow(*key);
            m_result = new AdvancedReviewProbeResultCard(
                m_container, key->address, key->product, m_config->probeForced,
                [this](bool forced) {
                    if (m_run.setAdvancedProbeForced)
                        m_run.setAdvancedProbeForced(forced);
                },
                unaddressableMeterRegister(*m_config), m_column->parentWidget());
            // Goes directly below the button: title, lead, summary and button sit at 0 to 3, so
            // the card lands at 4 and pushes the stretch down.
            m_column->insertWidget(m_column->indexOf(m_test) + 1, m_result);
        }
    }
    // The flag can change without a new key, for example when a new test clears it, so an existing
    // card is updated too.
    if (m_result)
        m_result->setForced(m_config->probeForced);
    refreshButton();
}

// Listens before reading the current value, so that a change between the two steps is not lost.
void AdvancedReview::follow(const LivePowerKey &key)
{
    m_probeListener = m_container.listen(
        livePowerProvider(key), [this](const AsyncValue<double> *previous, const AsyncValue<double> &next) {
            try {
                onProbeResult(previous, next);
            } catch (...) {
                // A failed run operation leaves the page as it is.
            }
        });
    m_entry = m_container.read(livePowerProvider(key));
    // An entry that settled while it was being created (a read refused before it went
    // out) published before the listener was there: take its outcome now.
    if (!m_entry->isLoading())
        onProbeResult(nullptr, *m_entry);
}

// Keeps the entry for the button and writes the outcome to the run once it has settled. While
// loading, the run's verified flag is left alone; testConnection() has already cleared it.
void AdvancedReview::onProbeResult(const AsyncValue<double> *, const AsyncValue<double> &next)
{
    m_entry = next;
    // A reading that is not a number is no answer: it never verifies the probe. The
    // user's "continue anyway" stays as it is: a new test cleared it already, and a later
    // reading of the same test does not take the user's choice back.
    if (!next.isLoading() && m_run.setAdvancedProbeVerified)
        m_run.setAdvancedProbeVerified(probeOutcomeOf(next) == ProbeOutcome::Responding);
    refreshButton();
}

// Derives the button's state from the members alone, so it can be called after any change to the
// entry, the description or the tested address.
void AdvancedReview::refreshButton()
{
    if (!m_test || !m_config)
        return;
    // An entry counts as loading only after a test from this page; before that the button offers
    // to connect.
    const bool loading = m_testedIp && m_entry && m_entry->isLoading();
    const auto &t = texts().manualIp;
    m_test->setText(loading ? t.connecting() : t.connect());
    // Built anew each time so that the icon follows the current theme's colour.
    if (!loading)
        m_test->setIcon(materialIcon(QStringLiteral("lan"), currentTheme().colorScheme.onPrimary, 18));
    m_busy->setBusy(loading);
    // Disabled during a read, so clicks cannot start a second test over a running one.
    m_test->setEnabled(!loading && !m_config->ip.isEmpty());
}

// Shows the test first, then clears the old outcome, then starts the read. The listener is thus in
// place before the new result can arrive.
void AdvancedReview::testConnection()
{
    if (!m_config || m_config->ip.isEmpty())
        return;
    // The typing ends: a text field gives up the focus. A keyboard user on the button
    // keeps it (it rests on the page while the button is disabled, and comes back).
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        field->clearFocus();
    // A copy, because the redraws caused below replace m_config; the read must use the description
    // the test began with.
    const AdvancedModbusConfig config = *m_config;
    m_testedIp = config.ip;
    redraw();
    QPointer<AdvancedReview> self(this);
    if (m_summary && m_summary->section()->isExpanded())
        m_summary->section()->setExpanded(false);
    // Must come after redraw(), whose follow() may just have recorded an earlier settled reading
    // as verified, and before retest(), so that it cannot wipe the new result.
    if (m_run.markAdvancedProbeUnverified)
        m_run.markAdvancedProbeUnverified();
    // Changing the run can have effects outside this page, including its deletion, so no member is
    // touched until the page is known to exist.
    if (!self)
        return;
    try {
        // For TCP this is the key redraw() has just followed, so the outcome arrives through that
        // listener and the returned task is not awaited.
        LivePowerNotifier *notifier = m_container.notifier(livePowerProvider(LivePowerKey{config.ip, config.toProbeProduct()}));
        auto task = notifier->retest();
        Q_UNUSED(task);
    } catch (...) {
        // The live power entry reports its own failures.
    }
}

} // namespace ondrel
