/*
 * Shows the operating modes of a device as a column of cards and keeps them in step with the
 * provisioning state. Clicks and edits are handed to the notifier; the watch on
 * newProvisionProvider calls redraw, which reads the state and writes it back into the cards and
 * fields. redraw rebuilds the tiles when device type, capabilities or offered modes differ, swaps
 * the body when the selected mode differs, and refreshes the option values last. The option
 * builders store their controls in guarded pointers, which have to be cleared before a new body is
 * built, because updateOptions takes a non-null pointer to mean that the option is on the page.
 */
#include "ondrel_setup_app/screens/new_provision/mode/mode_selection.h"

#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/int_field.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace ondrel {

namespace {

constexpr int kColourMs = 200;
constexpr int kHeightMs = 180;
/// Number fields stay short on wide windows, their label and unit close to the input.
constexpr int kFieldMaxWidth = 480;

// Plain text format keeps characters such as "<" in a translation from being read as markup. Word
// wrap makes the label's height depend on its width, which is why ModeTile::setBody has to ask its
// layout for a height at a given width.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QColor mixColour(const QColor &from, const QColor &to, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// The banner's own label is switched to plain text for the same reason as in plainLabel.
InfoBanner *plainBanner(const QString &text, QWidget *parent)
{
    auto *banner = new InfoBanner(text, parent);
    banner->textLabel()->setTextFormat(Qt::PlainText);
    return banner;
}

/// A row of a title (with an optional muted subtitle) and a switch at the far end.
QWidget *switchRow(const QString &title, const QString &subtitle, Switch *&toggle, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setMaximumWidth(kFieldMaxWidth);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(16);
    auto *words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(plainLabel(title, row));
    if (!subtitle.isEmpty()) {
        auto *small = plainLabel(subtitle, row);
        setTextRole(small, TextRole::BodySmall);
        setMuted(small);
        words->addWidget(small);
    }
    line->addLayout(words, 1);
    // `toggle` is an output: the caller gets the new switch through it, while `row` owns the
    // switch as its parent. The visible title is a separate label, so the switch carries the title
    // and subtitle as its accessible texts too.
    toggle = new Switch(row);
    toggle->setAccessibleName(title);
    toggle->setAccessibleDescription(subtitle);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    return row;
}

/// The focusable widgets under `root` in creation order (a compound field counts by the
/// widget that takes its focus).
QList<QWidget *> focusablesIn(QWidget *root)
{
    QList<QWidget *> out;
    if (!root)
        return out;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Qt::TabFocus is one bit of the policy, so StrongFocus passes and ClickFocus does not. A
        // widget with a focus proxy is left out because the proxy takes the focus in its place;
        // listing both would put one stop into the order twice.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy())
            out << w;
    }
    return out;
}

} // namespace

// An empty `type` equals none of the enum values, so an unknown device falls through to "3", as do
// all types not named here. The text is fixed and does not follow the locale's decimal separator.
QString modePowerText(std::optional<DeviceType> type)
{
    if (type == DeviceType::brenvo9s || type == DeviceType::dravikIot9)
        return QStringLiteral("9");
    if (type == DeviceType::dravikIot35)
        return QStringLiteral("3.5");
    return QStringLiteral("3");
}

// There is no default branch, so a compiler can warn when a new mode is left out. mode8 breaks out
// to the return below the switch, which gives the function a result on each path. The capability
// test there has to match the one in modeInformation, or mode 8 would show the description of one
// variant with the information of the other.
QString modeDescription(MainMode mode, std::optional<DeviceType> type, const QList<Capability> &capabilities)
{
    const auto &t = texts().mode;
    const QString power = modePowerText(type);
    switch (mode) {
    case MainMode::mode1:
        return t.description1(power);
    case MainMode::mode2:
        return t.description2();
    case MainMode::mode3:
        return t.description3(power);
    case MainMode::mode4:
        return t.description4();
    case MainMode::mode5:
        return t.description5();
    case MainMode::mode6:
        return t.description6();
    case MainMode::mode7:
        return t.description7();
    case MainMode::mode8:
        break;
    }
    return capabilities.contains(Capability::supportsTuxhornIntegration) ? t.description8tuxhornmode()
                                                                          : t.description8frequencymode();
}

