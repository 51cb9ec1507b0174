/*
 * Turns a colour scheme into the look of the whole application: a theme record, and from it a
 * palette and a style sheet that applyTheme puts in place together with a Fusion-based style. The
 * applied theme is kept by address, and hand-painted focus rings and menu icons read their colours
 * from it through currentTheme, which is the dark theme until one has been applied. Widgets pick
 * their look through dynamic properties that the sheet's selectors match; the setters near the end
 * write such a property and then repolish, because a changed property alone does not restyle a
 * widget. Icons are SVG resources recoloured in memory before they are rendered.
 */
#include "ondrel_core/theme/app_theme.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/menu_placement.h"
#include "ondrel_core/theme/return_press.h"
#include "ondrel_core/theme/wheel_guard.h"

#include <QApplication>
#include <algorithm>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QWidget>

// Q_INIT_RESOURCE declares an external function, so it has to be expanded outside of any
// namespace; that is why this wrapper stands above the ondrel namespace and is called from inside
// it. Calling it repeatedly does no harm, so each entry point that needs the icons can call it for
// itself.
static void initIconResources() { Q_INIT_RESOURCE(ondrel_icons); }

namespace ondrel {
namespace {

// Derives the theme's own colours from a scheme. The app bar is the exception: its colours are
// fixed here and so are the same in the light and the dark theme, while the selection and
// highlight colours follow the scheme's primary colour.
AppTheme makeTheme(const ColorScheme &scheme)
{
    AppTheme t;
    t.colorScheme = scheme;
    // The number is read as alpha, red, green, blue: FF is opaque, then 00, 66 and 99 give 0, 102
    // and 153, which the style sheet receives as rgba(0,102,153,1.000).
    t.appBarBackground = QColor::fromRgba(0xFF006699);
    t.appBarForeground = Qt::white;
    t.appBarSurfaceTint = Qt::transparent;
    t.fontFamily = QStringLiteral("Noto Sans");
    // A tint of the primary colour and an edge half-way to it: clearly chosen, and still
    // unlike the focus ring (full primary, on no fill).
    t.selectedFill = compositeOver(scheme.primary, 0.16, scheme.surface);
    t.selectedBorder = compositeOver(scheme.primary, 0.45, scheme.surface);
    // The primary colour on the menus' and lists' containers: far above 3:1 in both
    // schemes, and the same mark as the date picker's chosen day.
    t.highlightFill = scheme.primary;
    t.onHighlight = scheme.onPrimary;
    return t;
}

// Does not own the theme it points to. It is null until applyTheme runs, and from then on the
// theme must stay alive, since painting code reads it through currentTheme at any later time.
const AppTheme *g_current = nullptr;

// Writes a colour in the form the style sheet takes, with the alpha as a fraction of three
// decimals: an alpha of 0.12 comes out as 0.120. QString::number does not follow the locale, so
// the decimal separator is a point even where the system writes a comma, which would otherwise add
// a fifth argument.
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// Replaces the alpha instead of multiplying it, so a transparency the colour already had is lost.
// The colour is taken by value, which leaves the scheme's own entry untouched.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

/// Fusion with two changes: the focus look comes from the style sheet alone (no dotted or
/// tinted focus rectangle inside the sheet's ring), and a disabled icon is the normal one
/// at the theme's disabled opacity (Fusion's grey shift keeps light icons almost as bright
/// on a dark surface).
class AppStyle : public QProxyStyle {
public:
    // The proxy style takes ownership of the Fusion style it is given; whatever is not overridden
    // below goes on to Fusion.
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // Painting nothing here means that a control has no focus mark unless the sheet has a
        // :focus rule for it or its own painting calls paintFocusRing. A new kind of Tab stop
        // needs one of the two.
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    /// A scroll area is the frame of a page's content, not a control: Tab passes it by to
    /// the controls inside (the area scrolls to the focused one), a click still gives it
    /// the keys for scrolling.
    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // Only StrongFocus is narrowed; other policies, such as NoFocus or TabFocus, are left as
        // they are. The check runs at each polish, so an area that is meant to stay a Tab stop
        // needs a policy other than StrongFocus, or the next repolish takes Tab away from it
        // again.
        if (qobject_cast<QScrollArea *>(widget) && widget->focusPolicy() == Qt::StrongFocus)
            widget->setFocusPolicy(Qt::ClickFocus);
    }
    using QProxyStyle::polish;

    // QIcon asks the style for a pixmap when the icon has none of its own for the wanted mode. An
    // icon that was given a disabled pixmap therefore does not pass through here, and neither do
    // the Active and Selected pixmaps that menuIcon supplies.
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap &pixmap, const QStyleOption *option) const override
    {
        if (mode != QIcon::Disabled)
            return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
        return disabledPixmap(pixmap);
    }
};

} // namespace

// Fades a pixmap by painting it onto an empty one at the theme's disabled opacity. Each pixel's
// own alpha is scaled, so transparent parts stay transparent and the hue is kept.
QPixmap disabledPixmap(const QPixmap &pixmap)
{
    // A null pixmap has no size, and a painter cannot be opened on a canvas without one.
    if (pixmap.isNull())
        return pixmap;
    // size() counts device pixels, so the copy needs the same pixel ratio for the drawing to fit:
    // a pixmap of 48 pixels at ratio 2 is drawn 24 units wide, onto a canvas that is also 24 units
    // wide. With the ratio left at 1 the image would fill only a quarter of the canvas.
    QPixmap out(pixmap.size());
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    // A new pixmap's content is undefined until it is filled; filling it with transparent also
    // gives it the alpha channel that the fading needs.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setOpacity(kDisabledOpacity);
    p.drawPixmap(0, 0, pixmap);
    // The painter has to let go of the pixmap before it is returned; its destructor would run only
    // after the return value has been made.
    p.end();
    return out;
}

