/*
 * Builds the wizard pages that hold one choice each: language, compatibility mode, cloud and
 * network. Each page's constructor fills a scrolling column and calls watchRun() last, which
 * registers for changes of the run and draws the current state at once. A press on a tile or the
 * switch only tells the run's notifier; the changed state comes back through redraw(), which sets
 * the marks. So the run holds the truth, and the widgets merely show it, except for the two Wi-Fi
 * fields, which are filled once and from then on only write to the run.
 */
#include "ondrel_setup_app/screens/new_provision/choice_pages/choice_pages.h"

#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

// Makes the wrapping label used for headings, descriptions and hints on these pages.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Left to itself, QLabel guesses the format, and a text with something like a tag in it would
    // be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

/// A card with a large icon, a title and a muted hint.
QWidget *hintCard(const QString &icon, const QString &title, const QString &hint, QWidget *parent)
{
    auto *card = new QFrame(parent);
    markCard(card, true);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    auto *picture = new QLabel(card);
    picture->setPixmap(materialPixmap(icon, currentTheme().colorScheme.primary, 48));
    // Keeps the icon level with the title when the hint wraps to several lines.
    row->addWidget(picture, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *heading = plainLabel(title, card);
    setEmphasised(heading);
    texts->addWidget(heading);
    auto *muted = plainLabel(hint, card);
    setMuted(muted);
    texts->addWidget(muted);
    // The texts get all the width the icon leaves, so the hint wraps as late as possible.
    row->addLayout(texts, 1);
    return card;
}

} // namespace

// ---------------------------------------------------------------- ChoiceTile

ChoiceTile::ChoiceTile(const QString &label, const QString &subtitle, const QString &icon, QWidget *parent)
    : RadioRow(label, subtitle, icon, parent)
{
    setFramed(true);
}

// ---------------------------------------------------------------- ChoicePage

ChoicePage::ChoicePage(ProviderContainer &container, QWidget *parent) : QWidget(parent), m_container(container)
{
    auto *outer = new QVBoxLayout(this);
    // No margins here, so that the scroll bar sits at the page's edge; the column inside brings
    // its own.
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The content follows the width of the visible part, so long labels wrap instead of forcing a
    // sideways scroll.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 16);
    m_column->setSpacing(8);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    m_scroll = scroll;
}

// Posts the scroll to the next turn of the event loop. The timer is dropped with the page, and `w`
// is held by a guarded pointer, since it may be deleted before the timer fires.
void ChoicePage::revealLater(QWidget *w)
{
    // After the layout's turn: the card's place and size are known only then.
    QTimer::singleShot(0, this, [self = QPointer<ChoicePage>(this), card = QPointer<QWidget>(w)] {
        // The card may be hidden again by then, when the user has already moved on to another
        // choice; scrolling to it would show the wrong place.
        if (!self || !card || !card->isVisible())
            return;
        // Carries out a pending layout now; with old geometry the scroll area would aim at where
        // the card used to be.
        if (QWidget *content = self->m_scroll->widget())
            content->layout()->activate();
        // No extra margin sideways, 16 pixels above or below the card.
        self->m_scroll->ensureWidgetVisible(card, 0, 16);
    });
}

// Appends to the column, so it has to be called before the page adds its tiles. An empty
// description adds neither label nor spacing, as on the network page.
void ChoicePage::addHeader(const QString &heading, const QString &description)
{
    auto *title = plainLabel(heading, this);
    setTextRole(title, TextRole::Title);
    setEmphasised(title);
    m_column->addWidget(title);
    if (!description.isEmpty()) {
        auto *muted = plainLabel(description, this);
        setMuted(muted);
        // Takes back part of the column's spacing of 8, so that the description sits closer to its
        // heading than the tiles sit to each other.
        m_column->addSpacing(-4);
        m_column->addWidget(muted);
    }
}

