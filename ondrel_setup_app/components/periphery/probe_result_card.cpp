/*
 * Turns the live power entry of one address and product into an outcome, a colour and a text, and
 * redraws the card whenever that entry changes. The constructor builds the widgets once, then
 * starts the watch; from there refresh() reads the entry, stores outcome and tone, and shows or
 * hides the detail text and the force row. The tick travels the other way: a toggle goes to the
 * owner's callback, while setForced() brings the owner's state back without calling it.
 */
#include "ondrel_setup_app/components/periphery/probe_result_card.h"

#include "ondrel_setup_app/components/periphery/live_power_readout.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

namespace ondrel {

namespace {
/// The name the Modbus review page tests its hand-entered description under.
const QString kAdjustableModbus = QStringLiteral("Adjustable Modbus");
} // namespace

ProbeOutcome probeOutcomeOf(const AsyncValue<double> &entry)
{
    // Asked before the value, so an entry that carries both an error and a reading counts as
    // failed.
    if (entry.hasError())
        return ProbeOutcome::Failed;
    if (entry.hasValue())
        return std::isfinite(entry.value()) ? ProbeOutcome::Responding : ProbeOutcome::Failed;
    return ProbeOutcome::Testing;
}

QString probeFailureText(const AsyncValue<double> &entry)
{
    if (entry.hasError())
        return entry.error().message;
    if (entry.hasValue() && !std::isfinite(entry.value()))
        return QStringLiteral("live power is not a finite number: %1").arg(entry.value());
    // Empty also while nothing has been read yet, so an empty text alone does not mean the device
    // responded.
    return {};
}

ProbeResultCard::ProbeResultCard(ProviderContainer &container, QString address, Product product, bool forced,
                                 std::function<void(bool)> onForcedChanged, std::optional<qint64> unaddressableRegister,
                                 QWidget *parent)
    : ProbeResultCard(container,
                      {.address = std::move(address), .product = std::move(product), .productName = kAdjustableModbus,
                       .forced = forced, .onForcedChanged = std::move(onForcedChanged),
                       .unaddressableRegister = unaddressableRegister},
                      parent)
{
}

// The owner's register wins over the one worked out from the product. Both are read here, while
// spec still holds its product; the watch at the end of the body moves it away.
ProbeResultCard::ProbeResultCard(ProviderContainer &container, ProbeResultCardSpec spec, QWidget *parent)
    : QFrame(parent), m_productName(spec.productName), m_unaddressable(spec.unaddressableRegister ? spec.unaddressableRegister
                                                  : unaddressableLivePowerRegister(spec.product)),
      m_onForcedChanged(std::move(spec.onForcedChanged))
{
    setObjectName(QStringLiteral("ProbeResultCard"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    m_readout = new LivePowerReadout(container, spec.address, spec.product, this);
    column->addWidget(m_readout);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    column->addWidget(m_detail);

    const auto &t = texts().manualIp;
    m_forceRow = new QWidget(this);
    auto *forceLayout = new QGridLayout(m_forceRow);
    forceLayout->setContentsMargins(0, 0, 0, 0);
    forceLayout->setHorizontalSpacing(8);
    m_force = new QCheckBox(t.force(), m_forceRow);
    // Set before toggled is connected, so the starting state is not reported to the owner as a
    // change.
    m_force->setChecked(spec.forced);
    m_force->setAccessibleName(t.force());
    m_force->setAccessibleDescription(t.forceWarning());
    setContainerTone(m_force, ContainerTone::Error);
    m_forceWarning = new QLabel(t.forceWarning(), m_forceRow);
    m_forceWarning->setWordWrap(true);
    setTextRole(m_forceWarning, TextRole::BodySmall);
    setContainerTone(m_forceWarning, ContainerTone::Error);
    // The warning lines up with the box's text, under its title.
    const int indent = m_force->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_force) +
                       m_force->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_force);
    // With a 16 pixel indicator and a label spacing of 6, the warning starts 22 pixels in.
    m_forceWarning->setContentsMargins(indent, 0, 0, 0);
    forceLayout->addWidget(m_force, 0, 0);
    forceLayout->addWidget(m_forceWarning, 1, 0);
    column->addWidget(m_forceRow);
    connect(m_force, &QCheckBox::toggled, this, [this](bool on) {
        try {
            if (m_onForcedChanged)
                m_onForcedChanged(on);
        } catch (...) {
            // A failed run operation leaves the card as it is.
        }
    });

    // Comes last: refresh() uses the labels and the force row, and the readout above needed the
    // address and product that are moved out here.
    m_watch = container.watch(livePowerProvider(LivePowerKey{std::move(spec.address), std::move(spec.product)}),
                              [this] { refresh(); });
    refresh();
}

void ProbeResultCard::setForced(bool forced)
{
    if (m_force->isChecked() == forced)
        return;
    // Without the blocker, toggled would send the owner's own state back to it through
    // m_onForcedChanged.
    const QSignalBlocker quiet(m_force);
    m_force->setChecked(forced);
}

void ProbeResultCard::refresh()
{
    const AsyncValue<double> entry = m_watch.value();
    // Outcome and tone can differ: an entry that is loading again but still has its error gives
    // Failed with a Neutral tone, so the failure text and the box stay while the card's colour
    // turns neutral.
    m_outcome = probeOutcomeOf(entry);
    // The colour tells loading first; the content tells a failure first.
    m_tone = entry.isLoading()                    ? ContainerTone::Neutral
             : m_outcome == ProbeOutcome::Failed ? ContainerTone::Error
                                                  : ContainerTone::Primary;
    setContainerTone(this, m_tone);
    const auto &t = texts().manualIp;
    switch (m_outcome) {
    case ProbeOutcome::Testing:
        m_detail->hide();
        m_forceRow->hide();
        break;
    case ProbeOutcome::Failed:
        // A register that no Modbus request can name was never asked for: say so instead
        // of blaming the device.
        m_detail->setText(m_unaddressable ? t.registerUnaddressable(QString::number(*m_unaddressable))
                                          : t.failureDetail(m_productName));
        setContainerTone(m_detail, ContainerTone::Error);
        m_detail->show();
        m_forceRow->show();
        break;
    case ProbeOutcome::Responding:
        m_detail->setText(t.successDetail(m_productName));
        setContainerTone(m_detail, ContainerTone::Primary);
        m_detail->show();
        // Hiding the row leaves the tick as it was, so it shows again if a later entry fails.
        m_forceRow->hide();
        break;
    }
}

} // namespace ondrel