// Draws the ring wholly inside the rectangle. A pen is centred on its path, so the path is moved
// in by half the ring's width and the corner radius shrinks by the same amount, which keeps the
// outer edge on the rectangle and its corners at the given radius. With a width of 2, a rectangle
// of 100 by 40 with radius 12 is stroked along a path of 98 by 38 with radius 11.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color)
{
    // Pen, brush and render hint are changed below; saving the state lets a widget call this in
    // the middle of its own painting.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, kFocusRingWidth));
    const qreal inset = kFocusRingWidth / 2.0;
    // The radius is held at zero or more, because square corners (radius 0) would otherwise give a
    // negative one after the inset.
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), qMax<qreal>(0, radius - inset),
                            qMax<qreal>(0, radius - inset));
    painter.restore();
}

// Looks the colour up at the moment of painting, so a repaint after another theme was applied
// shows that theme's primary colour.
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius)
{
    paintFocusRing(painter, rect, radius, currentTheme().colorScheme.primary);
}

// Built on the first call and kept until the program ends, so the reference can be handed to
// applyTheme, which stores its address. The same holds for darkTheme.
const AppTheme &lightTheme()
{
    static const AppTheme theme = makeTheme(lightColorScheme());
    return theme;
}

const AppTheme &darkTheme()
{
    static const AppTheme theme = makeTheme(darkColorScheme());
    return theme;
}

// Never fails for want of a theme: a widget painted or an icon built before applyTheme gets the
// dark theme's colours.
const AppTheme &currentTheme() { return g_current ? *g_current : darkTheme(); }

// Covers what the style sheet does not: controls and parts that it has no rule for, and code that
// paints with palette colours. Where the sheet sets a colour, the sheet wins.
QPalette paletteFor(const AppTheme &theme)
{
    const ColorScheme &c = theme.colorScheme;
    QPalette p;
    // Gives a role the same colour in all three groups, so a window that loses activation does not
    // change its look. The disabled group gets the normal colour here too, which is why the faded
    // text colours have to be set after these calls and not before them.
    auto setAll = [&p](QPalette::ColorRole role, const QColor &color) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, color);
    };
    setAll(QPalette::Window, c.surface);
    setAll(QPalette::WindowText, c.onSurface);
    setAll(QPalette::Base, c.surfaceContainerLow);
    setAll(QPalette::AlternateBase, c.surfaceContainer);
    setAll(QPalette::Text, c.onSurface);
    setAll(QPalette::Button, c.surfaceContainerHigh);
    setAll(QPalette::ButtonText, c.onSurface);
    setAll(QPalette::BrightText, c.error);
    setAll(QPalette::Highlight, c.primary);
    setAll(QPalette::HighlightedText, c.onPrimary);
    setAll(QPalette::Link, c.primary);
    setAll(QPalette::LinkVisited, c.tertiary);
    setAll(QPalette::ToolTipBase, c.inverseSurface);
    setAll(QPalette::ToolTipText, c.onInverseSurface);
    setAll(QPalette::PlaceholderText, c.onSurfaceVariant);
    setAll(QPalette::Light, c.surfaceBright);
    setAll(QPalette::Midlight, c.surfaceContainerHighest);
    setAll(QPalette::Mid, c.outlineVariant);
    setAll(QPalette::Dark, c.surfaceDim);
    setAll(QPalette::Shadow, c.shadow);
    // Overwrites the three text roles for disabled controls. The remaining roles keep in the
    // disabled group what setAll gave them, so a disabled control differs by its text and not by
    // its background.
    const QColor disabled = compositeOver(c.onSurface, 0.38, c.surface);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    return p;
}