QString modeInformation(MainMode mode, const QList<Capability> &capabilities)
{
    const auto &t = texts().mode;
    switch (mode) {
    case MainMode::mode1:
        return t.info1();
    case MainMode::mode2:
        return t.info2();
    case MainMode::mode3:
        return t.info3();
    case MainMode::mode4:
        return t.info4();
    case MainMode::mode5:
        return t.info5();
    case MainMode::mode6:
        return t.info6();
    case MainMode::mode7:
        return t.info7();
    case MainMode::mode8:
        break;
    }
    return capabilities.contains(Capability::supportsTuxhornIntegration) ? t.info8tuxhornmode()
                                                                          : t.info8frequencymode();
}

// `n` is shown as part of the label and is not put into the field. With n = 15 and minutes = true
// the label gets the minute suffix for 15; with n = 500 and minutes = false it gets the watt
// suffix for 500.
QString labelWithDefault(const QString &label, qint64 n, bool minutes)
{
    const auto &o = texts().mode.options;
    return label + QLatin1Char(' ') + (minutes ? o.defaultSuffixMin(n) : o.defaultSuffixW(n));
}

namespace {

QString modeTitle(MainMode mode)
{
    const auto &t = texts().mode;
    switch (mode) {
    case MainMode::mode1:
        return t.mode1();
    case MainMode::mode2:
        return t.mode2();
    case MainMode::mode3:
        return t.mode3();
    case MainMode::mode4:
        return t.mode4();
    case MainMode::mode5:
        return t.mode5();
    case MainMode::mode6:
        return t.mode6();
    case MainMode::mode7:
        return t.mode7();
    case MainMode::mode8:
        break;
    }
    return t.mode8();
}

} // namespace

// ---------------------------------------------------------------- ChoiceCard

ChoiceCard::ChoiceCard(int tintAlpha, QWidget *parent) : QWidget(parent), m_tintAlpha(tintAlpha)
{
    m_anim.setDuration(kColourMs);
    connect(&m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        // paintEvent derives border and fill from m_mix, so each animation step stores the new
        // value and asks for a repaint.
        m_mix = v.toDouble();
        update();
    });
}

// An unchanged value returns at once. That matters because redraw calls this on each tile at each
// state change, and a running fade would otherwise start again each time.
void ChoiceCard::setChosen(bool chosen)
{
    if (m_chosen == chosen)
        return;
    m_chosen = chosen;
    m_anim.stop();
    if (!isVisible()) {
        // Nothing to watch: take the end colours at once.
        m_mix = chosen ? 1.0 : 0.0;
        update();
        return;
    }
    // Starting from the current mix avoids a jump when the choice is reversed during a fade: a
    // card dropped at 0.4 fades from 0.4 to 0, not from 1.
    m_anim.setStartValue(m_mix);
    m_anim.setEndValue(chosen ? 1.0 : 0.0);
    m_anim.start();
}

void ChoiceCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTheme &theme = currentTheme();
    const ColorScheme &c = theme.colorScheme;
    // Chosen: tinted, with the theme's chosen edge (never the focus ring's primary line).
    const QColor tinted = compositeOver(c.primary, m_tintAlpha / 255.0, c.surface);
    p.setPen(QPen(mixColour(c.outline, theme.selectedBorder, m_mix), 1.0));
    p.setBrush(mixColour(c.surface, tinted, m_mix));
    // The half-pixel inset puts the centre of the 1 px line on the middle of the outermost pixels.
    // Without it, half of the line would fall outside the widget and be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---------------------------------------------------------------- ModeTile

ModeTile::ModeTile(MainMode mode, const QString &title, const QString &description, QWidget *parent)
    : ChoiceCard(30, parent), m_mode(mode)
{
    setObjectName(QStringLiteral("modeTile_%1").arg(valueName(mode)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    m_row = new RadioRow(title, description, {}, this);
    column->addWidget(m_row);
    // m_clip stands between the tile and the body so that its maximum height can be animated while
    // the body keeps its own size rules. It starts at height 0 and hidden, so a closed tile takes
    // up just its row.
    m_clip = new QWidget(this);
    auto *inner = new QVBoxLayout(m_clip);
    inner->setContentsMargins(14, 0, 14, 10);
    inner->setSpacing(0);
    m_clip->setMaximumHeight(0);
    m_clip->hide();
    column->addWidget(m_clip);
    m_height.setDuration(kHeightMs);
    m_height.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_height, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_clip->setMaximumHeight(v.toInt()); });
    // This runs when an animation reaches its end, not when setBody stops one half way. The end
    // value tells the direction: above 0 the tile has opened, 0 means it has closed.
    connect(&m_height, &QVariantAnimation::finished, this, [this] {
        if (m_height.endValue().toInt() > 0) {
            // The cap is lifted once the tile is open, so that the body can still grow, for
            // example when the AUX minimum power row appears or a narrower window wraps the texts
            // onto more lines.
            m_clip->setMaximumHeight(QWIDGETSIZE_MAX);
            return;
        }
        // setBody(nullptr) disables the body it gives up, so a disabled body here is one that has
        // finished closing and can go.
        if (m_body && !m_body->isEnabled()) {
            m_body->deleteLater();
            m_body = nullptr;
        }
        m_clip->hide();
    });
}