// Must be the last call in the constructor of the derived page. redraw() is pure virtual here, so
// the base constructor could not call it, and the overrides use tiles and fields that have to
// exist by then.
void ChoicePage::watchRun()
{
    m_watch = m_container.watch(newProvisionProvider, [this] {
        // Reading the state or drawing it may throw. The failure ends here with a log entry and
        // does not travel on into whoever reported the change; the page keeps what it showed.
        try {
            redraw(m_watch.value());
        } catch (const std::exception &e) {
            AppLogger::warn(QStringLiteral("Provisioning state unavailable: %1").arg(QString::fromUtf8(e.what())));
        }
    });
    // First drawing, so that a choice made earlier is marked when the user returns to the page.
    // Caught as well, or the exception would abort the page's construction.
    try {
        redraw(m_watch.value());
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Provisioning state unavailable: %1").arg(QString::fromUtf8(e.what())));
    }
}

// The cast is unchecked; it holds because m_watch is only ever set in watchRun(), from
// newProvisionProvider. Before watchRun() there is no run to reach, and the click handlers test
// the result for null.
NewProvisionNotifier *ChoicePage::run() const
{
    return static_cast<NewProvisionNotifier *>(m_watch.notifierBase());
}

// ---------------------------------------------------------------- LanguageSelection

LanguageSelection::LanguageSelection(ProviderContainer &container, QWidget *parent) : ChoicePage(container, parent)
{
    setObjectName(QStringLiteral("LanguageSelection"));
    const auto &t = texts().language;
    addHeader(t.title(), t.description());
    column()->addSpacing(4);
    // The order must match the numeric values of DeviceLanguage counted from 0, because redraw()
    // compares a tile's index with them: the fourth tile, français, is marked only when
    // int(chosen) is 3. A language inserted out of order would still be stored correctly but would
    // mark another tile.
    const QList<std::pair<DeviceLanguage, QString>> languages = {
        {DeviceLanguage::deutsch, t.deutsch()},     {DeviceLanguage::english, t.english()},
        {DeviceLanguage::italiano, t.italiano()},   {DeviceLanguage::francais, t.francais()},
        {DeviceLanguage::netherlands, t.netherlands()}, {DeviceLanguage::espanol, t.espanol()},
        {DeviceLanguage::portugues, t.portugues()}};
    for (const auto &[language, label] : languages) {
        auto *tile = new ChoiceTile(label, {}, {}, this);
        // The language is captured by value, as the list ends with the constructor.
        connect(tile, &ChoiceTile::clicked, this, [this, language] {
            if (auto *r = run())
                r->selectLanguage(language);
        });
        m_tiles << tile;
        column()->addWidget(tile);
    }
    // Takes up the spare height below the tiles, so they stay together at the top of a tall
    // window.
    column()->addStretch(1);
    watchRun();
}

// Marks at most one tile, by position. A run without a language configuration, or with one in
// which nothing is selected yet, leaves every tile unmarked.
void LanguageSelection::redraw(const NewProvisionState &state)
{
    const auto chosen = state.languageConfig() ? state.languageConfig()->selectedLanguage : std::nullopt;
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setChecked(chosen && int(*chosen) == i);
}

// ---------------------------------------------------------------- CompatibilityModeSelection

CompatibilityModeSelection::CompatibilityModeSelection(ProviderContainer &container, QWidget *parent)
    : ChoicePage(container, parent)
{
    setObjectName(QStringLiteral("CompatibilityModeSelection"));
    const auto &t = texts().compatibilityMode;
    addHeader(t.title(), t.description());
    column()->addSpacing(12);
    const QList<std::tuple<CompatibilityMode, QString, QString>> modes = {
        {CompatibilityMode::tyrmel2Default, t.tyrmel2Default(), t.tyrmel2DefaultSubtitle()},
        {CompatibilityMode::tyrmelEHeater, t.tyrmelEHeater(), t.tyrmelEHeaterSubtitle()},
        {CompatibilityMode::tyrmelEImitation, t.tyrmelEImitation(), t.tyrmelEImitationSubtitle()},
        {CompatibilityMode::tyrmel2Limited3kw, t.tyrmel2Limited3kw(), t.tyrmel2Limited3kwSubtitle()}};
    for (const auto &[mode, title, subtitle] : modes) {
        auto *tile = new ChoiceTile(title, subtitle, {}, this);
        // redraw() finds the chosen tile by this value and not by its position, so these tiles may
        // be reordered freely.
        tile->setProperty("mode", int(mode));
        connect(tile, &ChoiceTile::clicked, this, [this, mode] {
            if (auto *r = run())
                r->selectCompatibilityMode(mode);
        });
        m_tiles << tile;
        column()->addWidget(tile);
    }
    column()->addStretch(1);
    watchRun();
}

