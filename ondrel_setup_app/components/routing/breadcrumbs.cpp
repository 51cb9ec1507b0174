/*
 * Turns the router's path into a row of crumbs by following parent links from the current path up
 * to the root. The widget rebuilds the whole row on each location change and notes the shown
 * labels and targets in m_shown, which the label queries and tap() read instead of the widgets. A
 * tap only asks the router to go somewhere; the router's signal then brings the new row. Since
 * that signal can arrive while a crumb is still handling its click, old crumbs must outlive the
 * rebuild.
 */
#include "ondrel_setup_app/components/routing/breadcrumbs.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/flow_layout.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

namespace ondrel {

// Paths are compared whole, so one with a query or a trailing slash has no crumb. The parent links
// must lead to "/", whose missing parent ends the trail. Having a parent doesn't make a crumb
// tappable: "/device" is a step in the trail but has no goTo.
std::optional<Crumb> crumbFor(const QString &path)
{
    const Translations &t = texts();
    const QString root = QStringLiteral("/");
    const QString device = QStringLiteral("/device");
    if (path == QLatin1String("/"))
        return Crumb{t.menu.home(), std::nullopt, root};
    if (path == QLatin1String("/setup"))
        return Crumb{t.scanner.setupTitle(), root, path};
    if (path == QLatin1String("/manual-setup"))
        return Crumb{t.manualSetup.title(), root, std::nullopt};
    if (path == QLatin1String("/device-qr-scan"))
        return Crumb{t.qrScan.title(), root, std::nullopt};
    if (path == QLatin1String("/device"))
        return Crumb{t.landingpage.device(), root, std::nullopt};
    if (path == QLatin1String("/firmware-update"))
        return Crumb{t.fwUpdate.title(), device, std::nullopt};
    if (path == QLatin1String("/new-provision-screen"))
        return Crumb{t.menu.provisioning(), device, std::nullopt};
    if (path == QLatin1String("/periphery-scan"))
        return Crumb{t.periphery.discovered(), QStringLiteral("/new-provision-screen"), std::nullopt};
    if (path == QLatin1String("/settings"))
        return Crumb{t.settings.title(), root, path};
    if (path == QLatin1String("/debug-logs"))
        return Crumb{QStringLiteral("Debug Logs"), root, std::nullopt};
    return std::nullopt;
}

// Walks up from `path` and prepends each step, so "/periphery-scan" gives "/", "/device",
// "/new-provision-screen", "/periphery-scan". An unknown path stops the walk at once and gives an
// empty list. The contains() test ends the walk if parent links ever form a loop.
QStringList trailFor(const QString &path)
{
    QStringList trail;
    std::optional<QString> p = path;
    while (p) {
        const auto crumb = crumbFor(*p);
        if (!crumb || trail.contains(*p))
            break;
        trail.prepend(*p);
        p = crumb->parent;
    }
    return trail;
}

namespace {
constexpr char kPageCrumbProperty[] = "ondrelPageCrumb";
} // namespace

void setPageCrumb(QWidget *page, const QString &label)
{
    if (page)
        page->setProperty(kPageCrumbProperty, label);
}

// An unset property reads as an empty string, so a page without a label and one with an empty
// label are treated alike.
QString pageCrumb(const QWidget *page)
{
    return page ? page->property(kPageCrumbProperty).toString() : QString();
}

namespace {
/// A crumb of the trail. A tappable one goes to its location on a click, and on Enter or
/// Space as a Tab stop with the focus ring of every Tab stop (the app's style sheet).
class CrumbLabel : public QLabel {
public:
    CrumbLabel(const QString &text, bool current, std::optional<QString> goTo, std::function<void()> onTap,
               QWidget *parent)
        : QLabel(parent), m_goTo(std::move(goTo)), m_onTap(std::move(onTap))
    {
        setObjectName(current ? QStringLiteral("CurrentCrumb") : QStringLiteral("Crumb"));
        setProperty("tappable", m_goTo.has_value());
        // The style sheet must be applied before the font is measured, or the text would be cut by
        // the metrics of another font. The name and the "tappable" property are set first so that
        // its rules can match them.
        ensurePolished();
        // The shown text is cut at 280 pixels; the tooltip and the accessible name keep it whole.
        setText(fontMetrics().elidedText(text, Qt::ElideRight, 280));
        setToolTip(text);
        setAccessibleName(text);
        if (m_goTo) {
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
            // Read as what it is: a link to the page it names.
            setAccessibleRole(this, QAccessible::Link);
        }
    }