// Takes ownership of `body` by reparenting it into m_clip. The current body must not be passed
// again, since it is deleted before the new one is put in. While a tile closes, body() still
// returns the old body, until the animation's finished handler drops it.
void ModeTile::setBody(QWidget *body)
{
    // Stopping comes first, so that no later step of the old animation overwrites the height set
    // below. `from` then picks up the height on screen, and a tile reopened while closing carries
    // on from there.
    m_height.stop();
    const int from = m_clip->isVisible() ? m_clip->height() : 0;
    if (m_body) {
        if (body) {
            // Deleted at once, not with deleteLater: an old body still in the layout would be
            // counted in the target height measured below.
            delete m_body;
            m_body = nullptr;
        } else {
            // Kept while it closes, but out of reach of the keyboard and the mouse.
            m_body->setEnabled(false);
        }
    }
    if (body) {
        m_body = body;
        body->setParent(m_clip);
        m_clip->layout()->addWidget(body);
        // The cap is set before show(), so the body does not flash up at full height before the
        // animation starts.
        m_clip->setMaximumHeight(from);
        m_clip->show();
        body->show();
        QLayout *layout = m_clip->layout();
        // A clip that has not been laid out yet may have no width. The tile's width less the 2 px
        // margin on either side stands in for it: a tile of 484 px gives 480. The width counts
        // because wrapped labels get taller as they get narrower.
        const int w = m_clip->width() > 0 ? m_clip->width() : std::max(0, width() - 4);
        const int to = layout->hasHeightForWidth() ? layout->totalHeightForWidth(w) : layout->totalSizeHint().height();
        // On a tile that is not visible the body opens without animation, with the cap already
        // lifted. This is the path taken while the page is built in its constructor.
        if (!isVisible()) {
            m_clip->setMaximumHeight(QWIDGETSIZE_MAX);
            return;
        }
        m_height.setStartValue(from);
        // The end value must stay above 0, because the finished handler reads 0 as "closed" and
        // would hide the clip.
        m_height.setEndValue(std::max(to, 1));
        m_height.start();
        return;
    }
    // With no body, or with no one to see the movement, the tile closes at once. Otherwise the
    // disabled body stays until the animation below has ended.
    if (!m_body || !isVisible()) {
        if (m_body) {
            m_body->deleteLater();
            m_body = nullptr;
        }
        m_clip->setMaximumHeight(0);
        m_clip->hide();
        return;
    }
    m_height.setStartValue(from);
    m_height.setEndValue(0);
    m_height.start();
}

// ---------------------------------------------------------------- RelayOptionCard

RelayOptionCard::RelayOptionCard(const QString &title, const QString &information, IntField *field,
                                 QWidget *parent)
    : ChoiceCard(20, parent), m_field(field)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(0);
    m_row = new RadioRow(title, {}, {}, this);
    column->addWidget(m_row);
    m_details = new QWidget(this);
    auto *inner = new QVBoxLayout(m_details);
    inner->setContentsMargins(14, 0, 14, 12);
    inner->setSpacing(4);
    inner->addWidget(plainBanner(information, m_details));
    // The field is created by the caller and belongs to the card from here on; mode3Options
    // therefore makes its two relay fields without a parent.
    field->setParent(m_details);
    inner->addWidget(field);
    m_details->hide();
    column->addWidget(m_details);
}

// Sets border, radio and details together so that they cannot disagree. The colours fade, but the
// details appear and vanish at once; an open ModeTile follows the new height because its clip has
// no cap by then.
void RelayOptionCard::setOptionChosen(bool chosen)
{
    setChosen(chosen);
    m_row->setChecked(chosen);
    m_details->setVisible(chosen);
}

