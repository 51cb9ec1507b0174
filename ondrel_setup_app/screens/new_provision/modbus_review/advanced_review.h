#pragma once
// The review page of the hand-entered Modbus description: a summary card and, for Modbus
// TCP, a connection test that reads the described meter register once through the live
// power service and records the outcome in the run.
//
//   auto *page = new AdvancedReview(container);   // framed by the wizard's host page
//
// A reading marks the run's probe verified; a failure, or a reading that is not a finite
// number, marks it unverified and offers "continue anyway" (the forced probe). The tested
// address lives with the page: a page shown again starts untested.
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/providers/periphery/live_power_provider.h"
#include "ondrel_setup_app/screens/new_provision/provision_run_access.h"

#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

class QVBoxLayout;

namespace ondrel {

class AdvancedSection;
class LivePowerReadout;

/// One line of the summary: a group heading, a label/value row or a divider.
struct SummaryLine {
    enum class Kind { Heading, Row, Divider };
    Kind kind = Kind::Row;
    QString label{};
    QString value{};
    bool operator==(const SummaryLine &) const = default;
};

/// The summary of a description, in the order the card shows it.
QList<SummaryLine> advancedReviewSummary(const AdvancedModbusConfig &config);

/// A label at the start and its value at the end (wrapping), both aligned at the top.
class SummaryRow : public QWidget {
    Q_OBJECT
public:
    SummaryRow(const QString &label, const QString &value, QWidget *parent = nullptr);
    QLabel *labelText() const { return m_label; }
    QLabel *valueText() const { return m_value; }

private:
    QLabel *m_label = nullptr;
    QLabel *m_value = nullptr;
};

/// The collapsible summary card; starts expanded.
class AdvancedReviewSummaryCard : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedReviewSummaryCard(AdvancedModbusConfig config, QWidget *parent = nullptr);
    void setConfig(const AdvancedModbusConfig &config);
    AdvancedSection *section() const { return m_section; }
    /// The summary lines shown now (none while collapsed).
    QList<SummaryLine> shownLines() const;

private:
    void fill(QWidget *box);

    AdvancedModbusConfig m_config;
    AdvancedSection *m_section = nullptr;
    QPointer<QWidget> m_box;
};

/// What a probe result card shows for a live power entry.
enum class ProbeOutcome { Testing, Responding, Failed };
/// The content: a failure first (an error, or a reading that is not a finite number),
/// then a reading; nothing yet while loading without either.
ProbeOutcome probeOutcomeOf(const AsyncValue<double> &entry);

/// The result of a connection test: the live power row, the success or failure text and,
/// after a failure, the "continue anyway" box.
class AdvancedReviewProbeResultCard : public QFrame {
    Q_OBJECT
public:
    AdvancedReviewProbeResultCard(ProviderContainer &container, QString address, Product product, bool forced,
                                  std::function<void(bool)> onForcedChanged, QWidget *parent = nullptr);
    void setForced(bool forced);

    ProbeOutcome outcome() const { return m_outcome; }
    ContainerTone tone() const { return m_tone; }
    LivePowerReadout *readout() const { return m_readout; }
    QLabel *detail() const { return m_detail; }
    QCheckBox *forceBox() const { return m_force; }

private:
    void refresh();

    Watch<AsyncValue<double>> m_watch;
    LivePowerReadout *m_readout = nullptr;
    QLabel *m_detail = nullptr;
    QWidget *m_forceRow = nullptr;
    QCheckBox *m_force = nullptr;
    QLabel *m_forceWarning = nullptr;
    std::function<void(bool)> m_onForcedChanged;
    ProbeOutcome m_outcome = ProbeOutcome::Testing;
    ContainerTone m_tone = ContainerTone::Neutral;
};

class AdvancedReview : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedReview(ProviderContainer &container, QWidget *parent = nullptr);
    AdvancedReview(ProviderContainer &container, ProvisionRunAccess run, QWidget *parent = nullptr);

    QLabel *leadText() const { return m_lead; }
    AdvancedReviewSummaryCard *summaryCard() const { return m_summary; }
    QPushButton *testButton() const { return m_test; }
    AdvancedReviewProbeResultCard *resultCard() const { return m_result; }
    const std::optional<QString> &testedAddress() const { return m_testedIp; }
    bool hasContent() const { return !m_summary.isNull(); }

    /// Starts a connection test with the description last drawn (nothing without address).
    void testConnection();

private:
    void redraw();
    void build(const AdvancedModbusConfig &config);
    void follow(const LivePowerKey &key);
    void onProbeResult(const AsyncValue<double> *previous, const AsyncValue<double> &next);
    void refreshButton();

    ProviderContainer &m_container;
    ProvisionRunAccess m_run;
    std::shared_ptr<void> m_runWatch;
    std::optional<AdvancedModbusConfig> m_config;
    std::optional<QString> m_testedIp;
    std::optional<LivePowerKey> m_followed;
    Subscription m_probeListener;
    std::optional<AsyncValue<double>> m_entry;

    QVBoxLayout *m_column = nullptr;
    QPointer<QLabel> m_title;
    QPointer<QLabel> m_lead;
    QPointer<AdvancedReviewSummaryCard> m_summary;
    QPointer<QPushButton> m_test;
    QPointer<Spinner> m_spinner;
    QPointer<AdvancedReviewProbeResultCard> m_result;
};

} // namespace ondrel
