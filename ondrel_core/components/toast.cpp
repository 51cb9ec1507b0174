/*
 * Keeps a list of toasts, oldest first, as frames laid directly over the window, and stores the
 * host in a property of that window so that code holding just a widget can find it. show() appends
 * an entry with its expiry time, and the close button, the timer, the limit on visible toasts and
 * dismissAll() all end in remove(), which also restacks what is left. The timer runs only while
 * there are entries. Focus changes are watched throughout, because by the time a toast closes the
 * earlier focus can no longer be asked for.
 */
#include "ondrel_core/components/toast.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace ondrel {

namespace {
const char *kHostProperty = "ondrelToastHost";

struct KindLook {
    QString icon;
    QColor background;
    QColor foreground;
};

// A kind without a case here gets the look of Info; kindName() and toastDuration() fall back the
// same way, so a new kind needs a case in all three.
KindLook lookFor(ToastKind kind)
{
    const ColorScheme &c = currentTheme().colorScheme;
    switch (kind) {
    case ToastKind::Success:
        return {QStringLiteral("check_circle"), c.successContainer, c.onSuccessContainer};
    case ToastKind::Info:
        return {QStringLiteral("info"), c.inverseSurface, c.onInverseSurface};
    case ToastKind::Warning:
        return {QStringLiteral("warning"), c.warningContainer, c.onWarningContainer};
    case ToastKind::Error:
        return {QStringLiteral("error"), c.errorContainer, c.onErrorContainer};
    }
    return {QStringLiteral("info"), c.inverseSurface, c.onInverseSurface};
}
/// The style sheet's name of a kind (its colours come from the theme).
QString kindName(ToastKind kind)
{
    switch (kind) {
    case ToastKind::Success: return QStringLiteral("success");
    case ToastKind::Info: return QStringLiteral("info");
    case ToastKind::Warning: return QStringLiteral("warning");
    case ToastKind::Error: return QStringLiteral("error");
    }
    return QStringLiteral("info");
}
} // namespace

std::chrono::milliseconds toastDuration(ToastKind kind)
{
    using namespace std::chrono_literals;
    switch (kind) {
    case ToastKind::Success: return 3s;
    case ToastKind::Info: return 4s;
    case ToastKind::Warning: return 5s;
    case ToastKind::Error: return 6s;
    }
    return 4s;
}

ToastHost::ToastHost(QWidget *window, Clock &clock)
    : QObject(window), m_window(window), m_clock(clock)
{
    // Stored as a plain QObject pointer, the type that of() reads back before casting it.
    window->setProperty(kHostProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    window->installEventFilter(this);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &ToastHost::expire);
    connect(qApp, &QApplication::focusChanged, this, &ToastHost::onFocusChanged);
}

// Covers the frame itself and whatever lies inside it; a null widget is in no toast.
bool ToastHost::inToast(const QWidget *w) const
{
    for (const Entry &e : m_entries) {
        if (e.view && w && (e.view == w || e.view->isAncestorOf(w)))
            return true;
    }
    return false;
}

void ToastHost::onFocusChanged(QWidget *old, QWidget *now)
{
    // Only a step from this window's own controls into a toast is recorded. Tabbing from one toast
    // to another keeps the earlier control, since the old widget is then itself in a toast.
    if (now && inToast(now) && old && !inToast(old) && old->window() == m_window)
        m_focusBefore = old;
}

ToastHost::~ToastHost()
{
    // The property holds a raw pointer, so it must be cleared before the host goes, or of() would
    // return a dangling one.
    if (m_window)
        m_window->setProperty(kHostProperty, QVariant());
}

ToastHost *ToastHost::of(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    const QWidget *w = widget->window();
    // A window without the property yields a null pointer, which the cast passes on as nullptr.
    return qobject_cast<ToastHost *>(w->property(kHostProperty).value<QObject *>());
}

