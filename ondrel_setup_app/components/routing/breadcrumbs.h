#pragma once
// The breadcrumb trail above the page on wide windows, derived from the router's path.
//
//   crumbFor("/firmware-update")   // label "Firmware update", parent "/device", no action
//   trailFor("/firmware-update")   // {"/", "/device", "/firmware-update"}
//   setPageCrumb(page, title);     // a page pushed outside the route table names itself
#include "ondrel_setup_app/components/routing/router.h"

#include <QStringList>
#include <QWidget>
#include <optional>

namespace ondrel {

struct Crumb {
    QString label;
    std::optional<QString> parent;
    /// The location a tap goes to; none when the crumb has no action.
    std::optional<QString> goTo;
};

/// The crumb of a path (without query), or nullopt when the path has none.
std::optional<Crumb> crumbFor(const QString &path);
/// The paths from the root to `path`; empty when the path has no crumb.
QStringList trailFor(const QString &path);

/// Names a page pushed outside the route table (Router::pushPage) in the trail: while it
/// is on top, its label follows the trail of the location it was opened from.
void setPageCrumb(QWidget *page, const QString &label);
/// The label a page named for itself (empty when none).
QString pageCrumb(const QWidget *page);

class Breadcrumbs : public QWidget {
    Q_OBJECT
public:
    explicit Breadcrumbs(Router &router, QWidget *parent = nullptr);

    /// The labels shown, in order (empty when no trail is shown).
    QStringList labels() const;
    /// The labels that react to taps.
    QStringList tappableLabels() const;
    /// Taps the crumb with this label (for tests and keyboard use); false if not tappable.
    bool tap(const QString &label);

private:
    void rebuild();

    Router &m_router;
    struct Shown {
        QString label;
        std::optional<QString> goTo;
    };
    QList<Shown> m_shown;
};

} // namespace ondrel