// Builds the sheet in two steps: a table of names and values, then a template in which each $name
// is replaced by its value. A new placeholder needs an entry in the table; without one it stays in
// the text as it is, or, if a shorter name is its beginning, is replaced in part, and the rule
// around it becomes invalid.
QString styleSheetFor(const AppTheme &theme)
{
    const ColorScheme &c = theme.colorScheme;
    QHash<QString, QString> v;
    v[QStringLiteral("primary")] = rgba(c.primary);
    v[QStringLiteral("onPrimary")] = rgba(c.onPrimary);
    v[QStringLiteral("primaryContainer")] = rgba(c.primaryContainer);
    v[QStringLiteral("onPrimaryContainer")] = rgba(c.onPrimaryContainer);
    v[QStringLiteral("secondary")] = rgba(c.secondary);
    v[QStringLiteral("secondaryContainer")] = rgba(c.secondaryContainer);
    v[QStringLiteral("onSecondaryContainer")] = rgba(c.onSecondaryContainer);
    v[QStringLiteral("error")] = rgba(c.error);
    v[QStringLiteral("onError")] = rgba(c.onError);
    v[QStringLiteral("errorContainer")] = rgba(c.errorContainer);
    v[QStringLiteral("onErrorContainer")] = rgba(c.onErrorContainer);
    v[QStringLiteral("successContainer")] = rgba(c.successContainer);
    v[QStringLiteral("onSuccessContainer")] = rgba(c.onSuccessContainer);
    v[QStringLiteral("warningContainer")] = rgba(c.warningContainer);
    v[QStringLiteral("onWarningContainer")] = rgba(c.onWarningContainer);
    v[QStringLiteral("surface")] = rgba(c.surface);
    v[QStringLiteral("onSurface")] = rgba(c.onSurface);
    v[QStringLiteral("onSurfaceVariant")] = rgba(c.onSurfaceVariant);
    v[QStringLiteral("containerLowest")] = rgba(c.surfaceContainerLowest);
    v[QStringLiteral("containerLow")] = rgba(c.surfaceContainerLow);
    v[QStringLiteral("container")] = rgba(c.surfaceContainer);
    v[QStringLiteral("containerHigh")] = rgba(c.surfaceContainerHigh);
    v[QStringLiteral("containerHighest")] = rgba(c.surfaceContainerHighest);
    v[QStringLiteral("outline")] = rgba(c.outline);
    v[QStringLiteral("outlineVariant")] = rgba(c.outlineVariant);
    v[QStringLiteral("inverseSurface")] = rgba(c.inverseSurface);
    v[QStringLiteral("onInverseSurface")] = rgba(c.onInverseSurface);
    v[QStringLiteral("appBar")] = rgba(theme.appBarBackground);
    v[QStringLiteral("onAppBar")] = rgba(theme.appBarForeground);
    // This and the state colours below are translucent, so one value serves on any surface: what
    // lies behind the control shows through and is tinted by it.
    v[QStringLiteral("disabled")] = rgba(withAlpha(c.onSurface, kDisabledOpacity));
    v[QStringLiteral("disabledBg")] = rgba(withAlpha(c.onSurface, 0.12));
    v[QStringLiteral("hover")] = rgba(withAlpha(c.onSurface, 0.08));
    v[QStringLiteral("pressed")] = rgba(withAlpha(c.onSurface, 0.12));
    v[QStringLiteral("primaryHover")] = rgba(withAlpha(c.primary, 0.08));
    v[QStringLiteral("primaryPressed")] = rgba(withAlpha(c.primary, 0.14));
    v[QStringLiteral("primaryTint")] = rgba(withAlpha(c.primary, 0.12));
    v[QStringLiteral("selectedFill")] = rgba(theme.selectedFill);
    v[QStringLiteral("selectedBorder")] = rgba(theme.selectedBorder);
    v[QStringLiteral("highlight")] = rgba(theme.highlightFill);
    v[QStringLiteral("onHighlight")] = rgba(theme.onHighlight);
    // The hover and pressed colours of filled and tonal buttons are mixed with the button's fill
    // beforehand. A :hover rule replaces the background instead of laying a second one over it, so
    // a translucent colour here would make the fill vanish under the pointer.
    v[QStringLiteral("filledHover")] = rgba(compositeOver(c.onPrimary, 0.08, c.primary));
    v[QStringLiteral("filledPressed")] = rgba(compositeOver(c.onPrimary, 0.12, c.primary));
    v[QStringLiteral("tonalHover")] =
        rgba(compositeOver(c.onSecondaryContainer, 0.08, c.secondaryContainer));
    v[QStringLiteral("tonalPressed")] =
        rgba(compositeOver(c.onSecondaryContainer, 0.12, c.secondaryContainer));
    v[QStringLiteral("font")] = theme.fontFamily;
    // The sheet loads these images by path and cannot recolour them, so there is one file for each
    // scheme, and the scheme's dark flag chooses. The paths lead into the icon resources, which
    // applyTheme registers before it sets the sheet.
    v[QStringLiteral("dropdownArrow")] = c.dark ? QStringLiteral(":/icons/dropdown_arrow_dark.svg")
                                                 : QStringLiteral(":/icons/dropdown_arrow_light.svg");
    v[QStringLiteral("dropdownArrowDisabled")] = c.dark ? QStringLiteral(":/icons/dropdown_arrow_disabled_dark.svg")
                                                         : QStringLiteral(":/icons/dropdown_arrow_disabled_light.svg");
    v[QStringLiteral("checkIcon")] = c.dark ? QStringLiteral(":/icons/check_on_primary_dark.svg")
                                            : QStringLiteral(":/icons/check_on_primary_light.svg");

    // Among rules of equal weight the later one wins, so their order counts: the 10px left padding
    // of focused middle and last segments must follow the common segment focus rule. Focus rules
    // trade padding and height for the thicker border so that nothing moves. A segment is 32 high
    // plus two 1px borders, 34 in all, and focused 30 plus two 2px borders, again 34. Its sides
    // take 12 + 1 = 13, then 11 + 2 = 13; a middle segment has no left border, so its left side
    // takes 12, then 10 + 2 = 12. Change such numbers in pairs.
    QString css = QStringLiteral(R"CSS(
* { font-family: "$font", "Noto Sans", "DejaVu Sans", sans-serif; }
QWidget { color: $onSurface; font-size: 14px; }
QMainWindow, QDialog, QWidget#Page, QWidget[page="true"], QStackedWidget#ShellStack { background: $surface; }
QToolTip { background: $inverseSurface; color: $onInverseSurface; border: none; border-radius: 4px; padding: 4px 8px; }

/* Type scale */
QLabel { background: transparent; }
QLabel[textRole="display"] { font-size: 36px; }
QLabel[textRole="headline"] { font-size: 24px; }
QLabel[textRole="title"] { font-size: 22px; }
QLabel[textRole="titleSmall"] { font-size: 16px; font-weight: 600; }
QLabel[textRole="body"] { font-size: 14px; }
QLabel[textRole="bodySmall"] { font-size: 12px; }
QLabel[textRole="label"] { font-size: 14px; font-weight: 600; }
QLabel[textRole="labelSmall"] { font-size: 11px; font-weight: 600; }
QLabel[muted="true"] { color: $onSurfaceVariant; }
QLabel[emphasised="true"] { font-weight: 700; }
QLabel[errorText="true"] { color: $error; font-size: 12px; }
QLabel:disabled { color: $disabled; }

/* Cards */
QFrame[card="true"] { background: $containerLow; border: none; border-radius: 12px; }
QFrame[card="outlined"] { background: $containerLow; border: 1px solid $outlineVariant; border-radius: 12px; }
/* A chosen card: filled, its edge in a softer blue than the focus ring's */
QFrame[card="selected"] { background: $selectedFill; border: 2px solid $selectedBorder; border-radius: 12px; }
QFrame[tinted="true"] { background: $primaryTint; border: none; border-top-left-radius: 0px; border-top-right-radius: 0px; }
QFrame[divider="true"] { background: $outlineVariant; border: none; max-height: 1px; min-height: 1px; }
QFrame[container="neutral"] { background: $containerHighest; border: none; border-radius: 12px; }
QFrame[container="primary"] { background: $primaryContainer; border: none; border-radius: 12px; }
QFrame[container="error"] { background: $errorContainer; border: none; border-radius: 12px; }
QLabel[container="neutral"] { background: transparent; color: $onSurface; }
QLabel[container="primary"] { background: transparent; color: $onPrimaryContainer; }
QLabel[container="error"] { background: transparent; color: $onErrorContainer; }
QCheckBox[container="error"] { color: $onErrorContainer; }

/* App bar */
QFrame#AppBar { background: $appBar; border: none; }
QFrame#AppBar QLabel { color: $onAppBar; font-size: 22px; }
QFrame#AppBar QToolButton { color: $onAppBar; background: transparent; border: none; border-radius: 20px; padding: 8px; }
QFrame#AppBar QToolButton:hover { background: rgba(255,255,255,0.10); }
QFrame#AppBar QToolButton:pressed { background: rgba(255,255,255,0.16); }
/* A text field in the bar (a search in place of the title): no frame, the bar's colours;
   the hint takes the text colour at half strength */
QFrame#AppBar QLineEdit, QFrame#AppBar QLineEdit:hover, QFrame#AppBar QLineEdit:focus {
    background: transparent; color: $onAppBar; border: none; border-radius: 0px; padding: 0px 4px;
    min-height: 40px; font-size: 20px; selection-background-color: $onAppBar; selection-color: $appBar; }

/* Buttons: tonal by default, other variants by the "variant" property */
QPushButton { background: $secondaryContainer; color: $onSecondaryContainer; border: none; border-radius: 20px;
              min-height: 40px; padding: 0px 24px; font-weight: 600; }
QPushButton:hover { background: $tonalHover; }
QPushButton:pressed { background: $tonalPressed; }
QPushButton:disabled { background: $disabledBg; color: $disabled; }
QPushButton[variant="filled"] { background: $primary; color: $onPrimary; }
QPushButton[variant="filled"]:hover { background: $filledHover; }
QPushButton[variant="filled"]:pressed { background: $filledPressed; }
QPushButton[variant="filled"]:disabled { background: $disabledBg; color: $disabled; }
QPushButton[variant="danger"] { background: $error; color: $onError; }
QPushButton[variant="outlined"] { background: transparent; color: $primary; border: 1px solid $outline; }
QPushButton[variant="outlined"]:hover { background: $primaryHover; }
QPushButton[variant="outlined"]:pressed { background: $primaryPressed; }
QPushButton[variant="outlined"]:disabled { background: transparent; color: $disabled; border-color: $disabledBg; }
QPushButton[variant="text"] { background: transparent; color: $primary; padding: 0px 12px; }
QPushButton[variant="text"]:hover { background: $primaryHover; }
QPushButton[variant="text"]:pressed { background: $primaryPressed; }
QPushButton[variant="text"]:disabled { background: transparent; color: $disabled; }
QToolButton { background: transparent; border: none; border-radius: 20px; padding: 8px; color: $onSurfaceVariant; }
QToolButton:hover { background: $hover; }
QToolButton:pressed { background: $pressed; }
/* Keyboard focus: a ring round the focused button (the padding gives way to the ring,
   so the button keeps its size). On a filled button a ring at its edge would stand out
   little from its fill: its ring is drawn inside, round its label, in the colour of its
   text (far above 3:1 against the fill, in either scheme) */
QPushButton:focus { border: 2px solid $primary; min-height: 36px; padding: 0px 22px; }
QPushButton[variant="text"]:focus { padding: 0px 10px; }
QPushButton[variant="outlined"]:focus { min-height: 38px; padding: 0px 23px; }
QPushButton[variant="filled"]:focus { border: 2px solid $primary; outline: 2px solid $onPrimary; outline-radius: 16px; }
QPushButton[variant="danger"]:focus { border: 2px solid $error; outline: 2px solid $onError; outline-radius: 16px; }
QToolButton:focus { border: 2px solid $primary; padding: 6px; }
QFrame#AppBar QToolButton:focus { border: 2px solid $onAppBar; padding: 6px; }

/* Text fields: outlined */
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
    background: transparent; color: $onSurface; border: 1px solid $outline; border-radius: 4px;
    padding: 8px 12px; min-height: 22px; selection-background-color: $primary; selection-color: $onPrimary; }
