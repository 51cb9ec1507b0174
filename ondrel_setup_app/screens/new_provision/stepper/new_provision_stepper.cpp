/*
 * Frames the provisioning wizard: one page per step above a label, a row of nodes and the Back and
 * Next buttons. What is shown follows mainly from the provider's state: the buttons ask the
 * notifier to move, the watch calls redraw, and redraw picks the view, builds a page when the step
 * or depth changed and refreshes the rest. Pages come from the builders handed to the constructor.
 * Next can first wait for the documentation scan, and leaving early asks a question before the run
 * is reset. The manufacturer search sits in the title bar and is passed on as a signal.
 */
#include "ondrel_setup_app/screens/new_provision/stepper/new_provision_stepper.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_discovery/scanner/lan_utils.h"
#include "ondrel_setup_app/components/catalogue_card.h"
#include "ondrel_setup_app/components/radio_row.h"
#include "ondrel_setup_app/components/tab_stop/tab_order.h"
#include "ondrel_setup_app/components/unsupported_device_screen.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace ondrel {

namespace {

const QColor kHighlight(0xFF006699u);
constexpr int kNodeSize = 34;

// The store is taken by value so that the coroutine's frame keeps it alive until the write has
// ended. The caller drops the task, so a failure is logged here and does not hold up the wizard.
QCoro::Task<> markWizardVisited(std::shared_ptr<SettingsStore> store)
{
    try {
        co_await store->markProvisioningWizardVisited();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Could not store the wizard preference: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        AppLogger::warn(QStringLiteral("Could not store the wizard preference"));
    }
}

QCoro::Task<> unbindWifi()
{
    try {
        co_await unbindProcessFromWifi();
    } catch (...) {
        AppLogger::warn(QStringLiteral("Releasing the Wi-Fi binding failed"));
    }
}

/// The centred view of a device type without a wizard.
QWidget *notSupportedView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    const QColor muted = currentTheme().colorScheme.onSurfaceVariant;
    auto *icon = new QLabel(view);
    icon->setPixmap(materialPixmap(QStringLiteral("info_outlined"), muted, 72));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto *heading = new QLabel(texts().device.notSupported(), view);
    heading->setObjectName(QStringLiteral("notSupportedHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    setTextRole(heading, TextRole::Headline);
    column->addWidget(heading);
    auto *subtitle = new QLabel(texts().device.notSupportedSubtitle(), view);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    setMuted(subtitle);
    column->addWidget(subtitle);
    column->addStretch(1);
    return view;
}

/// The view of a step whose page is not part of this build.
QWidget *unavailablePage(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("wizardPageUnavailable"));
    auto *column = new QVBoxLayout(view);
    column->addStretch(1);
    auto *text = new QLabel(texts().stepper.pageUnavailable(), view);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setMuted(text);
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

/// Whether the page of `step` holds one choice of the run (an option among several, or
/// the cloud connection's switch): its chosen option takes the focus also after a Next or
/// Back that stays pressable, so that a keyboard user hears what is chosen before going
/// on with it.
bool isChoiceStep(ProvisionStep step)
{
    switch (step) {
    case ProvisionStep::languageSelection:
    case ProvisionStep::modeSelection:
    case ProvisionStep::compatibilityModeSelection:
    case ProvisionStep::vendorSelection:
    case ProvisionStep::peripherySelection:
    case ProvisionStep::networkSetup:
    case ProvisionStep::cloudSetup: return true;
    case ProvisionStep::apNetworkHandover:
    case ProvisionStep::vendorDocumentation:
    case ProvisionStep::manualIpConfiguration:
    case ProvisionStep::advancedPeripherySetup:
    case ProvisionStep::advancedReview:
    case ProvisionStep::upload: break;
    }
    return false;
}

} // namespace

// Gives null for a step without a builder or with an empty one, and passes on a null from the
// builder itself; redraw then puts the unavailable page in its place.
QWidget *WizardPages::build(ProvisionStep step, WizardPageContext &context) const
{
    const auto it = m_builders.constFind(int(step));
    if (it == m_builders.constEnd() || !*it)
        return nullptr;
    return (*it)(context);
}

// The steps grouped at the end have no label of their own and fall through to the shared one, so
// the text stays the same while the user moves between them.
QString stepLabel(ProvisionStep step)
{
    const auto &s = texts().stepper;
    switch (step) {
    case ProvisionStep::languageSelection:
        return s.language();
    case ProvisionStep::modeSelection:
        return s.mode();
    case ProvisionStep::compatibilityModeSelection:
        return s.compatibilityMode();
    case ProvisionStep::apNetworkHandover:
        return s.connecting();
    case ProvisionStep::vendorDocumentation:
        return s.documentation();
    case ProvisionStep::networkSetup:
        return s.network();
    case ProvisionStep::cloudSetup:
        return s.cloud();
    case ProvisionStep::upload:
        return s.upload();
    case ProvisionStep::vendorSelection:
    case ProvisionStep::peripherySelection:
    case ProvisionStep::manualIpConfiguration:
    case ProvisionStep::advancedPeripherySetup:
    case ProvisionStep::advancedReview:
        break;
    }
    return s.configure();
}

// The index of the last node to be ticked: the current page's node counts only once the page may
// be left. At depth 3 that is node 2 when Next is open and node 1 before; at depth 1 with Next
// closed it is -1, no node at all. The inner max keeps the upper bound at -1 for a count of 0, as
// std::clamp needs its bounds in order.
int currentStepNode(int depth, bool canAdvance, int count)
{
    const int node = depth - 1 - (canAdvance ? 0 : 1);
    return std::clamp(node, -1, std::max(count - 1, -1));
}

// ---------------------------------------------------------------- StepIndicator

StepIndicator::StepIndicator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stepIndicator"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_anim.setDuration(150);
    m_anim.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toDouble();
        update();
    });
}

