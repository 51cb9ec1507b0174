#include "ondrel_setup_app/components/routing/breadcrumbs.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/routing/flow_layout.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace ondrel {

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

QString pageCrumb(const QWidget *page)
{
    return page ? page->property(kPageCrumbProperty).toString() : QString();
}

namespace {
class CrumbLabel : public QLabel {
public:
    CrumbLabel(const QString &text, bool current, bool tappable, std::function<void()> onTap, QWidget *parent)
        : QLabel(parent), m_onTap(std::move(onTap)), m_tappable(tappable)
    {
        setObjectName(current ? QStringLiteral("CurrentCrumb") : QStringLiteral("Crumb"));
        setProperty("tappable", tappable);
        ensurePolished();
        setText(fontMetrics().elidedText(text, Qt::ElideRight, 280));
        setToolTip(text);
        if (tappable)
            setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (m_tappable && e->button() == Qt::LeftButton && m_onTap)
            m_onTap();
        QLabel::mouseReleaseEvent(e);
    }

private:
    std::function<void()> m_onTap;
    bool m_tappable;
};
} // namespace

Breadcrumbs::Breadcrumbs(Router &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("Breadcrumbs"));
    auto *flow = new FlowLayout(this, 2, 2);
    flow->setContentsMargins(20, 12, 20, 4);
    connect(&m_router, &Router::locationChanged, this, &Breadcrumbs::rebuild);
    rebuild();
}

void Breadcrumbs::rebuild()
{
    m_shown.clear();
    // A crumb may be rebuilding from inside its own click: retire the old views later.
    QLayoutItem *item;
    while ((item = layout()->takeAt(0)) != nullptr) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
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
        const bool tappable = !last && crumb->goTo.has_value();
        if (i > 0) {
            auto *chevron = new QLabel(this);
            chevron->setPixmap(materialPixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 18,
                                              devicePixelRatioF()));
            chevron->setContentsMargins(0, 5, 0, 0);
            layout()->addWidget(chevron);
        }
        const std::optional<QString> goTo = tappable ? crumb->goTo : std::nullopt;
        auto *label = new CrumbLabel(crumb->label, last, tappable,
                                     [this, goTo] {
                                         if (goTo)
                                             m_router.goLocation(*goTo);
                                     },
                                     this);
        layout()->addWidget(label);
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
            const QString target = *s.goTo;
            m_router.goLocation(target);
            return true;
        }
    }
    return false;
}

} // namespace ondrel