QLineEdit:hover, QPlainTextEdit:hover, QTextEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover { border-color: $onSurface; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus {
    border: 2px solid $primary; padding: 7px 11px; }
QLineEdit[error="true"] { border: 2px solid $error; padding: 7px 11px; }
QLineEdit:disabled, QComboBox:disabled { color: $disabled; border-color: $disabledBg; }
/* The list drops below the field and is sized from its rows as styled here, so it shows
   every entry (up to maxVisibleItems); the menu-like popup is sized before the item
   padding counts and cuts its last entries. */
QComboBox { combobox-popup: 0; }
QComboBox::drop-down { border: none; width: 32px; }
QComboBox::down-arrow { image: url($dropdownArrow); width: 20px; height: 20px; }
QComboBox QAbstractItemView { background: $containerHigh; border: none; border-radius: 4px; padding: 4px;
    selection-background-color: $highlight; selection-color: $onHighlight; outline: none; }

/* Segmented buttons: one exclusive row, the chosen segment tonal */
QPushButton[segment="first"], QPushButton[segment="middle"], QPushButton[segment="last"], QPushButton[segment="only"] {
    background: transparent; color: $onSurface; border: 1px solid $outline; border-radius: 0px;
    min-height: 32px; padding: 0px 12px; font-weight: 600; }
QPushButton[segment="first"] { border-top-left-radius: 16px; border-bottom-left-radius: 16px; }
QPushButton[segment="middle"] { border-left: none; }
QPushButton[segment="last"] { border-left: none; border-top-right-radius: 16px; border-bottom-right-radius: 16px; }
QPushButton[segment="only"] { border-radius: 16px; }
QPushButton[segment="first"]:hover, QPushButton[segment="middle"]:hover, QPushButton[segment="last"]:hover, QPushButton[segment="only"]:hover { background: $hover; }
QPushButton[segment="first"]:checked, QPushButton[segment="middle"]:checked, QPushButton[segment="last"]:checked, QPushButton[segment="only"]:checked {
    background: $secondaryContainer; color: $onSecondaryContainer; }
QPushButton[segment="first"]:disabled, QPushButton[segment="middle"]:disabled, QPushButton[segment="last"]:disabled, QPushButton[segment="only"]:disabled { color: $disabled; }

/* Check boxes and radios */
QCheckBox, QRadioButton { spacing: 12px; background: transparent; }
QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid $onSurfaceVariant; border-radius: 2px; background: transparent; }
QCheckBox::indicator:checked { background: $primary; border-color: $primary; image: url($checkIcon); }
QRadioButton::indicator { width: 16px; height: 16px; border: 2px solid $onSurfaceVariant; border-radius: 10px; background: transparent; }
QRadioButton::indicator:checked { border: 2px solid $primary; background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 $primary, stop:0.5 $primary, stop:0.6 transparent); }

