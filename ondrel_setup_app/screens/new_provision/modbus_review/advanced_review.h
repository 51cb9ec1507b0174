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
#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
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

/// The meter register of a description when the test cannot read it as the device will
/// (its registers leave the 16-bit Modbus addresses 0..65535); none when it can.
std::optional<qint64> unaddressableMeterRegister(const AdvancedModbusConfig &config);

/// The result card of the connection test (shared with the periphery address page).
using AdvancedReviewProbeResultCard = ProbeResultCard;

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
    QPointer<ButtonSpinner> m_busy;
    QPointer<AdvancedReviewProbeResultCard> m_result;
};

} // namespace ondrel
