#pragma once
// The result of a periphery connection test: the live power row, the success or failure
// text and, after a failure, the "continue anyway" box. The card's colour follows the
// live power entry: neutral while reading, the error colour after a failure, the primary
// colour with a reading.
//
//   auto *card = new ProbeResultCard(container, {.address = ip, .product = product,
//                                    .productName = product.name(), .forced = probe.forced,
//                                    .onForcedChanged = [run](bool on) { run->setManualIpForced(on); }});
//   card->setForced(probe.forced);   // on every redraw of the owner
//
// A reading that is not a finite number (NaN, infinite) counts as a failure: the live
// power row already says "Couldn't read live power", so the card never calls such a
// device responding. A product whose live power register lies beyond the 16-bit Modbus
// addresses is never read; its failure names the register instead of the device.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace ondrel {

class LivePowerReadout;

/// What a probe result card shows for a live power entry.
enum class ProbeOutcome { Testing, Responding, Failed };
/// The content: a failure first (an error, or a reading that is not a finite number),
/// then a reading; nothing yet while loading without either.
ProbeOutcome probeOutcomeOf(const AsyncValue<double> &entry);
/// The text stored in the run's probe for an outcome that is no reading: the entry's
/// error message, or a note that the reading was not a finite number; empty otherwise.
QString probeFailureText(const AsyncValue<double> &entry);

struct ProbeResultCardSpec {
    QString address{};
    Product product{};
    /// Named in "… is responding at this address." (plain text).
    QString productName{};
    bool forced = false;
    std::function<void(bool)> onForcedChanged{};
    /// The register a failure names as beyond the Modbus addresses, when the owner knows
    /// it better than the product can hold it; none: the product's own live power register.
    std::optional<qint64> unaddressableRegister{};
};

class ProbeResultCard : public QFrame {
    Q_OBJECT
public:
    ProbeResultCard(ProviderContainer &container, ProbeResultCardSpec spec, QWidget *parent = nullptr);
    /// The Modbus review page's form: address, product, forced mark and the description's
    /// own register when no Modbus request can name it, given one by one.
    ProbeResultCard(ProviderContainer &container, QString address, Product product, bool forced,
                    std::function<void(bool)> onForcedChanged, std::optional<qint64> unaddressableRegister,
                    QWidget *parent = nullptr);
    void setForced(bool forced);

    ProbeOutcome outcome() const { return m_outcome; }
    ContainerTone tone() const { return m_tone; }
    LivePowerReadout *readout() const { return m_readout; }
    QLabel *detail() const { return m_detail; }
    QCheckBox *forceBox() const { return m_force; }

private:
    void refresh();

    Watch<AsyncValue<double>> m_watch;
    QString m_productName;
    /// The product's live power register that a Modbus request cannot name, if any.
    std::optional<qint64> m_unaddressable;
    LivePowerReadout *m_readout = nullptr;
    QLabel *m_detail = nullptr;
    QWidget *m_forceRow = nullptr;
    QCheckBox *m_force = nullptr;
    QLabel *m_forceWarning = nullptr;
    std::function<void(bool)> m_onForcedChanged;
    ProbeOutcome m_outcome = ProbeOutcome::Testing;
    ContainerTone m_tone = ContainerTone::Neutral;
};

} // namespace ondrel