/* Lists */
QListView, QListWidget, QTreeView, QTableView { background: transparent; border: none; outline: none; }
QListView::item, QListWidget::item { border-radius: 12px; padding: 8px 12px; margin: 2px 0px; }
QListView::item:hover, QListWidget::item:hover { background: $hover; }
QListView::item:selected, QListWidget::item:selected { background: $highlight; color: $onHighlight; }
QHeaderView::section { background: $container; color: $onSurfaceVariant; border: none; padding: 6px; }

/* Scrolling: content is dragged or wheeled, no scroll bars are drawn */
QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }
QScrollBar:vertical { width: 0px; }
QScrollBar:horizontal { height: 0px; }

/* Menus, tabs, progress */
QMenu { background: $container; border: none; border-radius: 4px; padding: 8px 0px; }
QMenu::item { padding: 8px 24px; }
QMenu::item:selected { background: $highlight; color: $onHighlight; }
QTabBar::tab { background: transparent; color: $onSurfaceVariant; padding: 10px 16px; border: none; border-bottom: 3px solid transparent; }
QTabBar::tab:selected { color: $primary; border-bottom: 3px solid $primary; }
QTabWidget::pane { border: none; }
QProgressBar { background: $secondaryContainer; border: none; border-radius: 2px; max-height: 4px; text-align: center; color: transparent; }
QProgressBar::chunk { background: $primary; border-radius: 2px; }
QSlider::groove:horizontal { height: 4px; background: $secondaryContainer; border-radius: 2px; }
QSlider::handle:horizontal { background: $primary; width: 20px; height: 20px; margin: -8px 0px; border-radius: 10px; }