// ---------------------------------------------------------------- ModeSelection

ModeSelection::ModeSelection(ProviderContainer &container, QWidget *parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("ModeSelection"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The content follows the width of the scroll area, so the labels wrap instead of running off
    // to the side. The scroll area itself takes no focus, which saves a Tab stop ahead of the
    // tiles.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *content = new QWidget(scroll);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 16);
    m_column->setSpacing(12);
    auto *heading = plainLabel(texts().stepper.mode(), content);
    heading->setObjectName(QStringLiteral("modeHeading"));
    setTextRole(heading, TextRole::Title);
    setEmphasised(heading);
    m_column->addWidget(heading);
    m_tileColumn = new QVBoxLayout;
    m_tileColumn->setSpacing(8);
    m_column->addLayout(m_tileColumn);
    m_column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // The watch has to be stored before redraw runs, since redraw reads the state through m_watch,
    // and the tile column has to exist because rebuildTiles adds to it. The direct call draws the
    // first state without waiting for a change.
    m_watch = m_container.watch(newProvisionProvider, [this] { redraw(); });
    redraw();
}

ModeSelection::~ModeSelection() = default;

// The cast is not checked at run time, so it holds just as long as m_watch watches
// newProvisionProvider. Callers test the result for null before they use it.
NewProvisionNotifier *ModeSelection::run() const
{
    return static_cast<NewProvisionNotifier *>(m_watch.notifierBase());
}

// Returns nullptr for a mode that the device does not offer, so callers have to check.
ModeTile *ModeSelection::tile(MainMode mode) const
{
    for (ModeTile *t : m_tiles)
        if (t->mode() == mode)
            return t;
    return nullptr;
}

// Brings the page in line with the state, from coarse to fine: tiles, chosen marks, body, option
// values. Going from mode 1 to mode 3, for example, closes the body of tile 1, forgets its
// controls, builds the body of tile 3 and fills it. A later edit in that body just reaches
// updateOptions, so the field being typed in is not replaced.
void ModeSelection::redraw()
{
    NewProvisionState state;
    try {
        state = m_watch.value();
    } catch (const std::exception &e) {
        // When the state cannot be read, the page is left as it was last drawn.
        AppLogger::warn(QStringLiteral("Provisioning state unavailable: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    const std::optional<DeviceType> type = state.deviceType();
    const QList<Capability> capabilities = state.device() ? state.device()->capabilities() : QList<Capability>();
    // Without a device type no modes are offered and the page shows its heading alone.
    const QList<MainMode> modes = type ? supportedMainModes(*type, capabilities) : QList<MainMode>();
    if (m_tiles.isEmpty() || modes != m_modes || capabilities != m_capabilities || type != m_type) {
        // These members are set before rebuildTiles, which reads type and capabilities for the
        // descriptions. A change in either one forces a rebuild even if the list of modes stays
        // the same, since texts and options depend on them.
        m_type = type;
        m_capabilities = capabilities;
        m_modes = modes;
        rebuildTiles(modes, state);
    }
    const ModeConfig config = state.modeConfig().value_or(ModeConfig{});
    const std::optional<MainMode> selected = config.selectedMode;
    for (ModeTile *t : m_tiles) {
        const bool chosen = selected == t->mode();
        t->setChosen(chosen);
        t->row()->setChecked(chosen);
    }
    if (selected != m_bodyMode) {
        if (m_bodyMode)
            if (ModeTile *old = tile(*m_bodyMode))
                old->setBody(nullptr);
        // Cleared before buildBody, which fills the pointers again for the new mode. The controls
        // of the old body may live on while it closes, so their guarded pointers would not become
        // null by themselves, and updateOptions would go on writing to them.
        clearOptionPointers();
        // Stored even if no tile offers the selected mode; then no body opens and the option
        // pointers stay null.
        m_bodyMode = selected;
        if (selected)
            if (ModeTile *now = tile(*selected))
                now->setBody(buildBody(*selected, state));
        fixTabOrder();
    }
    // Has to come after buildBody, because new fields and switches are created without the
    // configured values.
    updateOptions(config);
}

void ModeSelection::rebuildTiles(const QList<MainMode> &modes, const NewProvisionState &)
{
    // deleteLater keeps the old tiles alive until control is back in the event loop. They are
    // taken out of the layout and hidden first, so they do not share the page with the new ones
    // until then.
    for (ModeTile *t : m_tiles) {
        m_tileColumn->removeWidget(t);
        t->hide();
        t->deleteLater();
    }
    m_tiles.clear();
    clearOptionPointers();
    // Forgetting the body's mode makes redraw see a difference and open a body in the new tile,
    // even when the selected mode is still the same.
    m_bodyMode.reset();
    for (MainMode mode : modes) {
        auto *t = new ModeTile(mode, modeTitle(mode), modeDescription(mode, m_type, m_capabilities),
                               m_tileColumn->parentWidget());
        // clicked comes from activating the button and not from setChecked, so the marks set by
        // redraw do not return to the notifier as new choices.
        connect(t->row(), &QAbstractButton::clicked, this, [this, mode] {
            if (auto *r = run())
                r->selectMode(mode);
        });
        m_tileColumn->addWidget(t);
        m_tiles << t;
    }
    fixTabOrder();
}

QWidget *ModeSelection::buildBody(MainMode mode, const NewProvisionState &)
{
    // Created without a parent; ModeTile::setBody takes it over. Modes without options of their
    // own, and modes whose capability is lacking, get the information banner alone, as the option
    // builders return nullptr then.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("modeBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(plainBanner(modeInformation(mode, m_capabilities), body));
    QWidget *options = nullptr;
    if (mode == MainMode::mode1)
        options = mode1Options(body);
    else if (mode == MainMode::mode3)
        options = mode3Options(body);
    else if (mode == MainMode::mode4)
        options = mode4Options(body);
    if (options) {
        column->addSpacing(8);
        column->addWidget(options);
    }
    return body;
}

QWidget *ModeSelection::mode1Options(QWidget *parent)
{
    if (!m_capabilities.contains(Capability::supportsAuxRelayMode1))
        return nullptr;
    const auto &o = texts().mode.options;
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("mode1Options"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeDivider(block));
    Switch *toggle = nullptr;
    column->addWidget(switchRow(o.auxRelay(), o.auxRelaySubtitle(), toggle, block));
    toggle->setObjectName(QStringLiteral("auxRelaySwitch"));
    m_auxSwitch = toggle;
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) {
        if (auto *r = run())
            r->setAuxRelayEnabled(on);
    });
    // Nested in the AUX relay block: a device with the minimum power capability but without
    // supportsAuxRelayMode1 gets neither control.
    if (m_capabilities.contains(Capability::supportsAuxRelayMinPowerMode1)) {
        auto *holder = new QWidget(block);
        auto *inner = new QVBoxLayout(holder);
        inner->setContentsMargins(0, 4, 0, 0);
        m_auxMinPower = new IntField({.label = labelWithDefault(o.auxRelayMinPower(), 1),
                                      .hint = o.auxRelayMinPowerHint(),
                                      .suffix = o.auxRelayMinPowerSuffix(),
                                      .onChanged =
                                          [this](std::optional<qint64> v) {
                                              if (auto *r = run())
                                                  r->setAuxRelayMinPower(v);
                                          }},
                                     holder);
        m_auxMinPower->setMaximumWidth(kFieldMaxWidth);
        m_auxMinPower->setObjectName(QStringLiteral("auxRelayMinPower"));
        inner->addWidget(m_auxMinPower);
        // Starts hidden; updateOptions shows the row while auxRelayEnabled is set. The holder is
        // what gets hidden, so that its top margin goes away together with the field.
        holder->hide();
        m_auxMinPowerRow = holder;
        column->addWidget(holder);
    }
    return block;
}

QWidget *ModeSelection::mode3Options(QWidget *parent)
{
    const bool tolerance = m_capabilities.contains(Capability::supportsMode3ControlTolerance);
    const bool relay = m_capabilities.contains(Capability::supportsMode3RelayPowerSource);
    if (!tolerance && !relay)
        return nullptr;
    const auto &o = texts().mode.options;
    // Picks the defaults named in the labels: brenvo9s gets 150 for the tolerance and 9000 for the
    // relay load, while other types, or no type, get 50 and 3000.
    const bool large = m_type == DeviceType::brenvo9s;
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("mode3Options"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeDivider(block));
    column->addSpacing(12);
    if (tolerance) {
        m_tolerance = new IntField({.label = labelWithDefault(o.controlTolerance(), large ? 150 : 50),
                                    .hint = o.controlToleranceHint(),
                                    .suffix = o.controlToleranceSuffix(),
                                    .onChanged =
                                        [this](std::optional<qint64> v) {
                                            if (auto *r = run())
                                                r->setControlTolerance(v);
                                        }},
                                   block);
        m_tolerance->setMaximumWidth(kFieldMaxWidth);
        m_tolerance->setObjectName(QStringLiteral("controlTolerance"));
        column->addWidget(m_tolerance);
        if (relay)
            column->addSpacing(16);
    }
    if (relay) {
        auto *heading = plainLabel(o.relayPowerSource(), block);
        setTextRole(heading, TextRole::TitleSmall);
        column->addWidget(heading);
        column->addSpacing(4);
        m_relayLoad = new IntField({.label = labelWithDefault(o.relayLoad(), large ? 9000 : 3000),
                                    .hint = o.relayLoadHint(),
                                    .suffix = o.relayLoadSuffix(),
                                    .onChanged =
                                        [this](std::optional<qint64> v) {
                                            if (auto *r = run())
                                                r->setM3RelayLoad(v);
                                        }});
        m_relayLoad->setMaximumWidth(kFieldMaxWidth);
        m_relayLoad->setObjectName(QStringLiteral("relayLoad"));
        m_relay0 = new RelayOptionCard(o.relayLoad0Title(), o.relayLoad0Info(), m_relayLoad, block);
        m_relay0->setObjectName(QStringLiteral("relayOption0"));
        column->addWidget(m_relay0);
        column->addSpacing(8);
        m_meterId = new IntField({.label = o.relayMeterId(),
                                  .hint = o.relayMeterIdHint(),
                                  .onChanged =
                                      [this](std::optional<qint64> v) {
                                          if (auto *r = run())
                                              r->setM3RelayMeterId(v);
                                      }});
        m_meterId->setMaximumWidth(kFieldMaxWidth);
        m_meterId->setObjectName(QStringLiteral("meterId"));
        m_relay1 = new RelayOptionCard(o.relayLoad1Title(), o.relayLoad1Info(), m_meterId, block);
        m_relay1->setObjectName(QStringLiteral("relayOption1"));
        column->addWidget(m_relay1);
        // The value sent on a click is the same 0 or 1 that updateOptions compares with
        // m3RelayMode. Both cards are set from that one number, so at most one of them is open,
        // and neither is if it holds anything else.
        for (const auto &[card, value] : {std::pair{m_relay0.data(), 0}, std::pair{m_relay1.data(), 1}}) {
            connect(card->row(), &QAbstractButton::clicked, this, [this, value] {
                if (auto *r = run())
                    r->setM3RelayMode(value);
            });
        }
    }
    return block;
}

QWidget *ModeSelection::mode4Options(QWidget *parent)
{
    if (!m_capabilities.contains(Capability::supportsMode4SwitchingFunction))
        return nullptr;
    const auto &o = texts().mode.options;
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("mode4Options"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeDivider(block));
    column->addSpacing(12);
    // Builds one number field whose edits go to the given notifier method. `setter` is captured by
    // value because onChanged runs long after this call has returned. `minutes` decides both the
    // suffix of the field and the unit in its label, so the two agree.
    auto field = [this, block](const QString &label, qint64 n, bool minutes, const QString &hint, const char *name,
                               void (NewProvisionNotifier::*setter)(std::optional<qint64>)) {
        auto *f = new IntField({.label = labelWithDefault(label, n, minutes),
                                .hint = hint,
                                .suffix = minutes ? texts().mode.options.minuteSuffix() : QStringLiteral("W"),
                                .onChanged =
                                    [this, setter](std::optional<qint64> v) {
                                        if (auto *r = run())
                                            (r->*setter)(v);
                                    }},
                               block);
        f->setMaximumWidth(kFieldMaxWidth);
        f->setObjectName(QLatin1String(name));
        return f;
    };
    m_schaltLev = field(o.schaltPowerThreshold(), 500, false, o.schaltPowerThresholdHint(), "schaltLev",
                        &NewProvisionNotifier::setSchaltLev);
    column->addWidget(m_schaltLev);
    Switch *toggle = nullptr;
    // The empty subtitle makes switchRow leave out the second line.
    column->addWidget(switchRow(o.schaltRegulateOnRelay(), {}, toggle, block));
    toggle->setObjectName(QStringLiteral("schaltRegulateSwitch"));
    m_schaltSwitch = toggle;
    connect(toggle, &QAbstractButton::clicked, this, [this](bool on) {
        if (auto *r = run())
            r->setSchaltRegulateOnRelay(on);
    });
    column->addSpacing(8);
    m_schaltT1 = field(o.schaltTimeThreshold(), 15, true, o.schaltTimeThresholdHint(), "schaltT1",
                       &NewProvisionNotifier::setSchaltT1);
    column->addWidget(m_schaltT1);
    column->addSpacing(12);
    m_schaltT2 = field(o.schaltMinTimeOn(), 30, true, o.schaltMinTimeOnHint(), "schaltT2",
                       &NewProvisionNotifier::setSchaltT2);
    column->addWidget(m_schaltT2);
    column->addSpacing(12);
    m_schaltT3 = field(o.schaltMinTimeOff(), 30, true, o.schaltMinTimeOffHint(), "schaltT3",
                       &NewProvisionNotifier::setSchaltT3);
    column->addWidget(m_schaltT3);
    return block;
}

// Drops the references without deleting anything; the widgets belong to the body, which ModeTile
// disposes of. A control added to an option builder needs a line here and one in updateOptions.
void ModeSelection::clearOptionPointers()
{
    m_auxSwitch = nullptr;
    m_auxMinPowerRow = nullptr;
    m_auxMinPower = nullptr;
    m_tolerance = nullptr;
    m_relay0 = nullptr;
    m_relay1 = nullptr;
    m_relayLoad = nullptr;
    m_meterId = nullptr;
    m_schaltLev = nullptr;
    m_schaltSwitch = nullptr;
    m_schaltT1 = nullptr;
    m_schaltT2 = nullptr;
    m_schaltT3 = nullptr;
}

// Writes the configuration into the controls that are on the page; null pointers are options of
// other modes or ones the device lacks. It runs on each redraw, so it also covers changes that
// were not made on this page.
void ModeSelection::updateOptions(const ModeConfig &config)
{
    if (m_auxSwitch)
        m_auxSwitch->setChecked(config.auxRelayEnabled);
    if (m_auxMinPowerRow)
        m_auxMinPowerRow->setVisible(config.auxRelayEnabled);
    if (m_auxMinPower)
        m_auxMinPower->setValue(config.auxRelayMinPower);
    if (m_tolerance)
        m_tolerance->setValue(config.controlTolerance);
    if (m_relay0)
        m_relay0->setOptionChosen(config.m3RelayMode == 0);
    if (m_relay1)
        m_relay1->setOptionChosen(config.m3RelayMode == 1);
    if (m_relayLoad)
        m_relayLoad->setValue(config.m3RelayLoad);
    if (m_meterId) {
        m_meterId->setValue(config.m3RelayMeterId);
        // A missing id is not reported as an error, and a bad one is reported just while relay
        // option 1 is chosen. With a bad id and m3RelayMode 0 there is no message; switching to 1
        // brings it up, and std::nullopt takes it away again.
        const bool wrong = config.m3RelayMode == 1 && config.m3RelayMeterId && !isValidMeterSerial(config.m3RelayMeterId);
        m_meterId->setErrorText(wrong ? std::optional(texts().mode.options.relayMeterIdError()) : std::nullopt);
    }
    if (m_schaltLev)
        m_schaltLev->setValue(config.schaltLev);
    if (m_schaltSwitch)
        m_schaltSwitch->setChecked(config.schaltMde == 1);
    if (m_schaltT1)
        m_schaltT1->setValue(config.schaltT1);
    if (m_schaltT2)
        m_schaltT2->setValue(config.schaltT2);
    if (m_schaltT3)
        m_schaltT3->setValue(config.schaltT3);
}

void ModeSelection::fixTabOrder()
{
    // Option controls are made after the tiles below them; Tab still follows the page.
    QList<QWidget *> order;
    for (ModeTile *t : m_tiles) {
        order << t->row();
        // The test on m_bodyMode leaves out a tile that is still closing, whose old body is
        // disabled. With mode 1 chosen the order is row 1, AUX switch, minimum power, row 2 and so
        // on. The minimum power field gets its place even while hidden, so showing it later needs
        // no new order.
        if (m_bodyMode == t->mode())
            order << focusablesIn(t->body());
    }
    // Chains neighbours in pairs: a, b, c gives a to b and then b to c. With fewer than two
    // widgets there is nothing to chain.
    for (int i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

} // namespace ondrel
