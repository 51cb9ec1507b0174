#pragma once
// The page of one provisioning run ("/new-provision-screen"): starts the run, shows the
// page of the run's current step above its label, the step indicator and Back and
// Next/Finish. The pages own no navigation: Next and Back go through the run's notifier.
//
//   WizardPages pages;
//   pages.set(ProvisionStep::languageSelection, [](WizardPageContext &c) { return new LanguagePage(c.container); });
//   auto *page = new NewProvisionStepper(container, router, device, pages);
//
// A step without a page in `pages` shows a short "not available" view. Leaving by any
// way other than Back (Escape, Alt+Left, the title bar's arrow, breadcrumbs, side menu)
// first closes an open manufacturer search, else asks whether to discard the run.
//
// The focus goes into a step's page on its chosen option (a choice row, a selected card),
// or on its first control when none is chosen: as the wizard opens, when the user went on
// from inside the page, and after Next or Back into a step that holds a choice of the run
// (language, mode, compatibility mode, manufacturer, product, network, cloud) or from a
// button no longer there to press on the new step (the first step's Back, the Next of a
// step with nothing chosen). On the other steps a Next or Back still there keeps it.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/question/confirm_overlay.h"
#include "ondrel_setup_app/components/routing/page_stack.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"
#include "ondrel_setup_app/providers/new_provision/provision_steps.h"

#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace ondrel {

class AppBar;
class ButtonSpinner;
class NewProvisionStepper;

/// What a wizard page is built with.
struct WizardPageContext {
    ProviderContainer &container;
    Router &router;
    NewProvisionStepper &host;
};

/// The page builders per step; a step without one shows the "not available" view.
class WizardPages {
public:
    using Builder = std::function<QWidget *(WizardPageContext &context)>;
    void set(ProvisionStep step, Builder builder) { m_builders.insert(int(step), std::move(builder)); }
    bool has(ProvisionStep step) const { return m_builders.contains(int(step)); }
    QWidget *build(ProvisionStep step, WizardPageContext &context) const;

private:
    QHash<int, Builder> m_builders;
};

/// The label under the page of a step.
QString stepLabel(ProvisionStep step);

/// The node of the step indicator that counts as reached: depth - 1, one less while the
/// page's input is invalid, clamped to -1 .. count - 1.
int currentStepNode(int depth, bool canAdvance, int count);

/// Round nodes joined by lines; nodes up to the current one are highlighted. A move of
/// the current node slides the highlight along the line over 150 ms.
class StepIndicator : public QWidget {
    Q_OBJECT
public:
    explicit StepIndicator(QWidget *parent = nullptr);
    void setSteps(int count, int current);
    int count() const { return m_count; }
    int current() const { return m_current; }
    /// Where the highlight is drawn now: equals current() once a move has finished.
    double shownPosition() const { return m_shown; }
    bool isAnimating() const { return m_anim.state() == QAbstractAnimation::Running; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_count = 0;
    int m_current = -1;
    double m_shown = -1;
    QVariantAnimation m_anim;
};

class NewProvisionStepper : public QWidget, public LeaveGuardedPage, public FocusChoosingPage {
    Q_OBJECT
public:
    NewProvisionStepper(ProviderContainer &container, Router &router, const DevDevice &device,
                        WizardPages pages = {}, QWidget *parent = nullptr);
    ~NewProvisionStepper() override;

    /// The text of the manufacturer search (the vendor page filters by it).
    QString vendorQuery() const { return m_vendorQuery; }
    bool searchOpen() const { return m_searchOpen; }
    /// Back navigation other than the Back button.
    bool interceptLeave(std::function<void()> leave) override;
    /// The option chosen on the step's page, else its first control; null before the
    /// step's page is there.
    QWidget *openingFocus() const override;

    AppBar *appBar() const { return m_appBar; }
    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    StepIndicator *indicator() const { return m_indicator; }
    QLabel *stepLabelWidget() const { return m_label; }
    /// The page currently shown (nullptr outside the wizard view).
    QWidget *pageWidget() const { return m_page; }
    /// The "Discard setup?" question while it is open.
    ConfirmOverlay *abortDialog() const { return m_abortDialog; }
    QLineEdit *searchField() const { return m_searchField; }

signals:
    void vendorQueryChanged(const QString &query);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class View { None, Unsupported, NotSupported, Starting, Wizard };
    NewProvisionNotifier *run() const;
    void redraw();
    void showView(View view);
    void syncAppBar();
    void openSearch();
    void closeVendorSearch();
    void onBackPressed();
    void onNextPressed();
    QCoro::Task<> advance();
    void confirmAbort(std::function<void()> leave);
    void leaveRun(bool apMode);

    ProviderContainer &m_container;
    Router &m_router;
    DevDevice m_device;
    std::optional<DeviceType> m_deviceType;
    WizardPages m_pages;
    Watch<NewProvisionState> m_watch;
    NewProvisionState m_state;
    View m_view = View::None;

    bool m_searchOpen = false;
    bool m_waiting = false;
    QString m_vendorQuery;

    AppBar *m_appBar = nullptr;
    QToolButton *m_searchAction = nullptr;
    QLineEdit *m_searchField = nullptr;
    QStackedWidget *m_views = nullptr;
    QWidget *m_wizard = nullptr;
    QStackedWidget *m_pageHolder = nullptr;
    QPointer<QWidget> m_page;
    std::optional<ProvisionStep> m_pageStep;
    int m_pageDepth = 0;
    QLabel *m_label = nullptr;
    StepIndicator *m_indicator = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPointer<ButtonSpinner> m_busy; ///< on Next while it waits for the manual's pre-scan
    QPointer<ConfirmOverlay> m_abortDialog;
};

} // namespace ondrel