    /// Where a tap goes; none when the crumb is not tappable.
    const std::optional<QString> &goTo() const { return m_goTo; }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            tap();
        QLabel::mouseReleaseEvent(e);
    }

    void keyPressEvent(QKeyEvent *e) override
    {
        if (m_goTo && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
            tap();
            return;
        }
        QLabel::keyPressEvent(e);
    }

private:
    void tap()
    {
        // The callback is stored in this label and may rebuild the trail while it runs, which is
        // why rebuild() must not delete the label directly.
        if (m_goTo && m_onTap)
            m_onTap();
    }

    std::optional<QString> m_goTo;
    std::function<void()> m_onTap;
};
} // namespace

Breadcrumbs::Breadcrumbs(Router &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("Breadcrumbs"));
    auto *flow = new FlowLayout(this, 2, 2);
    flow->setContentsMargins(20, 12, 20, 4);
    // The signal reports only later changes, so the constructor builds the first trail itself,
    // once the layout that rebuild() fills is in place.
    connect(&m_router, &Router::locationChanged, this, &Breadcrumbs::rebuild);
    rebuild();
}

void Breadcrumbs::rebuild()
{
    m_shown.clear();
    // The trail holds the focus of a crumb while it is built anew (a hidden crumb would
    // hand it on along the old ones); the same crumb built anew takes it back.
    std::optional<QString> focusedGoTo;
    if (auto *focused = dynamic_cast<CrumbLabel *>(QApplication::focusWidget()); focused && isAncestorOf(focused)) {
        focusedGoTo = focused->goTo();
        setFocus(Qt::OtherFocusReason);
    }
    // A crumb may be rebuilding from inside its own click: retire the old views later.
    QLayoutItem *item;
    while ((item = layout()->takeAt(0)) != nullptr) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the old view is hidden now to keep it from
            // showing among the new crumbs.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the item, and deleting it leaves its widget alone.
        delete item;
    }
    QList<Crumb> trail;
    for (const QString &path : trailFor(m_router.path()))
        trail.append(*crumbFor(path));
    // A page pushed outside the route table that names itself comes last.
    if (const QString own = pageCrumb(m_router.currentPage()); !own.isEmpty() && !trail.isEmpty())
        trail.append(Crumb{own, std::nullopt, std::nullopt});
    setVisible(!trail.isEmpty());
    const ColorScheme &c = currentTheme().colorScheme;
    for (qsizetype i = 0; i < trail.size(); ++i) {
        const Crumb *crumb = &trail[i];
        const bool last = i == trail.size() - 1;
        if (i > 0) {
            auto *chevron = new QLabel(this);
            chevron->setPixmap(materialPixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 18,
                                              devicePixelRatioF()));
            // The flow layout sets items at the top of their row, so the inset moves the chevron
            // down towards the text.
            chevron->setContentsMargins(0, 5, 0, 0);
            layout()->addWidget(chevron);
        }
        // The last crumb is the current page and never tappable. For "/firmware-update" only the
        // "/" crumb reacts: "/device" has no goTo and the last one loses any it had.
        const std::optional<QString> goTo = last ? std::nullopt : crumb->goTo;
        auto *label = new CrumbLabel(crumb->label, last, goTo,
                                     [this, goTo] {
                                         if (goTo)
                                             m_router.goLocation(*goTo);
                                     },
                                     this);
        layout()->addWidget(label);
        // Crumbs are matched by target, not by text. If none matches, as when the focused crumb's
        // page is now the last one, the focus stays on the trail widget itself.
        if (focusedGoTo && goTo == focusedGoTo) {
            // A child added to a visible parent is still hidden at this point, and a hidden widget
            // can't take the focus at once.
            label->show();
            label->setFocus(Qt::TabFocusReason);
        }
        m_shown.append({crumb->label, goTo});
    }
    updateGeometry();
}

QStringList Breadcrumbs::labels() const
{
    QStringList out;
    for (const Shown &s : m_shown)
        out.append(s.label);
    return out;
}

QStringList Breadcrumbs::tappableLabels() const
{
    QStringList out;
    for (const Shown &s : m_shown)
        if (s.goTo)
            out.append(s.label);
    return out;
}

bool Breadcrumbs::tap(const QString &label)
{
    for (const Shown &s : std::as_const(m_shown)) {
        if (s.label == label && s.goTo) {
            // goLocation() may run rebuild(), which clears m_shown and with it `s`; hence the
            // copy, and the return without another step of the loop.
            const QString target = *s.goTo;
            m_router.goLocation(target);
            return true;
        }
    }
    return false;
}

} // namespace ondrel