void StepIndicator::setSteps(int count, int current)
{
    const int oldCount = m_count;
    m_count = std::max(count, 0);
    m_current = std::clamp(current, -1, std::max(m_count - 1, -1));
    setAccessibleName(QStringLiteral("%1 / %2").arg(m_current + 1).arg(m_count));
    // redraw calls this after each state change, possibly with the same numbers; an animation
    // already heading for this node goes on undisturbed instead of starting again.
    if (m_anim.state() == QAbstractAnimation::Running && m_anim.endValue().toDouble() == m_current)
        return;
    m_anim.stop();
    // A new count redraws every node at once; so does a hidden indicator.
    if (oldCount != m_count || !isVisible() || m_shown == m_current) {
        m_shown = m_current;
        update();
        return;
    }
    // Starting from the place shown now, not from the old node, keeps the highlight from jumping
    // when the target changes in mid-run.
    m_anim.setStartValue(m_shown);
    m_anim.setEndValue(double(m_current));
    m_anim.start();
}

QSize StepIndicator::sizeHint() const { return {m_count * kNodeSize + (m_count - 1) * 24, kNodeSize + 4}; }
QSize StepIndicator::minimumSizeHint() const { return {m_count * 12, kNodeSize + 4}; }

void StepIndicator::paintEvent(QPaintEvent *)
{
    if (m_count <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor neutral = currentTheme().colorScheme.outlineVariant;
    // Nodes shrink on narrow widths so that every node keeps a line to the next.
    const double size = std::min<double>(kNodeSize, width() / (m_count * 1.6));
    // For 5 nodes at a width of 300, 300 / 8 = 37.5 is capped at 34 and the gap is (300 - 2 - 170)
    // / 4 = 32. At a width of 200 the nodes shrink to 25 and the gap to 18.25. The 2 is the margin
    // of one pixel at each end.
    const double gap = m_count > 1 ? (width() - 2.0 - m_count * size) / (m_count - 1) : 0;
    const double y = height() / 2.0;
    // m_shown runs between the nodes while the highlight moves: a node fills as the
    // highlight reaches it, a line fills from its left end.
    const auto blend = [](const QColor &a, const QColor &b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                                float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    for (int i = 0; i < m_count; ++i) {
        const double x = 1.0 + i * (size + gap);
        // With m_shown at 1.5, nodes 0 and 1 are full, node 2 is half blended and the line from
        // node 1 to node 2 is half drawn; at -1 every node is neutral.
        const double reached = std::clamp(m_shown - i + 1, 0.0, 1.0);
        const QRectF node(x, y - size / 2, size, size);
        p.setPen(Qt::NoPen);
        p.setBrush(blend(neutral, kHighlight, reached));
        p.drawEllipse(node);
        if (reached > 0) {
            QColor white(Qt::white);
            white.setAlphaF(float(reached));
            QPen tick(white, std::max(1.5, size / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            p.setBrush(Qt::NoBrush);
            const QPointF c = node.center();
            const double r = size / 4;
            p.drawPolyline(QList<QPointF>{c + QPointF(-r, 0), c + QPointF(-r / 3, r * 0.7), c + QPointF(r, -r * 0.6)});
        }
        if (i + 1 < m_count) {
            const QPointF from(x + size + 2, y), to(x + size + gap - 2, y);
            const double filled = std::clamp(m_shown - i, 0.0, 1.0);
            p.setPen(QPen(neutral, 2));
            p.drawLine(from, to);
            if (filled > 0) {
                p.setPen(QPen(kHighlight, 2));
                p.drawLine(from, from + (to - from) * filled);
            }
        }
    }
}

// ---------------------------------------------------------------- NewProvisionStepper

NewProvisionStepper::NewProvisionStepper(ProviderContainer &container, Router &router, const DevDevice &device,
                                         WizardPages pages, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router), m_device(device), m_deviceType(device.deviceType()),
      m_pages(std::move(pages))
{
    setObjectName(QStringLiteral("NewProvisionStepper"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_appBar = new AppBar(texts().scanner.setupTitle(), this);
    column->addWidget(m_appBar);
    m_searchField = new QLineEdit(m_appBar);
    m_searchField->setObjectName(QStringLiteral("vendorSearchField"));
    m_searchField->setFrame(false);
    m_searchField->setPlaceholderText(texts().periphery.searchManufacturer());
    m_searchField->setAccessibleName(texts().periphery.searchManufacturer());
    m_searchField->setInputMethodHints(Qt::ImhNoPredictiveText);
    if (auto *row = qobject_cast<QBoxLayout *>(m_appBar->layout())) {
        auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("AppBarTitle"));
        row->insertWidget(title ? row->indexOf(title) + 1 : row->count(), m_searchField, 1);
    }
    m_searchField->hide();
    // Text changes while the search is closed are ignored, so the clearing in closeVendorSearch
    // does not come back through here as a query.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_searchOpen || text == m_vendorQuery)
            return;
        m_vendorQuery = text;
        emit vendorQueryChanged(m_vendorQuery);
    });
    m_searchAction = m_appBar->addAction(QStringLiteral("search"), [this] {
        if (m_searchOpen)
            closeVendorSearch();
        else
            openSearch();
    }, texts().periphery.searchManufacturer());
    m_searchAction->setObjectName(QStringLiteral("vendorSearchAction"));
    m_searchAction->hide();

    m_views = new QStackedWidget(this);
    column->addWidget(m_views, 1);

    m_wizard = new QWidget(m_views);
    auto *wizardColumn = new QVBoxLayout(m_wizard);
    wizardColumn->setContentsMargins(0, 0, 0, 12);
    wizardColumn->setSpacing(0);
    m_pageHolder = new QStackedWidget(m_wizard);
    wizardColumn->addWidget(m_pageHolder, 1);
    m_label = new QLabel(m_wizard);
    m_label->setObjectName(QStringLiteral("stepLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    setTextRole(m_label, TextRole::Title);
    wizardColumn->addSpacing(8);
    wizardColumn->addWidget(m_label);
    wizardColumn->addSpacing(4);
    m_indicator = new StepIndicator(m_wizard);
    auto *indicatorRow = new QHBoxLayout;
    indicatorRow->setContentsMargins(16, 0, 16, 0);
    indicatorRow->addWidget(m_indicator);
    wizardColumn->addLayout(indicatorRow);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 0);
    m_back = new QPushButton(materialIcon(QStringLiteral("arrow_back"), currentTheme().colorScheme.primary),
                             texts().stepper.back(), m_wizard);
    m_back->setObjectName(QStringLiteral("stepperBack"));
    m_back->setAccessibleName(texts().stepper.back());
    setButtonVariant(m_back, ButtonVariant::Text);
    buttons->addWidget(m_back);
    buttons->addStretch(1);
    m_next = new QPushButton(m_wizard);
    m_next->setObjectName(QStringLiteral("stepperNext"));
    m_next->setLayoutDirection(Qt::RightToLeft); // icon after the label
    setButtonVariant(m_next, ButtonVariant::Filled);
    m_busy = new ButtonSpinner(m_next, 16); // in the arrow's place, after the label
    buttons->addWidget(m_next);
    wizardColumn->addLayout(buttons);
    m_views->addWidget(m_wizard);
    setTabOrder(m_back, m_next);

    connect(m_back, &QPushButton::clicked, this, [this] { onBackPressed(); });
    connect(m_next, &QPushButton::clicked, this, [this] { onNextPressed(); });
    // An unknown device type also compares unequal to wifimeter, so its visit is stored too. The
    // try covers getting the store; failures of the write are caught inside the coroutine.
    if (m_deviceType != DeviceType::wifimeter) {
        try {
            if (auto store = m_container.read(settingsStoreProvider))
                (void)markWizardVisited(std::move(store));
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Settings unavailable: %1").arg(QString::fromUtf8(e.what())));
        }
    }
    // The watch comes before the deferred start, so that the state change made by startProvision
    // reaches redraw.
    m_watch = m_container.watch(newProvisionProvider, [this] { redraw(); });
    if (m_deviceType) {
        // After construction, never during it.
        QTimer::singleShot(0, this, [this] {
            if (auto *r = run())
                r->startProvision(m_device, *m_deviceType);
        });
    }
    // Draws the state as it is before the deferred start; with no page yet, a type that can run
    // gets the empty Starting view.
    redraw();
}

NewProvisionStepper::~NewProvisionStepper() = default;

// The cast is right only while m_watch watches newProvisionProvider. Callers check the result for
// null before using it.
NewProvisionNotifier *NewProvisionStepper::run() const
{
    return static_cast<NewProvisionNotifier *>(m_watch.notifierBase());
}

void NewProvisionStepper::showView(View view)
{
    if (m_view == view)
        return;
    // Index 0 is the wizard, which is kept; the other views are made afresh at each change and
    // dropped here. deleteLater lets an old view finish an event it may still be handling.
    while (m_views->count() > 1) {
        QWidget *old = m_views->widget(1);
        m_views->removeWidget(old);
        old->deleteLater();
    }
    m_view = view;
    QWidget *shown = m_wizard;
    if (view == View::Unsupported)
        shown = new UnsupportedDeviceScreen(m_device, m_router.hooks().openExternal, m_views);
    else if (view == View::NotSupported)
        shown = notSupportedView(m_views);
    else if (view == View::Starting)
        shown = new QWidget(m_views);
    if (shown != m_wizard)
        m_views->addWidget(shown);
    m_views->setCurrentWidget(shown);
    if (view == View::Unsupported && m_appBar) {
        // The unsupported-device screen brings its own title bar (the shell gives it the
        // back arrow); this page's bar goes for good.
        delete m_appBar;
        // The search field was a child of the bar and is gone with it. The null tests in
        // syncAppBar, openSearch, closeVendorSearch and keyPressEvent rely on these resets.
        m_appBar = nullptr;
        m_searchAction = nullptr;
        m_searchField = nullptr;
    }
}

void NewProvisionStepper::redraw()
{
    try {
        // The handlers work on this copy until the next redraw. When the value cannot be read, the
        // last state and page stay as they are.
        m_state = m_watch.value();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Provisioning state unavailable: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (m_deviceType == DeviceType::actyrmelE) {
        showView(View::Unsupported);
        return;
    }
    const auto current = m_state.currentPage();
    if (!current) {
        // No run possible: an unknown type, or a type without a page sequence.
        const bool runnable = m_deviceType && firstProvisionStep(*m_deviceType).has_value();
        showView(runnable ? View::Starting : View::NotSupported);
        syncAppBar();
        return;
    }
    showView(View::Wizard);
    // The depth counts as well as the step: the same step met at another depth gets a new page. A
    // state change that touches neither keeps the page, and with it what was entered there.
    if (m_pageStep != current || m_pageDepth != m_state.depth() || !m_page) {
        // A keyboard user who went on from inside the page goes on in the new one; so does
        // one who went on with Next or Back when that button is no longer there to press
        // (disabled, it left the focus resting on this page), and one who comes with them
        // to a step that holds a choice (its chosen option, heard before a Return takes it).
        QWidget *focused = window()->focusWidget();
        // Taken before the old page leaves the holder, since removing it can move the focus and
        // hide where the user came from.
        const bool focusInPage = m_page && focused && m_page->isAncestorOf(focused);
        const bool fromButtons = focused && (focused == m_next || focused == m_back);
        if (m_page) {
            m_pageHolder->removeWidget(m_page);
            // A control on this page may have caused this redraw and still be on the call stack,
            // so the page is deleted only later.
            m_page->deleteLater();
        }
        WizardPageContext context{m_container, m_router, *this};
        // The context is a local of this call, so a builder must not keep a reference to the
        // context itself.
        QWidget *page = m_pages.build(*current, context);
        if (!page)
            page = unavailablePage(m_pageHolder);
        m_page = page;
        m_pageHolder->addWidget(page);
        m_pageHolder->setCurrentWidget(page);
        m_pageStep = current;
        m_pageDepth = m_state.depth();
        const bool choice = isChoiceStep(*current);
        // Once the page has laid itself out.
        QTimer::singleShot(0, this, [this, focusInPage, fromButtons, choice] {
            if (!m_page)
                return;
            QWidget *now = window()->focusWidget();
            const bool resting = now && (now == this || isAncestorOf(now)) &&
                                 (now->focusPolicy() & Qt::TabFocus) != Qt::TabFocus;
            const bool onButtons = now && (now == m_next || now == m_back);
            // Coming from inside the old page moves the focus. After Next on to a step without a
            // choice, a Next that is still enabled keeps it. After Next on to a choice step, or
            // when Next became disabled and the focus rests, the opening control takes it.
            if (!focusInPage && !(fromButtons && (resting || (choice && onButtons))))
                return;
            if (QWidget *control = openingFocus())
                control->setFocus(Qt::TabFocusReason);
        });
    }
    m_label->setText(stepLabel(*current));
    const int count = m_state.expectedStepCount();
    m_indicator->setSteps(count, currentStepNode(m_state.depth(), m_state.canAdvance(), count));
    m_back->setEnabled(m_state.depth() >= 2);
    const bool finish = !nextProvisionStep(m_state).has_value();
    const QString nextText = finish ? texts().stepper.finish() : texts().stepper.next();
    m_next->setText(nextText);
    m_next->setAccessibleName(nextText);
    m_busy->setBusy(m_waiting);
    if (!m_waiting)
        m_next->setIcon(materialIcon(QStringLiteral("arrow_forward"), currentTheme().colorScheme.onPrimary));
    m_next->setEnabled(m_state.canAdvance() && !m_waiting);
    syncAppBar();
}

// Goes through the tab stops in reading order and takes the first checked radio row or selected
// card. Without one it is the first stop, and for a page with no stops null, as value(0) on an
// empty list gives a null pointer.
QWidget *NewProvisionStepper::openingFocus() const
{
    if (m_view != View::Wizard || !m_page)
        return nullptr;
    const QList<QWidget *> stops = tabStopsInReadingOrder(m_page);
    for (QWidget *w : stops) {
        auto *row = qobject_cast<RadioRow *>(w);
        auto *card = qobject_cast<CatalogueCard *>(w);
        if ((row && row->isChecked()) || (card && card->isSelected()))
            return w;
    }
    return stops.value(0);
}

void NewProvisionStepper::syncAppBar()
{
    if (!m_appBar)
        return;
    const bool vendorPage = m_view == View::Wizard && m_state.currentPage() == ProvisionStep::vendorSelection;
    m_searchAction->setVisible(vendorPage);
    // m_searchOpen alone does not show the field: if the run moves off the manufacturer page while
    // the search is open, the field hides and the title returns.
    const bool searching = vendorPage && m_searchOpen;
    m_searchField->setVisible(searching);
    m_appBar->setTitle(texts().scanner.setupTitle());
    if (auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("AppBarTitle")))
        title->setVisible(!searching);
    const QString tip = searching ? texts().periphery.clearSearch() : texts().periphery.searchManufacturer();
    m_searchAction->setIcon(materialIcon(searching ? QStringLiteral("close") : QStringLiteral("search"),
                                         currentTheme().appBarForeground));
    m_searchAction->setToolTip(tip);
    m_searchAction->setAccessibleName(tip);
}

void NewProvisionStepper::openSearch()
{
    if (!m_searchField)
        return;
    m_searchOpen = true;
    syncAppBar();
    m_searchField->setFocus();
}

void NewProvisionStepper::closeVendorSearch()
{
    if (!m_searchOpen && m_vendorQuery.isEmpty())
        return;
    // The flag drops before the field is cleared, so the textChanged handler does nothing and
    // m_vendorQuery still holds the old text for the test below. With "abc" typed, listeners hear
    // one change, to empty, after the title bar is in order; with nothing typed they hear none.
    m_searchOpen = false;
    if (m_searchField)
        m_searchField->clear();
    const bool changed = !m_vendorQuery.isEmpty();
    m_vendorQuery.clear();
    syncAppBar();
    if (changed)
        emit vendorQueryChanged(m_vendorQuery);
}

void NewProvisionStepper::onBackPressed()
{
    if (m_state.depth() < 2)
        return;
    // Done before the step changes, so that the filter does not outlast the visit to the page.
    closeVendorSearch();
    if (auto *r = run())
        r->previousStep();
}

void NewProvisionStepper::onNextPressed()
{
    // m_waiting keeps a second press from starting another advance while the first still awaits
    // the scan.
    if (!m_state.canAdvance() || m_waiting)
        return;
    (void)advance();
}

// Goes one step on, or ends the run when no step follows. onNextPressed drops the task, so
// exceptions end in the log here.
QCoro::Task<> NewProvisionStepper::advance()
{
    try {
        NewProvisionState state = m_state;
        // An empty docStepAvailable means the scan has not answered yet, so Next waits for it here
        // before working out which step follows.
        if (state.currentPage() == ProvisionStep::vendorSelection && !state.docStepAvailable().has_value()) {
            // The wizard may be deleted during the wait; afterwards self is tested before any
            // member is touched.
            QPointer<NewProvisionStepper> self(this);
            m_waiting = true;
            redraw();
            if (auto *r = run())
                co_await r->awaitDocScan();
            if (!self)
                co_return;
            m_waiting = false;
            redraw();
            // The copy made above predates the scan, so the next step is worked out from the state
            // read anew.
            state = m_watch.value();
        }
        const auto next = nextProvisionStep(state);
        if (!next) {
            // Device and mode come from the local copy, as leaveRun resets the run before the
            // router pops.
            const std::optional<DevDevice> device = state.device();
            leaveRun(state.isApMode());
            if (device)
                m_router.pop(*device);
            else
                m_router.pop();
            co_return;
        }
        closeVendorSearch();
        if (auto *r = run())
            r->nextStep();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Next failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        AppLogger::error(QStringLiteral("Next failed"));
    }
}

// Callers read the mode before the reset here can change the state. The release of the Wi-Fi
// binding is started first but not waited for.
void NewProvisionStepper::leaveRun(bool apMode)
{
    if (apMode)
        (void)unbindWifi();
    if (auto *r = run())
        r->reset();
}

// True means the request was taken here and the caller must not leave by itself: an open search is
// closed first, the next request asks the question, and leave runs only when that is confirmed.
// False lets the caller go at once.
bool NewProvisionStepper::interceptLeave(std::function<void()> leave)
{
    // Without a run there is nothing to lose: the ordinary back navigation applies.
    if (m_view != View::Wizard)
        return false;
    if (m_searchOpen) {
        closeVendorSearch();
        return true;
    }
    confirmAbort(std::move(leave));
    return true;
}

void NewProvisionStepper::confirmAbort(std::function<void()> leave)
{
    // One question at a time: a second request only brings the open one forward, and its own leave
    // is dropped in favour of the first.
    if (m_abortDialog) {
        m_abortDialog->raise();
        return;
    }
    // The app's one question, over the window: Escape, Return on Cancel (where it opens), a
    // click beside it and every way of going back keep the run (going back only closes the
    // question).
    auto *question = new ConfirmOverlay(this, texts().stepper.abortTitle(), texts().stepper.abortMessage(),
                                        texts().stepper.abortCancel(), texts().stepper.abortConfirm());
    question->setObjectName(QStringLiteral("abortDialog"));
    question->cancelButton()->setObjectName(QStringLiteral("abortCancel"));
    question->confirmButton()->setObjectName(QStringLiteral("abortConfirm"));
    QPointer<NewProvisionStepper> self(this);
    connect(question, &ConfirmOverlay::answered, this, [self, leave = std::move(leave)](bool discard) {
        // The run is given up only when the answer is to discard and the wizard still exists and
        // is visible, so a late answer does not navigate from a page already left.
        if (!discard || !self || !self->isVisible())
            return;
        try {
            self->leaveRun(self->m_state.isApMode());
            leave();
        } catch (const std::exception &e) {
            AppLogger::error(QStringLiteral("Leaving the wizard failed: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    m_abortDialog = question;
}

void NewProvisionStepper::keyPressEvent(QKeyEvent *event)
{
    // Return typed in the search field is left to the base class and does not advance the wizard.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_view == View::Wizard &&
        !(m_searchField && m_searchField->hasFocus())) {
        event->accept();
        // A held key presses once.
        if (event->isAutoRepeat())
            return;
        // A focused push or tool button took the key itself (the app's Return rule,
        // ondrel_core/theme/return_press.h); anything else (a field, a choice, the page
        // itself) goes on while Next may.
        if (m_next->isEnabled())
            onNextPressed();
        return;
    }
    // Escape works in stages: it closes an open search, then asks the question, and pops directly
    // only when no wizard page is shown.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (!interceptLeave([this] { m_router.pop(); }))
            m_router.pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace ondrel
