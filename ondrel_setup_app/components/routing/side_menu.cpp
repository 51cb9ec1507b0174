/*
 * Builds the navigation menu from tiles grouped in sections and shows it either beside the page or
 * inside an overlay that slides in from the left. A click or key on a tile runs its action through
 * wrap(), which on narrow windows first asks the drawer to close. The router drives the marking:
 * each location change runs leadsToShownPage() over the tiles, using the "entry" property that
 * rebuild() puts on them. rebuild() makes the whole content anew when the window crosses the
 * narrow/wide breakpoint, so pointers to tiles do not outlive that.
 */
#include "ondrel_setup_app/components/routing/side_menu.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_setup_app/components/question/window_overlay.h"
#include "ondrel_setup_app/components/routing/breadcrumbs.h"
#include "ondrel_setup_app/components/routing/shell_hooks.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/resources/pictures.h"
#include "ondrel_settings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScroller>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

// ---------------------------------------------------------------- DrawerListTile

DrawerListTile::DrawerListTile(const QString &label, const QString &icon, std::function<void()> action,
                               bool selected, QWidget *parent)
    : QFrame(parent), m_labelText(label), m_iconName(icon), m_action(std::move(action)), m_selected(selected),
      m_fade(this) // a child of the tile: found among its animations
{
    setObjectName(QStringLiteral("DrawerTile"));
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the tile but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
    setAccessibleRole(this, QAccessible::Button);
    setFixedHeight(48);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    m_icon = new QLabel(this);
    row->addWidget(m_icon);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("DrawerTileLabel"));
    // Only the drawn text is cut at 220 px; label(), the tooltip and the accessible name keep the
    // full text, which tile() and leadsToShownPage() compare.
    m_text->setText(m_text->fontMetrics().elidedText(label, Qt::ElideRight, 220));
    m_text->setToolTip(label);
    row->addWidget(m_text, 1);
    m_background = selected ? currentTheme().colorScheme.primary : QColor(Qt::transparent);
    m_fade.setDuration(200);
    m_fade.setEasingCurve(QEasingCurve::Linear);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_background = v.value<QColor>();
        update();
    });
    applyColours();
}

// The icon is a pixmap with its colour painted in, so it has to be made again whenever the
// selection changes, while the label only needs its style applied again. m_selected must be set
// before this runs.
void DrawerListTile::applyColours()
{
    const ColorScheme &c = currentTheme().colorScheme;
    const QColor fg = m_selected ? c.onPrimary : c.onSurface;
    m_icon->setPixmap(materialPixmap(m_iconName, fg, 22, devicePixelRatioF()));
    repolish(m_text);
}

void DrawerListTile::setSelected(bool selected)
{
    // updateSelection() calls this for each tile on every location change; without this return an
    // unchanged tile would start its fade again.
    if (selected == m_selected)
        return;
    m_selected = selected;
    setProperty("selected", selected);
    // Deselecting fades to the primary colour at alpha 0, not to Qt::transparent, which is black
    // at alpha 0 and would darken the tile on the way. From an opaque primary background, the
    // alpha is about 191 after 50 of the 200 ms.
    QColor target = currentTheme().colorScheme.primary;
    if (!selected)
        target.setAlpha(0);
    m_fade.stop();
    // The fade starts from the colour now shown, so a change in the middle of a running fade does
    // not jump.
    m_fade.setStartValue(m_background.isValid() ? m_background : QColor(Qt::transparent));
    m_fade.setEndValue(target);
    m_fade.start();
    applyColours();
}

void DrawerListTile::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Half the height gives fully round ends: 24 px for the fixed height of 48.
    const qreal r = height() / 2.0;
    if (m_background.alpha() > 0) {
        p.setBrush(m_background);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    if (m_hover && !m_selected) {
        QColor hover = currentTheme().colorScheme.onSurface;
        hover.setAlphaF(0.08f);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    // The ring is drawn after the fills so that they do not cover it. A selected tile takes
    // onSurface, since a primary ring would be lost against its primary background.
    if (hasFocus()) {
        const ColorScheme &c = currentTheme().colorScheme;
        paintFocusRing(p, QRectF(rect()), r, m_selected ? c.onSurface : c.primary);
    }
    QFrame::paintEvent(event);
}

void DrawerListTile::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QFrame::enterEvent(event);
}

