#pragma once
// The wizard page of the hand-over from the device's hotspot to the home network: a
// title, four task rows with their progress, and a footer that depends on the stage
// (nothing while it runs; Continue in Ethernet mode; the address field, "Retry search"
// and "Connect" when the device was not found; Retry after a failed push; "Back to
// home" on both failure views).
//
//   auto *page = new ApNetworkHandover(container, [&router] { router.pop(); });
//
// The sequence starts after the first frame; the flow lives in apHandoverProvider and
// goes with this page.
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/ap_handover/ap_handover_notifier.h"

#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ondrel {

class IpAddressField;
class TextController;

/// One task row: a status mark of 22 pixels, 12 pixels of space and the task's text.
class HandoverTaskRow : public QWidget {
    Q_OBJECT
public:
    HandoverTaskRow(const QString &text, QWidget *parent = nullptr);
    void setStatus(TaskStatus status);
    TaskStatus status() const { return m_status; }
    QLabel *textLabel() const { return m_text; }

private:
    TaskStatus m_status = TaskStatus::pending;
    QWidget *m_mark = nullptr;
    QLabel *m_text = nullptr;
};

class ApNetworkHandover : public QWidget {
    Q_OBJECT
public:
    /// `closeWizard` closes the whole wizard page without a result ("Back to home").
    ApNetworkHandover(ProviderContainer &container, std::function<void()> closeWizard, QWidget *parent = nullptr);
    ~ApNetworkHandover() override;

    ApHandoverState state() const { return m_watch.value(); }
    ApHandoverNotifier *notifier() const;
    QLabel *title() const { return m_title; }
    HandoverTaskRow *taskRow(int i) const { return m_rows.at(size_t(i)); }
    /// The footer of the stage shown (its controls are found by object name).
    QWidget *footer() const { return m_footer; }
    IpAddressField *ipField() const { return m_ipField; }
    TextController *ipController() const { return m_ipText; }

private:
    void redraw();
    QWidget *buildFooter(HandoverStage stage);
    void backToHome();

    ProviderContainer &m_container;
    std::function<void()> m_closeWizard;
    Watch<ApHandoverState> m_watch;
    TextController *m_ipText = nullptr;
    QVBoxLayout *m_column = nullptr;
    QLabel *m_title = nullptr;
    std::array<HandoverTaskRow *, kHandoverTaskCount> m_rows{};
    QWidget *m_footer = nullptr;
    IpAddressField *m_ipField = nullptr;
    std::optional<HandoverStage> m_footerStage;
};

} // namespace ondrel