/* Dialogs (a dialog's texts that scroll on a short screen are a Tab stop with the ring) */
QDialog { background: $containerHigh; }
QScrollArea#DialogTexts { border: 2px solid transparent; border-radius: 8px; }
QScrollArea#DialogTexts:focus { border-color: $primary; }
/* The date picker's days: on the dialog's surface, the chosen day filled, the days of
   the months around and those not offered muted, the ring round the grid while it has
   the focus */
QCalendarWidget { background: $containerHigh; }
QCalendarWidget QAbstractItemView { background: $containerHigh; alternate-background-color: $containerHigh;
    selection-background-color: $primary; selection-color: $onPrimary; }
QCalendarWidget QAbstractItemView:disabled { color: $disabled; }
QDialog QLabel[dialogTitle="true"] { font-size: 24px; }
QMessageBox { background: $containerHigh; }

/* Navigation drawer */
QWidget#SideMenu { background: $containerLow; }
QLabel#DrawerSectionTitle { color: $onSurfaceVariant; font-size: 12px; font-weight: 600; }
QFrame#DrawerTile { background: transparent; border: none; }
QLabel#DrawerTileLabel { color: $onSurface; font-size: 14px; }
QFrame#DrawerTile[selected="true"] QLabel#DrawerTileLabel { color: $onPrimary; font-weight: 700; }

/* Breadcrumb trail (the border is the room of the focus ring a tappable crumb shows) */
QLabel#Crumb, QLabel#CurrentCrumb { color: $onSurfaceVariant; font-size: 14px; border: 2px solid transparent; padding: 2px 4px; border-radius: 6px; }
QLabel#CurrentCrumb { color: $onSurface; font-weight: 700; }
QLabel#Crumb[tappable="true"]:hover { background: rgba(255,255,255,0.08); }
QLabel#Crumb[tappable="true"]:focus { border-color: $primary; }

/* Tones */
QLabel[tone="error"] { color: $error; }
QLabel[tone="primary"] { color: $primary; }

/* Shared controls of the core package */
QLabel#IpAddressDot { font-weight: 700; font-size: 18px; }
QLabel#PeripheryTitle { font-size: 16px; }
QFrame#PeripheryTileArea, QFrame#PeripheryBelow { background: transparent; border-radius: 12px; }
QFrame#CatalogueCard[card="outlined"]:focus { border: 1px solid $primary; }
QLabel#CatalogueCardTitle { font-size: 16px; }
QFrame#KindBadge { background: $secondaryContainer; border: none; border-radius: 6px; }
QFrame#KindBadge QLabel { color: $onSecondaryContainer; font-size: 11px; font-weight: 600; }
QFrame#Toast { background: $inverseSurface; border-radius: 12px; }
QFrame#Toast QLabel { color: $onInverseSurface; font-size: 14px; }
QFrame#Toast QToolButton { border-radius: 14px; padding: 4px; }
QFrame#Toast[kind="success"] { background: $successContainer; }
QFrame#Toast[kind="success"] QLabel { color: $onSuccessContainer; }
QFrame#Toast[kind="warning"] { background: $warningContainer; }
QFrame#Toast[kind="warning"] QLabel { color: $onWarningContainer; }
QFrame#Toast[kind="error"] { background: $errorContainer; }
QFrame#Toast[kind="error"] QLabel { color: $onErrorContainer; }

/* The QR scanner's status card and camera area */
QFrame#QrScanStatusCard { background: $container; border-radius: 12px; }
QFrame#QrScanStatusCard[tint="error"] { background: $errorContainer; }
QFrame#QrScanStatusCard[tint="error"] QLabel { color: $onErrorContainer; }
QWidget#QrCameraView { background: #000000; }

/* The log screen's list */
QListView#LogList { background: transparent; padding: 4px 8px; }
QListView#LogList::item { padding: 1px 0px; }

/* Device tiles, notices and round avatars */
QFrame#DiscoveredDeviceTile, QFrame#AutoDiscoveryDeviceTile, QFrame#LandingpageButtonTile, QFrame#noDevicesNotice { border-radius: 16px; }
QFrame#pictureArea { background: $primaryContainer; border-top-left-radius: 15px; border-top-right-radius: 15px; }
QLabel#transportBadge { background: $surface; border-radius: 12px; }
QLabel[avatar="true"] { background: $primaryContainer; border-radius: 20px; }

/* The device page and its web view */
QFrame#ActionTile, QFrame#DeviceStatusCard, QFrame#DevicePictureBox { background: $containerHighest; border: none; border-radius: 12px; }
QFrame#DeviceInfoCard, QFrame#SnowflakeCard { background: $containerLow; border: none; border-radius: 12px; }
QFrame#ActionTile:hover { border: 1px solid $outline; }
QFrame#ActionTile:focus { border: 2px solid $primary; }
QLabel#ActionTileTitle, QLabel#StatusTitle { font-weight: 600; }
QLabel#ActionTileSubtitle { font-size: 12px; }
QFrame#WebsetupHint { background: $secondaryContainer; border: none; }
QFrame#WebsetupHint QLabel { color: $onSecondaryContainer; }
QProgressBar#WebLoadProgress { border-radius: 0px; max-height: 2px; }
QProgressBar#WebLoadProgress::chunk { border-radius: 0px; }
QMenu#WebsetupMenu::item { min-height: 32px; padding: 8px 24px; }

/* Cards of in-window dialogs */
QFrame#FeedbackCard, QFrame#ConfirmCard { background: $containerHigh; border-radius: 20px; }