QFrame *ToastHost::buildView(ToastKind kind, const QString &text)
{
    const KindLook look = lookFor(kind);
    // As a child of the window outside any layout, the frame gets its place from layoutToasts()
    // alone.
    auto *frame = new QFrame(m_window);
    frame->setObjectName(QStringLiteral("Toast"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    frame->setProperty("kind", kindName(kind));
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(16, 10, 8, 10);
    layout->setSpacing(12);
    auto *icon = new QLabel(frame);
    icon->setPixmap(materialPixmap(look.icon, look.foreground, 22, frame->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new QLabel(text, frame);
    label->setObjectName(QStringLiteral("ToastText"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label, 1);
    auto *close = new QToolButton(frame);
    close->setIcon(materialIcon(QStringLiteral("close"), look.foreground, 18));
    close->setIconSize(QSize(18, 18));
    close->setCursor(Qt::PointingHandCursor);
    if (m_closeName) {
        close->setAccessibleName(m_closeName());
        close->setToolTip(close->accessibleName());
    }
    layout->addWidget(close, 0, Qt::AlignTop);
    // The button is a child of the frame, so the captured pointer is still valid whenever a click
    // arrives.
    connect(close, &QToolButton::clicked, this, [this, frame] { remove(frame); });
    auto *shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 110));
    frame->setGraphicsEffect(shadow);
    return frame;
}

void ToastHost::show(ToastKind kind, const QString &text, std::optional<std::chrono::milliseconds> duration,
                     ToastPlacement placement)
{
    if (!m_window)
        return;
    // The limit counts both placements together: with three toasts up, a fourth drops the oldest,
    // wherever it stands.
    while (m_entries.size() >= kMaxVisible)
        remove(m_entries.first().view);
    QFrame *view = buildView(kind, text);
    // A duration given by the caller replaces the kind's own; a warning shown at 12:00:00 without
    // one expires at 12:00:05.
    m_entries.append({view, kind, placement, text,
                      m_clock.now().addMSecs(duration.value_or(toastDuration(kind)).count())});
    view->show();
    view->raise();
    layoutToasts();
    if (!m_timer.isActive())
        m_timer.start();
}

void ToastHost::remove(QFrame *view)
{
    // The entry goes first, so that the restacking below no longer counts this toast. A null view
    // matches an entry whose frame has already been destroyed, which lets such entries be cleared
    // too.
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].view == view) {
            m_entries.removeAt(i);
            break;
        }
    }
    if (view) {
        // A close button with the focus hands it back to where it was before, while that
        // control still takes it; else the window's own rules move it on as the toast hides.
        QWidget *focus = QApplication::focusWidget();
        if (focus && view->isAncestorOf(focus) && m_focusBefore && m_focusBefore->isVisible() &&
            m_focusBefore->isEnabled() && m_focusBefore->window() == m_window)
            m_focusBefore->setFocus(Qt::TabFocusReason);
        view->hide();
        // Deletion waits for the event loop because this may run inside the click signal of the
        // frame's own button.
        view->deleteLater();
    }
    layoutToasts();
    if (m_entries.isEmpty())
        m_timer.stop();
}

void ToastHost::expire()
{
    const QDateTime now = m_clock.now();
    // Collected first, since remove() changes the list being walked. With a tick every 100 ms, a
    // toast can outstay its time by about that much.
    QList<QFrame *> gone;
    for (const Entry &e : std::as_const(m_entries))
        if (!e.view || e.expiresAt <= now)
            gone.append(e.view);
    for (QFrame *v : gone)
        remove(v);
}

void ToastHost::dismissAll()
{
    while (!m_entries.isEmpty())
        remove(m_entries.first().view);
}

QStringList ToastHost::visibleTexts() const
{
    QStringList out;
    for (const Entry &e : m_entries)
        out.append(e.text);
    return out;
}

QList<ToastKind> ToastHost::visibleKinds() const
{
    QList<ToastKind> out;
    for (const Entry &e : m_entries)
        out.append(e.kind);
    return out;
}

void ToastHost::layoutToasts()
{
    if (!m_window)
        return;
    const int w = m_window->width();
    const int margin = 24;
    // Each place stacks its toasts upwards from the bottom, the newest lowest. One in the
    // corner is narrower, so that it stays clear of a menu along the window's left side.
    for (const ToastPlacement placement : {ToastPlacement::BottomCentre, ToastPlacement::BottomRight}) {
        const bool corner = placement == ToastPlacement::BottomRight;
        // Narrow windows keep 16 pixels free on either side: at a width of 300 both kinds are 268
        // wide and start at 16. At 1000, a centred toast is 440 wide from 280, a corner one 360
        // wide from 616.
        const int toastWidth = qMin(corner ? 360 : 440, w - 32);
        const int left = corner ? qMax(16, w - margin - toastWidth) : (w - toastWidth) / 2;
        int bottom = m_window->height() - margin;
        for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
            QFrame *v = m_entries[i].view;
            if (!v || m_entries[i].placement != placement)
                continue;
            v->setFixedWidth(toastWidth);
            v->adjustSize();
            const int h = v->sizeHint().height();
            v->setGeometry(left, bottom - h, toastWidth, h);
            v->raise();
            // Leaves a gap of 8 pixels: in a window 700 high, a newest toast of 50 spans 626 to
            // 676, and the next one up ends at 618.
            bottom -= h + 8;
        }
    }
}

bool ToastHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize)
        layoutToasts();
    // The resize is only observed, not consumed, so the window still handles it itself.
    return QObject::eventFilter(watched, event);
}

void showToast(const QWidget *context, ToastKind kind, const QString &text)
{
    // A null context ends up in the log as well, because of() returns nullptr for it.
    if (ToastHost *host = ToastHost::of(context)) {
        host->show(kind, text);
        return;
    }
    AppLogger::debug(QStringLiteral("Toast without host: %1").arg(text));
}

} // namespace ondrel