// The selected mode is a plain value here, not an optional one, so there is no separate case for
// "nothing chosen". A mode that has no tile leaves all of them unmarked.
void CompatibilityModeSelection::redraw(const NewProvisionState &state)
{
    const int chosen = int(state.compatibilityModeConfig().selectedMode);
    for (ChoiceTile *tile : m_tiles)
        tile->setChecked(tile->property("mode").toInt() == chosen);
}

// ---------------------------------------------------------------- CloudSetup

CloudSetup::CloudSetup(ProviderContainer &container, QWidget *parent) : ChoicePage(container, parent)
{
    setObjectName(QStringLiteral("CloudSetup"));
    const auto &t = texts().cloud;
    addHeader(t.title(), t.description());
    column()->addSpacing(8);
    auto *card = new QFrame(this);
    markCard(card, true);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    m_icon = new QLabel(card);
    row->addWidget(m_icon);
    auto *words = new QVBoxLayout;
    words->setSpacing(2);
    auto *title = plainLabel(t.enable(), card);
    setEmphasised(title);
    words->addWidget(title);
    auto *subtitle = plainLabel(t.enableSubtitle(), card);
    setMuted(subtitle);
    words->addWidget(subtitle);
    row->addLayout(words, 1);
    m_switch = new Switch(card);
    m_switch->setObjectName(QStringLiteral("cloudSwitch"));
    // The visible name is a label of its own, so the switch needs the text repeated for screen
    // readers.
    m_switch->setAccessibleName(t.enable());
    row->addWidget(m_switch);
    column()->addWidget(card);
    // Passes the wanted value to the run; the icon's colour follows when the run's change reaches
    // redraw().
    connect(m_switch, &Switch::clicked, this, [this](bool on) {
        if (auto *r = run())
            r->setCloudEnabled(on);
    });
    column()->addSpacing(16);
    auto *note = new QHBoxLayout;
    note->setSpacing(8);
    auto *info = new QLabel(this);
    info->setPixmap(materialPixmap(QStringLiteral("info_outlined"), currentTheme().colorScheme.onSurfaceVariant, 18));
    note->addWidget(info, 0, Qt::AlignTop);
    auto *disclaimer = plainLabel(t.disclaimer(), this);
    setMuted(disclaimer);
    setTextRole(disclaimer, TextRole::BodySmall);
    note->addWidget(disclaimer, 1);
    column()->addLayout(note);
    // A still picture: a moving cloud would add nothing here.
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("cloudPicture"));
    // The pixel ratio is read once, while the page is being built.
    picture->setPixmap(materialPixmap(QStringLiteral("cloud"), currentTheme().colorScheme.primaryContainer, 160,
                                      devicePixelRatioF()));
    picture->setAlignment(Qt::AlignCenter);
    column()->addSpacing(16);
    column()->addWidget(picture);
    column()->addStretch(1);
    watchRun();
}

// Sets the switch and the icon from the same flag, so the two cannot disagree. The icon takes the
// primary colour while the cloud is on and the muted one while it is off.
void CloudSetup::redraw(const NewProvisionState &state)
{
    const bool on = state.cloudConfig().enabled;
    m_switch->setChecked(on);
    const ColorScheme &c = currentTheme().colorScheme;
    m_icon->setPixmap(materialPixmap(QStringLiteral("cloud"), on ? c.primary : c.onSurfaceVariant, 24));
    m_icon->setProperty("on", on);
}

// ---------------------------------------------------------------- NetworkSetup