void DrawerListTile::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QFrame::leaveEvent(event);
}

void DrawerListTile::trigger()
{
    if (m_action)
        m_action();
}

void DrawerListTile::mouseReleaseEvent(QMouseEvent *event)
{
    // The release has to fall inside the tile, so a press can be called off by moving the pointer
    // away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        trigger();
}

void DrawerListTile::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        trigger();
    else
        QFrame::keyPressEvent(event);
}

// ---------------------------------------------------------------- DrawerSection

DrawerSection::DrawerSection(const QString &title, const QList<DrawerListTile *> &entries, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 4);
    column->setSpacing(2);
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 0, 8, 4);
    titleRow->setSpacing(10);
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("DrawerSectionTitle"));
    titleRow->addWidget(label);
    auto *line = new QFrame(this);
    line->setProperty("divider", true);
    line->setAttribute(Qt::WA_StyledBackground, true);
    line->setFixedHeight(1);
    titleRow->addWidget(line, 1, Qt::AlignVCenter);
    column->addLayout(titleRow);
    for (DrawerListTile *t : entries) {
        // The tiles are created without a parent. From here the section owns them, and they are
        // deleted with it when the menu is rebuilt.
        t->setParent(this);
        column->addWidget(t);
    }
}

// ---------------------------------------------------------------- SideMenu

