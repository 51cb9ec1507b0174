/*
 * Shows the progress of joining a device's own Wi-Fi network, and leads on to the device once it
 * is opened. The page keeps a fixed frame and one stage view inside it, which render() replaces
 * for each state that the watched notifier publishes. The buttons of the views call back into that
 * notifier, whose next state then brings the next view. onStateChanged() decides between drawing
 * and leaving; once it has chosen to leave, m_left makes it ignore further states.
 */
#include "ondrel_setup_app/screens/ap_connect/ap_hotspot_connect_page.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

// Stays outside the namespace: the macro declares the resource's init function, which would not be
// found at link time from within one.
static void initApConnectIcons() { Q_INIT_RESOURCE(ap_connect_icons); }

namespace ondrel {

namespace {

QLabel *centredLabel(const QString &text, TextRole role, QWidget *parent, const QString &name = {})
{
    auto *l = new QLabel(text, parent);
    // Texts of the tables, with names of the device's network in them: never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    setTextRole(l, role);
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel *iconLabel(const QString &icon, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("stageIcon"));
    l->setPixmap(materialPixmap(icon, color, 56, parent->devicePixelRatioF()));
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

// Leaves the click to the caller, as the three buttons of the page call different notifier
// methods.
QPushButton *button(const QString &icon, const QColor &iconColor, const QString &text, ButtonVariant variant,
                    const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(materialIcon(icon, iconColor, 20), text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    setButtonVariant(b, variant);
    b->setMinimumHeight(44);
    return b;
}

} // namespace

// Built anew for each run or retry, so the prompt takes the texts that are current then.
ApKeyPrompt ApHotspotConnectPage::keyPrompt()
{
    const Translations &t = texts();
    return {t.apConnect.connect(), t.apConnect.keyDescription(), t.device.auth.whereLabel()};
}

ApHotspotConnectPage::ApHotspotConnectPage(ProviderContainer &container, Router &router, DeviceApKind kind,
                                           QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router), m_kind(kind)
{
    initApConnectIcons();
    setObjectName(QStringLiteral("ApHotspotConnect"));
    auto *scroll = new QScrollArea;
    // Lets the holder grow with the viewport, which the vertical centring below needs; content
    // taller than the viewport scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24);
    m_content = new QWidget(holder);
    m_content->setMaximumWidth(420);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    // The stretch of 100 against 1 and 1 gives the content nearly all the width until its maximum
    // of 420; the side stretches share the rest. A holder 800 wide has 752 inside its margins: 420
    // for the content and 166 on each side.
    centre->addWidget(m_content, 100, Qt::AlignVCenter);
    centre->addStretch(1);
    scroll->setWidget(holder);

    auto *page = new PageScaffold(kind.label(texts()), scroll, this);
    page->appBar()->setLeading(QStringLiteral("arrow_back"), [&router] { router.pop(); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);

    // Must come after m_column is set, since a state change draws into it, and before the timer
    // below, whose notifier() call goes through m_watch.
    m_watch = container.watch(apConnectProvider(kind), [this] { onStateChanged(); });
    render();
    // The first run starts once the page has been shown.
    QTimer::singleShot(0, this, [this] {
        if (ApConnectNotifier *n = notifier())
            n->run(keyPrompt());
    });
}

ApHotspotConnectPage::~ApHotspotConnectPage() = default;

ApConnectNotifier *ApHotspotConnectPage::notifier() const
{
    // The cast relies on m_watch coming from apConnectProvider. Callers test the result for null
    // before they use it.
    return static_cast<ApConnectNotifier *>(m_watch.notifierBase());
}

void ApHotspotConnectPage::onStateChanged()
{
    const ApConnectState s = state();
    if (m_left)
        return;
    // Either field ends the page. Setting m_left before the timer is queued means that a further
    // state cannot queue a second navigation.
    if (s.openedDevice || s.closeRequested) {
        m_left = true;
        // Navigation replaces this page: done after the notifier has finished publishing.
        QTimer::singleShot(0, this, [this, device = s.openedDevice] {
            if (device)
                m_router.pushReplacement(DeviceRoute{*device});
            else
                m_router.pop();
        });
        return;
    }
    render();
}

void ApHotspotConnectPage::render()
{
    const ApConnectState s = state();
    // The old view may hold the button whose click led here: it goes later.
    if (QWidget *old = std::exchange(m_stageView, nullptr)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // Every stage must set m_stageView here, because it is null by now and is used right after the
    // switch. A new stage needs its own case.
    switch (s.stage) {
    case ApConnectStage::connecting:
    case ApConnectStage::probing:
    case ApConnectStage::authenticating:
        m_stageView = buildBusy(s);
        break;
    case ApConnectStage::error:
        m_stageView = buildError(s);
        break;
    case ApConnectStage::unsupported:
        m_stageView = buildUnsupported();
        break;
    }
    // The object name is the stage's text without its first seven characters, plus "View", so a
    // change to that text changes the name by which the view is found.
    m_stageView->setObjectName(toString(s.stage).mid(7) + QStringLiteral("View"));
    m_column->addWidget(m_stageView);
    m_shownStage = s.stage;
}

// Serves the three working stages, which differ in the title and in the extra button of the
// probing stage.
QWidget *ApHotspotConnectPage::buildBusy(const ApConnectState &s)
{
    const Translations &t = texts();
    const ColorScheme &cs = currentTheme().colorScheme;
    auto *view = new QWidget(m_content);
    auto *col = new QVBoxLayout(view);
    col->setSpacing(16);
    col->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new Spinner(40, view, 3);
    spinner->setAccessibleName(QStringLiteral("progress"));
    col->addWidget(spinner, 0, Qt::AlignHCenter);
    QString title = t.apConnect.connecting();
    if (s.stage == ApConnectStage::probing)
        title = t.apConnect.probing();
    else if (s.stage == ApConnectStage::authenticating)
        title = t.apConnect.authenticating();
    col->addWidget(centredLabel(title, TextRole::Title, view, QStringLiteral("stageTitle")));
    QLabel *body = centredLabel(t.apConnect.connectingBody(m_kind.ssidPrefix()), TextRole::Body, view,
                                QStringLiteral("stageBody"));
    setMuted(body);
    col->addWidget(body);
    // Probing alone offers to start over: the click calls run() again with a fresh prompt, as the
    // page did when it opened.
    if (s.stage == ApConnectStage::probing) {
        QPushButton *again = button(QStringLiteral("wifi_find"), cs.primary, t.apConnect.showPicker(),
                                    ButtonVariant::Outlined, QStringLiteral("showPicker"), view);
        connect(again, &QPushButton::clicked, this, [this] {
            if (ApConnectNotifier *n = notifier())
                n->run(keyPrompt());
        });
        col->addWidget(again, 0, Qt::AlignHCenter);
    }
    return view;
}

// Two independent choices make up the text: the failure picks the title, where everything but
// notAuthenticated reads as not reached, and the kind of access point picks the hint, with its own
// wording for secured ones.
QWidget *ApHotspotConnectPage::buildError(const ApConnectState &s)
{
    const Translations &t = texts();
    const ColorScheme &cs = currentTheme().colorScheme;
    auto *view = new QWidget(m_content);
    auto *col = new QVBoxLayout(view);
    col->setSpacing(16);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(iconLabel(QStringLiteral("wifi_off"), cs.error, view));
    const QString text =
        s.failure == ApConnectFailure::notAuthenticated ? t.apConnect.notAuthenticated() : t.apConnect.notReached();
    col->addWidget(centredLabel(text, TextRole::Title, view, QStringLiteral("errorText")));
    const QString prefix = m_kind.ssidPrefix();
    QLabel *hint = centredLabel(m_kind.secured() ? t.apConnect.errorHintSecured(prefix) : t.apConnect.errorHint(prefix),
                                TextRole::Body, view, QStringLiteral("errorHint"));
    setMuted(hint);
    col->addWidget(hint);
    // What the platform said of a failed join (its code and English message) is in the
    // log; the page says it in the user's language, with the hint above.
    QPushButton *retry = button(QStringLiteral("refresh"), cs.onPrimary, t.apConnect.retry(), ButtonVariant::Filled,
                                QStringLiteral("retry"), view);
    connect(retry, &QPushButton::clicked, this, [this] {
        if (ApConnectNotifier *n = notifier())
            n->retry(keyPrompt());
    });
    col->addWidget(retry, 0, Qt::AlignHCenter);
    return view;
}

// Here the user joins the network by hand. The button therefore calls continueAfterManualJoin(),
// which takes no key prompt, instead of run() or retry().
QWidget *ApHotspotConnectPage::buildUnsupported()
{
    const Translations &t = texts();
    const ColorScheme &cs = currentTheme().colorScheme;
    auto *view = new QWidget(m_content);
    auto *col = new QVBoxLayout(view);
    col->setSpacing(16);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(iconLabel(QStringLiteral("settings_ethernet"), cs.primary, view));
    col->addWidget(centredLabel(t.apConnect.tooOldTitle(), TextRole::Title, view, QStringLiteral("unsupportedTitle")));
    QLabel *body = centredLabel(t.apConnect.tooOldBody(m_kind.ssidPrefix()), TextRole::Body, view,
                                QStringLiteral("unsupportedBody"));
    setMuted(body);
    col->addWidget(body);
    QPushButton *joined = button(QStringLiteral("check"), cs.onPrimary, t.apConnect.joinedManually(),
                                 ButtonVariant::Filled, QStringLiteral("joinedManually"), view);
    connect(joined, &QPushButton::clicked, this, [this] {
        if (ApConnectNotifier *n = notifier())
            n->continueAfterManualJoin();
    });
    col->addWidget(joined, 0, Qt::AlignHCenter);
    return view;
}

} // namespace ondrel