NetworkSetup::NetworkSetup(ProviderContainer &container, QWidget *parent) : ChoicePage(container, parent)
{
    setObjectName(QStringLiteral("NetworkSetup"));
    const auto &t = texts().network;
    // A snapshot taken before the page watches the run. The supported modes and the first texts of
    // the fields come from it, so a later change of the device type does not alter the tiles of
    // this page.
    const NewProvisionState start = container.read(newProvisionProvider);
    m_modes = supportedNetworkModes(start.deviceType());
    // With a single mode there is nothing to choose: heading, tiles and divider are left out,
    // m_tiles stays empty, and the mode is stored by the timer further down.
    if (m_modes.size() >= 2) {
        addHeader(t.connectionType());
        for (NetworkMode mode : m_modes) {
            // Wi-Fi is the starting value; the two branches replace it for Ethernet and the access
            // point.
            QString label = t.wifi(), icon = QStringLiteral("wifi");
            if (mode == NetworkMode::ethernet) {
                label = t.ethernet();
                icon = QStringLiteral("lan");
            } else if (mode == NetworkMode::ap) {
                label = t.ap();
                icon = QStringLiteral("wifi_tethering");
            }
            auto *tile = new ChoiceTile(label, {}, icon, this);
            connect(tile, &ChoiceTile::clicked, this, [this, mode] {
                if (auto *r = run())
                    r->setNetworkMode(mode);
            });
            // Tile i belongs to m_modes[i]; redraw() relies on the two lists running in step.
            m_tiles << tile;
            column()->addWidget(tile);
        }
        auto *divider = new QFrame(this);
        divider->setFrameShape(QFrame::HLine);
        column()->addSpacing(8);
        column()->addWidget(divider);
        column()->addSpacing(8);
    }

    // This box and the two hint cards are all built up front, whatever the mode, and redraw()
    // shows at most one of them. Hiding the box keeps what was typed when the user tries another
    // mode and comes back.
    m_wifiBox = new QWidget(this);
    auto *wifi = new QVBoxLayout(m_wifiBox);
    wifi->setContentsMargins(0, 0, 0, 0);
    wifi->setSpacing(12);
    auto *wifiHeading = plainLabel(t.wifiConfig(), m_wifiBox);
    setTextRole(wifiHeading, TextRole::Title);
    wifi->addWidget(wifiHeading);
    const ColorScheme &c = currentTheme().colorScheme;
    // Each field keeps its name above it, also once it holds text.
    const auto labelled = [this, wifi](const QString &text, QWidget *buddy, QLayout *fieldRow) {
        auto *group = new QVBoxLayout;
        group->setSpacing(4);
        auto *label = plainLabel(text, m_wifiBox);
        setTextRole(label, TextRole::BodySmall);
        setMuted(label);
        label->setBuddy(buddy);
        group->addWidget(label);
        group->addLayout(fieldRow);
        wifi->addLayout(group);
        return label;
    };
    m_ssid = new QLineEdit(m_wifiBox);
    m_ssid->setObjectName(QStringLiteral("wifiSsid"));
    m_ssid->setAccessibleName(t.wifiSsid());
    m_ssid->addAction(materialIcon(QStringLiteral("wifi"), c.onSurfaceVariant), QLineEdit::LeadingPosition);
    auto *ssidRow = new QHBoxLayout;
    ssidRow->addWidget(m_ssid, 1);
    m_ssidLabel = labelled(t.wifiSsid(), m_ssid, ssidRow);
    m_ssidLabel->setObjectName(QStringLiteral("wifiSsidLabel"));
    m_password = new QLineEdit(m_wifiBox);
    m_password->setObjectName(QStringLiteral("wifiPassword"));
    m_password->setAccessibleName(t.wifiPassword());
    m_password->setEchoMode(QLineEdit::Password);
    m_password->addAction(materialIcon(QStringLiteral("lock_outlined"), c.onSurfaceVariant), QLineEdit::LeadingPosition);
    // A button of its own at the end of the field, so that Tab reaches it.
    m_eye = new QToolButton(m_wifiBox);
    m_eye->setObjectName(QStringLiteral("passwordVisibility"));
    m_eye->setFocusPolicy(Qt::StrongFocus);
    m_eye->setIconSize(QSize(22, 22));
    connect(m_eye, &QToolButton::clicked, this, [this] { setPasswordHidden(!m_hidden); });
    auto *passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(4);
    passwordRow->addWidget(m_password, 1);
    passwordRow->addWidget(m_eye);
    m_passwordLabel = labelled(t.wifiPassword(), m_password, passwordRow);
    m_passwordLabel->setObjectName(QStringLiteral("wifiPasswordLabel"));
    // Gives the eye button its first icon and name, so both the field and the button must exist by
    // now.
    setPasswordHidden(true);
    column()->addWidget(m_wifiBox);
    m_ethernetCard = hintCard(QStringLiteral("lan"), t.ethernet(), t.ethernetHint(), this);
    column()->addWidget(m_ethernetCard);
    m_apCard = hintCard(QStringLiteral("wifi_tethering"), t.ap(), t.apHint(), this);
    column()->addWidget(m_apCard);
    column()->addStretch(1);

    // Filled once; later changes of the run never overwrite what is being typed.
    if (start.networkConfig()) {
        // The stored values go in before the signals are connected, and setText() does not emit
        // textEdited anyway, so filling the fields writes nothing back to the run.
        m_ssid->setText(start.networkConfig()->wifiSsid);
        m_password->setText(start.networkConfig()->wifiPassword);
    }
    // textEdited reports only the user's own changes, unlike textChanged.
    connect(m_ssid, &QLineEdit::textEdited, this, [this] { storeCredentials(); });
    connect(m_password, &QLineEdit::textEdited, this, [this] { storeCredentials(); });
    const bool noMode = !start.networkConfig() || !start.networkConfig()->mode;
    // The only supported mode is chosen for the user, as no tile offers it. A mode already stored
    // is left alone, and with two or more modes the choice stays open.
    if (noMode && m_modes.size() == 1) {
        // Deferred because run() works only after watchRun() below, and so that the run does not
        // change while the page is still being built.
        QTimer::singleShot(0, this, [this, mode = m_modes.first()] {
            if (auto *r = run())
                r->setNetworkMode(mode);
        });
    }
    watchRun();
}