SideMenu::SideMenu(Router &router, bool inDrawer, QWidget *parent)
    : QFrame(parent), m_router(router), m_inDrawer(inDrawer)
{
    // The outer layout must exist before rebuild(), which adds the scroll area and the version
    // line to it.
    setObjectName(QStringLiteral("SideMenu"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(kWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A press held for 600 ms counts as a long press; eventFilter() starts the timer and stops it
    // on an earlier release.
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(600);
    connect(&m_longPress, &QTimer::timeout, this, &SideMenu::longPressVersion);
    connect(&m_router, &Router::locationChanged, this, &SideMenu::updateSelection);
    rebuild();
}

// A menu in a drawer counts as mobile whatever the window's width, so its entries stay the narrow
// set.
bool SideMenu::isMobile() const { return m_inDrawer || ResponsiveExt::mobile(this); }

std::function<void()> SideMenu::wrap(std::function<void()> action)
{
    return [this, action = std::move(action)] {
        // Asked at the click, not when the tile is made, so the answer fits the window as it is
        // then. Closing comes first, so the drawer has given up the window and the focus before
        // the action opens a page. The drawer is deleted later from the event loop, which keeps
        // this function and its tile alive while the action runs.
        if (isMobile())
            emit closeRequested();
        action();
    };
}

// Replaces the scroll area and the version line with new ones that fit the present width. The old
// widgets are hidden at once and deleted from the event loop, so they neither show nor take room
// in the layout until then. The version line needs its own removal because it is a child of the
// menu, not of the scroll area.
void SideMenu::rebuild()
{
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    if (m_version) {
        m_version->hide();
        m_version->deleteLater();
    }
    m_version = nullptr;
    // Records which layout is being built; resizeEvent() compares against it to see whether a new
    // one is due.
    m_lastMobile = isMobile();
    const Translations &t = texts();
    const bool wide = !m_lastMobile;
    Router *router = &m_router;

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both scroll bars off, dragging with the left button scrolls the entries too.
    QScroller::grabGesture(scroll->viewport(), QScroller::LeftMouseButtonGesture);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SideMenuContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 16, 12, 0);
    column->setSpacing(4);

    // Header: logo on the left, "Setup" / "App" on the right.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 8);
    auto *logo = new QLabel(content);
    logo->setObjectName(QStringLiteral("SideMenuLogo"));
    const QString logoPath = currentTheme().isDark() ? QStringLiteral("assets/logo/Ondrel_mit Claim.png")
                                                     : QStringLiteral("assets/logo/Ondrel_mit Claim_dark.png");
    logo->setPixmap(assetPixmap(logoPath, 40, devicePixelRatioF()));
    logo->setProperty("assetPath", logoPath);
    header->addWidget(logo, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto *brand = new QVBoxLayout;
    brand->setSpacing(0);
    auto *setup = new QLabel(t.menu.provisioning(), content);
    setTextRole(setup, TextRole::TitleSmall);
    setEmphasised(setup);
    setup->setAlignment(Qt::AlignRight);
    auto *app = new QLabel(t.menu.application(), content);
    app->setAlignment(Qt::AlignRight);
    setMuted(app);
    brand->addWidget(setup);
    brand->addWidget(app);
    header->addLayout(brand);
    column->addLayout(header);

    // The selection is given at creation, so a rebuilt menu shows its mark at once instead of
    // fading it in.
    auto *homeTile = new DrawerListTile(t.menu.home(), QStringLiteral("home"),
                                        wrap([router] { router->go(HomeRoute{}); }),
                                        leadsToShownPage(QStringLiteral("home"), t.menu.home()));
    // updateSelection() reads this property back, so it must name the same kind as the
    // leadsToShownPage() call above. Tiles without it, such as feedback, are never marked.
    homeTile->setProperty("entry", QStringLiteral("home"));
    column->addWidget(new DrawerSection(t.menu.general(), {homeTile}, content));

    auto *settingsTile = new DrawerListTile(t.menu.settings(), QStringLiteral("settings"),
                                            wrap([router] { router->goLocation(QStringLiteral("/settings")); }),
                                            leadsToShownPage(QStringLiteral("settings"), t.menu.settings()));
    settingsTile->setProperty("entry", QStringLiteral("settings"));
    QList<DrawerListTile *> settingsEntries{settingsTile};
    if (wide)
        settingsEntries.append(new DrawerListTile(t.feedback.title(), QStringLiteral("feedback_outlined"),
                                                  wrap([this] { m_router.hooks().openFeedback(window()); }),
                                                  false));
    column->addWidget(new DrawerSection(t.menu.settings(), settingsEntries, content));
    column->addStretch(1);

    const ShellHooks &hooks = m_router.hooks();
    // These two links capture a copy of the hooks as they are now, whereas the in-app links
    // further down ask the router for its hooks at the click.
    QList<DrawerListTile *> links{
        new DrawerListTile(t.menu.cloudLogin(), QStringLiteral("open_in_new"), wrap([hooks] {
                               QUrl url(QString::fromLatin1(settings::cloudPortalUrl));
                               // Sets the path to the root, whatever path the configured address
                               // has.
                               url.setPath(QStringLiteral("/"));
                               hooks.openExternal(url);
                           }),
                           false),
        new DrawerListTile(t.menu.homepage(), QStringLiteral("open_in_new"),
                           wrap([hooks] { hooks.openExternal(hooks.websiteUrl); }), false)};
    if (wide) {
        // The maker's documentation and vendor list open inside the app.
        const auto inApp = [this](const QString &path, const QString &title) {
            return wrap([this, path, title] {
                const ShellHooks &h = m_router.hooks();
                if (h.openInApp)
                    h.openInApp(h.websiteAddress(path), title, m_router);
            });
        };
        const QString documentation = t.landingpage.documentation();
        QString vendors = t.landingpage.compatibleVendors();
        // The text becomes one line for the tile. The same string is also the title handed to
        // openInApp, and leadsToShownPage() compares the tile's label with the shown page's crumb,
        // so label and title have to stay equal.
        vendors.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString site = QStringLiteral("site");
        links.append(new DrawerListTile(documentation, QStringLiteral("description"),
                                        inApp(QStringLiteral("/de/info/downloads"), documentation),
                                        leadsToShownPage(site, documentation)));
        links.append(new DrawerListTile(vendors, QStringLiteral("handshake"),
                                        inApp(QStringLiteral("/de/info/kompatible-hersteller/"), vendors),
                                        leadsToShownPage(site, vendors)));
        // Marks the last two links, the ones just appended: with four links these are indices 2
        // and 3. A link appended between them and this loop would shift the range.
        for (qsizetype i = links.size() - 2; i < links.size(); ++i)
            links[i]->setProperty("entry", site);
    }
    auto *quick = new DrawerSection(t.menu.companyInfos(), links, content);
    column->addWidget(quick);

    const PackageInfo &info = hooks.installedPackageInfo();
    // Version and build travel as one argument: "1.2.0" with build "1" gives "1.2.0#1". An empty
    // version gives an empty argument, without a lone "#".
    const QString versionParam =
        info.version.isEmpty() ? QString() : info.version + QLatin1Char('#') + info.buildNumber;
    // The version line stands below the entries, outside their view: whatever the window's
    // height, it shows whole at the menu's foot (the entries scroll above it when short).
    m_version = new QLabel(t.menu.version(versionParam), this);
    m_version->setObjectName(QStringLiteral("VersionLine"));
    m_version->setContentsMargins(28, 8, 28, 16);
    setTextRole(m_version, TextRole::BodySmall);
    setMuted(m_version);
    // A label has no click signal, so the long press is recognised in eventFilter().
    m_version->installEventFilter(this);

    scroll->setWidget(content);
    layout()->addWidget(scroll);
    layout()->addWidget(m_version);
    // Until this assignment tiles() still looks into the old scroll area; afterwards it finds the
    // new entries.
    m_content = scroll;
}

// Decides the mark in two steps. A shown page with a crumb of its own can match only a "site"
// entry with the same label: if the documentation was opened from "/", the location is still "/",
// yet Home stays unmarked and the documentation entry is marked. Without such a crumb the location
// decides, and it must match exactly, so "/settings/x" marks nothing.
bool SideMenu::leadsToShownPage(const QString &entry, const QString &label) const
{
    // A page opened outside the route table keeps the location of the page it was opened
    // from; the website's pages name themselves as the entries that open them do.
    if (const QString own = pageCrumb(m_router.currentPage()); !own.isEmpty())
        return entry == QLatin1String("site") && label == own;
    const QString location = m_router.location();
    if (entry == QLatin1String("home"))
        return location == QLatin1String("/");
    if (entry == QLatin1String("settings"))
        return location == QLatin1String("/settings");
    return false;
}

void SideMenu::updateSelection()
{
    // Setting every tile is cheap, since only those whose state differs start a fade.
    for (DrawerListTile *tile : tiles())
        tile->setSelected(leadsToShownPage(tile->property("entry").toString(), tile->label()));
}

DrawerListTile *SideMenu::currentTile() const
{
    for (DrawerListTile *tile : tiles()) {
        if (tile->isSelected())
            return tile;
    }
    return nullptr;
}

QList<DrawerListTile *> SideMenu::tiles() const
{
    // The search is recursive because the tiles sit inside sections, below the scroll area's
    // content. The list is made on each call, so it follows a rebuild.
    return m_content ? m_content->findChildren<DrawerListTile *>() : QList<DrawerListTile *>{};
}

DrawerListTile *SideMenu::tile(const QString &label) const
{
    // Compares the full label, not the shortened text on the tile; the first match wins.
    for (DrawerListTile *t : tiles())
        if (t->label() == label)
            return t;
    return nullptr;
}

QString SideMenu::versionText() const { return m_version ? m_version->text() : QString(); }

void SideMenu::longPressVersion()
{
    // Same order as in wrap(): the drawer closes before the new page is pushed.
    if (isMobile())
        emit closeRequested();
    // Haptic pulses have no desktop counterpart; the push is all that happens here.
    (void)m_router.push(DebugLogRoute{});
}

bool SideMenu::eventFilter(QObject *watched, QEvent *event)
{
    // A label replaced by rebuild() no longer equals m_version, so its last events are not handled
    // here. The events are only observed: the base class's answer is returned.
    if (watched == m_version) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            m_longPress.start();
        else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave)
            m_longPress.stop();
    }
    return QFrame::eventFilter(watched, event);
}

void SideMenu::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Rebuilds only when the breakpoint is crossed, not on each resize. A drawer's menu is always
    // mobile and never gets here.
    if (isMobile() != m_lastMobile)
        rebuild();
}