/* Keyboard focus beyond the buttons and fields: every Tab stop shows the same 2 px ring
   (the style draws no focus rectangle of its own). On a primary surface the ring takes
   the text colour, as on filled buttons. */
QFrame[tappable="true"]:focus { border: 2px solid $primary; }
QFrame[tappable="true"][card="selected"]:focus { border: 2px solid $primary; }
QCheckBox, QRadioButton { border: 2px solid transparent; border-radius: 8px; padding: 2px 4px; }
QCheckBox:focus, QRadioButton:focus { border-color: $primary; }
QListView, QListWidget, QTreeView, QTableView { border: 2px solid transparent; border-radius: 12px; }
QListView:focus, QListWidget:focus, QTreeView:focus, QTableView:focus { border-color: $primary; }
QPushButton[segment="first"]:focus, QPushButton[segment="middle"]:focus, QPushButton[segment="last"]:focus, QPushButton[segment="only"]:focus {
    text-decoration: none; border: 2px solid $primary; min-height: 30px; padding: 0px 11px; }
QPushButton[segment="middle"]:focus, QPushButton[segment="last"]:focus { padding-left: 10px; }

/* Disabled looks: text, outlines and indicators at the disabled opacity (icons are faded
   by the style) */
QToolButton:disabled, QCheckBox:disabled, QRadioButton:disabled { color: $disabled; }
QPlainTextEdit:disabled, QTextEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled { color: $disabled; border-color: $disabledBg; }
QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { border-color: $disabledBg; }
QCheckBox::indicator:checked:disabled { background: $disabledBg; border-color: $disabledBg; }
QComboBox::down-arrow:disabled { image: url($dropdownArrowDisabled); }

/* A button with a menu shows its icon only: no menu arrow */
QToolButton::menu-indicator { image: none; width: 0px; }
)CSS");
    // Longest names first, so "$onSurfaceVariant" is not eaten by "$onSurface".
    QStringList keys = v.keys();
    // The hash hands out its keys in no fixed order, so they have to be sorted each time. Names of
    // equal length need no order among themselves, because neither can be the beginning of the
    // other.
    std::sort(keys.begin(), keys.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Replaces each occurrence in the whole sheet, comments included. A value must not itself
    // contain a dollar sign followed by a name, or a later round would replace that as well.
    for (const QString &k : keys)
        css.replace(QLatin1Char('$') + k, v.value(k));
    return css;
}

// Makes a theme the current one for the whole application. Only the theme's address is kept, so
// pass one that outlives the application's windows, such as lightTheme() or darkTheme(), and not a
// temporary. It may be called again to change the theme.
void applyTheme(QApplication &app, const AppTheme &theme)
{
    initIconResources();
    // Set before the style, palette and sheet, because applying these makes widgets restyle and
    // repaint, and any that ask currentTheme while doing so should get the new theme.
    g_current = &theme;
    // The application takes ownership of the style and deletes the one set before. The palette
    // follows afterwards, since Qt may put its own palette in place when the style changes.
    QApplication::setStyle(new AppStyle);
    QApplication::setPalette(paletteFor(theme));
    QFont font(theme.fontFamily);
    // The same 14 pixels that the sheet gives to every QWidget, so text painted by hand with the
    // application font matches the text of styled controls. The hint lets Qt choose another sans
    // serif where the family is not installed.
    font.setPixelSize(14);
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
    app.setStyleSheet(styleSheetFor(theme));
    installWheelGuard(app);
    installReturnPress(app);
    installMenuPlacement(app);
    // Does its work once for each run: on later calls, as when the theme is changed, it finds its
    // flag set and returns.
    installAccessibleWidgets();
}

namespace {
// The words must match the textRole selectors of the sheet letter by letter; a word without a
// selector would leave the label at the general 14px size without any warning.
const char *textRoleName(TextRole role)
{
    switch (role) {
    case TextRole::Display: return "display";
    case TextRole::Headline: return "headline";
    case TextRole::Title: return "title";
    case TextRole::TitleSmall: return "titleSmall";
    case TextRole::Body: return "body";
    case TextRole::BodySmall: return "bodySmall";
    case TextRole::Label: return "label";
    case TextRole::LabelSmall: return "labelSmall";
    }
    // Reached only by a value outside the enumeration. The switch has no default case, so a
    // compiler can warn when a new role is added and not handled here.
    return "body";
}
// Gives the word for the sheet's "variant" selectors. "tonal" has no selector of its own: it
// matches none of the variant rules, so the plain QPushButton rules apply, which are the tonal
// look.
const char *variantName(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::Filled: return "filled";
    case ButtonVariant::Tonal: return "tonal";
    case ButtonVariant::Outlined: return "outlined";
    case ButtonVariant::Text: return "text";
    case ButtonVariant::Danger: return "danger";
    }
    return "tonal";
}
} // namespace