// Switches the field's echo mode and the button's icon and names together with m_hidden; the text
// itself is not touched.
void NetworkSetup::setPasswordHidden(bool hidden)
{
    m_hidden = hidden;
    m_password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // The icon shows the state (struck-out eye while hidden); the name says what a press does.
    m_eye->setIcon(materialIcon(hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility"),
                                currentTheme().colorScheme.onSurfaceVariant, 22));
    const QString name = hidden ? texts().network.showPassword() : texts().network.hidePassword();
    m_eye->setAccessibleName(name);
    m_eye->setToolTip(name);
}

// Sends both values on every edit, whichever field changed. The name is trimmed, the password is
// not, because spaces may belong to it: " Home " is stored as "Home", while " abc " keeps both
// spaces. The fields themselves are not rewritten, so the cursor does not jump.
void NetworkSetup::storeCredentials()
{
    if (auto *r = run())
        r->setWifiCredentials(m_ssid->text().trimmed(), m_password->text());
}

// Also runs after each typed character, since storing the credentials changes the run. It
// therefore leaves the text fields alone and scrolls only when the mode itself has changed.
void NetworkSetup::redraw(const NewProvisionState &state)
{
    const std::optional<NetworkMode> mode = state.networkConfig() ? state.networkConfig()->mode : std::nullopt;
    // An empty mode equals none of the entries, so nothing is marked until a choice is made.
    for (int i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setChecked(mode == m_modes.value(i));
    // Chosen now (not the choice the page opened with).
    const bool chosenNow = m_drawn && mode != m_drawnMode;
    // Stored only after chosenNow has been worked out from the old values. Opening the page with
    // Ethernet stored gives false, as nothing was drawn before; going from Wi-Fi to Ethernet gives
    // true; the next redraw in Ethernet mode gives false again.
    m_drawn = true;
    m_drawnMode = mode;
    // Without a mode all three comparisons fail, and the page shows only the tiles.
    m_wifiBox->setVisible(mode == NetworkMode::wifi);
    m_ethernetCard->setVisible(mode == NetworkMode::ethernet);
    m_apCard->setVisible(mode == NetworkMode::ap);
    // A hint a choice reveals is no Tab stop: brought into view here, or a keyboard user
    // never sees it (on a low window it opens below the page's visible part).
    if (chosenNow && mode == NetworkMode::ethernet)
        revealLater(m_ethernetCard);
    if (chosenNow && mode == NetworkMode::ap)
        revealLater(m_apCard);
}

} // namespace ondrel