// ---------------------------------------------------------------- drawer

namespace {
// Puts a mobile SideMenu on the window as the overlay's card. Closing by an entry, by dismiss(),
// by widening the window or by opening another drawer all leads to closeDrawer().
class DrawerOverlay : public WindowOverlay {
public:
    DrawerOverlay(QWidget *page, QWidget *opener, Router &router) : WindowOverlay(page, opener)
    {
        setObjectName(QStringLiteral("DrawerOverlay"));
        m_menu = new SideMenu(router, true, this);
        connect(m_menu, &SideMenu::closeRequested, this, &DrawerOverlay::closeDrawer);
        setCard(m_menu, SideMenu::kWidth, SideMenu::kWidth);
        const QList<DrawerListTile *> entries = m_menu->tiles();
        DrawerListTile *current = m_menu->currentTile();
        // The focus starts on the entry of the shown page, or on the first entry when none is
        // marked; value(0) gives null for an empty list instead of failing.
        hold(current ? current : entries.value(0));
        // Slides the menu in from just outside the left edge, x from -304 to 0, in 180 ms.
        auto *anim = new QPropertyAnimation(m_menu, "pos", this);
        anim->setDuration(180);
        anim->setStartValue(QPoint(-SideMenu::kWidth, 0));
        anim->setEndValue(QPoint(0, 0));
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }

    /// Closes the drawer; the focus goes back to the drawer button.
    void closeDrawer()
    {
        // Several paths can ask for closing; when release() reports false, the focus is not moved
        // and close() is not called again.
        if (!release())
            return;
        returnFocus();
        close(); // deleted from the event loop
    }

protected:
    void dismiss() override { closeDrawer(); }
    // Keeps the card's present x, so a resize during the slide does not make it jump; only the
    // height follows the window.
    void placeCard(QWidget *card) override { card->setGeometry(card->x(), 0, SideMenu::kWidth, height()); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Black at alpha 110 of 255 dims the page behind to a bit over half its brightness.
        p.fillRect(rect(), QColor(0, 0, 0, 110));
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The base class sees the event first and its answer is passed on, so closing here does
        // not swallow the resize.
        const bool taken = WindowOverlay::eventFilter(watched, event);
        // A window widened past the breakpoint shows the side menu beside the page.
        if (event->type() == QEvent::Resize && watched == window() && isHolding() && !ResponsiveExt::mobile(window()))
            closeDrawer();
        return taken;
    }

private:
    SideMenu *m_menu;
};
} // namespace

void openSideMenuDrawer(QWidget *context, Router &router, QWidget *opener)
{
    if (!context)
        return;
    QWidget *window = context->window();
    // A drawer still open in this window is closed first, so two are not held at once. This also
    // comes before focusWidget() is read below, so the fallback opener is the control focused
    // after that closing.
    for (QWidget *open : window->findChildren<QWidget *>(QStringLiteral("DrawerOverlay"), Qt::FindDirectChildrenOnly)) {
        // DrawerOverlay has no Q_OBJECT macro, so qobject_cast cannot be used for it.
        if (auto *drawer = dynamic_cast<DrawerOverlay *>(open))
            drawer->closeDrawer();
    }
    auto *overlay = new DrawerOverlay(context, opener ? opener : window->focusWidget(), router);
    overlay->raise();
}

QToolButton *addDrawerButton(AppBar *bar, QWidget *page, Router &router)
{
    QToolButton *button = bar->setLeading(QStringLiteral("menu"), {});
    // Named for what it opens, the menu; the app's name heads the menu itself.
    button->setAccessibleName(texts().menu.drawer());
    button->setToolTip(texts().menu.drawer());
    // The click handler lives as long as `page`, its context object, and holds the router by
    // reference, so the router must outlive the page. The button is held through QPointer: if it
    // is gone, openSideMenuDrawer() gets null and falls back to the window's focused control.
    QPointer<QToolButton> opener(button);
    QObject::connect(button, &QToolButton::clicked, page, [page, &router, opener] {
        openSideMenuDrawer(page, router, opener);
    });
    return button;
}

} // namespace ondrel