// Makes the style match its rules against the widget anew. Qt evaluates property selectors when a
// widget is polished, so without this a property changed on a widget already shown would have no
// visible effect. Only the widget itself is passed to the style, not its children. Null is
// accepted and ignored.
void repolish(QWidget *widget)
{
    if (!widget)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The button must not be null: its property is written before repolish makes its own check. The
// same goes for the other setters below. The variant rules are written for QPushButton, so on
// another kind of widget the property changes nothing in the sheet.
void setButtonVariant(QWidget *button, ButtonVariant variant)
{
    button->setProperty("variant", QString::fromLatin1(variantName(variant)));
    repolish(button);
}

void setTextRole(QWidget *label, TextRole role)
{
    label->setProperty("textRole", QString::fromLatin1(textRoleName(role)));
    repolish(label);
}

void setMuted(QWidget *label, bool muted)
{
    // A selector compares the property as text, so a boolean true matches muted="true", and false
    // matches no rule and gives the label its normal colour back.
    label->setProperty("muted", muted);
    repolish(label);
}

void setEmphasised(QWidget *label, bool emphasised)
{
    label->setProperty("emphasised", emphasised);
    repolish(label);
}

// The tone rules stand after the muted rule in the sheet and weigh the same, so a label that is
// both muted and in the error tone is shown in the error colour.
void setTextTone(QWidget *label, TextTone tone)
{
    const char *name = tone == TextTone::Error ? "error" : tone == TextTone::Primary ? "primary" : "";
    label->setProperty("tone", QString::fromLatin1(name));
    repolish(label);
}

// Colours a frame as a container, or a label as text lying on one. The sheet gives frames the fill
// and labels only the matching text colour, on a transparent background, so the labels inside a
// container need their own call with the same tone.
void setContainerTone(QWidget *widget, ContainerTone tone)
{
    const char *name = tone == ContainerTone::Error ? "error" : tone == ContainerTone::Primary ? "primary" : "neutral";
    widget->setProperty("container", QString::fromLatin1(name));
    // A plain QWidget paints no background from a style sheet unless this attribute is set.
    widget->setAttribute(Qt::WA_StyledBackground, true);
    repolish(widget);
}

// Writes the same "card" property in which the sheet also knows the value "selected", so a call on
// a chosen card takes its selected look away.
void markCard(QWidget *frame, bool outlined)
{
    frame->setProperty("card", outlined ? QStringLiteral("outlined") : QStringLiteral("true"));
    frame->setAttribute(Qt::WA_StyledBackground, true);
    repolish(frame);
}

// Renders a named icon in one colour, as a square of the given logical size. It returns a null
// pixmap when there is no icon of that name, which materialIcon relies on to notice a wrong name.
QPixmap materialPixmap(const QString &name, const QColor &color, int size, qreal dpr)
{
    // Registered here as well because an icon may be asked for before applyTheme has run.
    initIconResources();
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // For an opaque 0, 102, 153 the root tag becomes <svg fill="#006699" fill-opacity="1" and goes
    // on with its own attributes. The hex form leaves the alpha out, hence the separate opacity.
    // Paths inherit both from the root, so a path with a fill of its own would keep that, and a
    // root tag without a space right after "svg" would not be found and would stay black.
    QByteArray svg = file.readAll();
    // The icons are single-colour paths without a fill: give the root the wanted colour.
    svg.replace("<svg ", QByteArray("<svg fill=\"") + color.name(QColor::HexRgb).toLatin1() +
                             "\" fill-opacity=\"" + QByteArray::number(color.alphaF()) + "\" ");
    QSvgRenderer renderer(svg);
    // The canvas is measured in device pixels: size 24 at ratio 1.5 gives 36, at ratio 2 it gives
    // 48. The lower limit of 1 keeps a zero size from producing a null pixmap, which would look
    // like a missing icon.
    const int px = qMax(1, qRound(size * dpr));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    renderer.render(&p);
    p.end();
    // Set only after the drawing, so that the renderer fills the canvas in plain device pixels.
    // From here on the pixmap counts as its logical size: 48 pixels at ratio 2 are laid out as 24.
    pm.setDevicePixelRatio(dpr);
    return pm;
}

// Holds the icon at pixel ratios 1 and 2, from which QIcon picks for the screen at hand; a size of
// 24 gives pixmaps of 24 and 48 pixels. Only the normal mode is filled, so the disabled look comes
// from AppStyle when it is needed.
QIcon materialIcon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    const QPixmap one = materialPixmap(name, color, size, 1.0);
    // An unknown name gives an empty icon, which the caller can tell by isNull(), and spares the
    // second rendering.
    if (one.isNull())
        return icon;
    icon.addPixmap(one);
    icon.addPixmap(materialPixmap(name, color, size, 2.0));
    return icon;
}

// An icon for menu rows that changes colour with the row's text: the sheet fills the selected row
// with the highlight colour, on which the normal icon colour could be hard to see. The colours are
// fixed when the icon is built, so menus have to build their icons again after the theme has
// changed.
QIcon menuIcon(const QString &name, int size)
{
    const AppTheme &theme = currentTheme();
    QIcon icon = materialIcon(name, theme.colorScheme.onSurface, size);
    // Both modes get the highlight's text colour, at the same two ratios as the normal pixmaps, so
    // a highlighted row stays as sharp as the others on a dense screen. For an unknown name the
    // pixmaps are null, QIcon does not add them, and the icon stays empty.
    for (const QIcon::Mode mode : {QIcon::Active, QIcon::Selected}) {
        for (const qreal ratio : {1.0, 2.0})
            icon.addPixmap(materialPixmap(name, theme.onHighlight, size, ratio), mode);
    }
    return icon;
}

} // namespace ondrel
