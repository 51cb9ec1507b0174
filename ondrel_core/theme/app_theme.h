#pragma once
// The app's two themes and how they are put on widgets.
//
//   applyTheme(qApp, darkTheme());                 // palette + style sheet, app-wide
//   widget->setStyleSheet(styleSheetFor(lightTheme()));  // one subtree in the light look
//
// Widgets pick their look through dynamic properties that the style sheet knows:
//   setButtonVariant(button, ButtonVariant::Filled);   // filled / tonal / outlined / text
//   setTextRole(label, TextRole::Headline);            // type scale
//   setMuted(label);                                   // onSurfaceVariant text
//   setTextTone(label, TextTone::Error);               // error-coloured text
//   markCard(frame);                                   // rounded surface card
#include "ondrel_core/theme/color_scheme.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QPainter;
class QPixmap;
class QRectF;
class QWidget;

namespace ondrel {

struct AppTheme {
    ColorScheme colorScheme;
    QColor appBarBackground;
    QColor appBarForeground;
    int appBarElevation = 0;
    int appBarScrolledUnderElevation = 0;
    QColor appBarSurfaceTint; // transparent
    QString fontFamily;
    /// A chosen option (a choice row, a selected card) is filled with `selectedFill` and
    /// edged in `selectedBorder`: it never looks like the focus ring, a 2 px line in the
    /// primary colour.
    QColor selectedFill;
    QColor selectedBorder;
    /// The entry the keys are on in a menu, a drop-down's list or a list (its highlighted
    /// or current entry) is filled with `highlightFill` under `onHighlight` text: it stands
    /// out from the entries around it by at least 3:1, where a hover tint would not.
    QColor highlightFill;
    QColor onHighlight;

    bool isDark() const { return colorScheme.dark; }
    bool operator==(const AppTheme &) const = default;
};

const AppTheme &lightTheme();
const AppTheme &darkTheme();

/// Opacity of disabled content (text, icons, outlines) over its surface.
inline constexpr double kDisabledOpacity = 0.38;
/// Width of the keyboard focus ring that every Tab stop draws round its edge.
inline constexpr int kFocusRingWidth = 2;

QPalette paletteFor(const AppTheme &theme);
QString styleSheetFor(const AppTheme &theme);
/// The app's style (Fusion whose focus look is the style sheet's ring alone and whose
/// disabled icons are faded), the theme's palette, font and style sheet, app-wide, the
/// wheel guard (wheel_guard.h): the wheel scrolls pages, never a control's value, and
/// the Return rule (return_press.h): Return and Enter press the focused button, the
/// menu rule (menu_placement.h): a drop-down menu opens inside its window, and what
/// assistive technology reads for drop-downs and scroll areas (accessible_widgets.h).
void applyTheme(QApplication &app, const AppTheme &theme);
/// The theme that is currently applied app-wide (dark until applyTheme says otherwise).
const AppTheme &currentTheme();

enum class ButtonVariant { Filled, Tonal, Outlined, Text, Danger };
enum class TextRole { Display, Headline, Title, TitleSmall, Body, BodySmall, Label, LabelSmall };

void setButtonVariant(QWidget *button, ButtonVariant variant);
void setTextRole(QWidget *label, TextRole role);
void setMuted(QWidget *label, bool muted = true);
void setEmphasised(QWidget *label, bool emphasised = true);
/// The colour of a label's text (its size stays that of its text role).
enum class TextTone { Normal, Error, Primary };
void setTextTone(QWidget *label, TextTone tone);
/// A rounded card in a container colour (a frame), or text in the matching on-container
/// colour (a label or check box inside such a card).
enum class ContainerTone { Neutral, Primary, Error };
void setContainerTone(QWidget *widget, ContainerTone tone);
/// A rounded card; `outlined` draws a border in `outlineColor` (default outlineVariant).
void markCard(QWidget *frame, bool outlined = false);
/// Re-evaluates the style sheet after a dynamic property changed.
void repolish(QWidget *widget);

/// The focus ring of a control that paints itself: a ring of kFocusRingWidth inside `rect`
/// with the corner `radius` of the control's outline, in the primary colour (or `color`,
/// on a surface where the primary colour does not stand out).
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius);
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color);
/// `pixmap` at kDisabledOpacity: how a disabled icon is drawn.
QPixmap disabledPixmap(const QPixmap &pixmap);

/// A Material icon compiled into the resources (":/icons/<name>.svg"), drawn in `color`.
/// Outlined variants are named "<name>_outlined". Unknown names give a null icon.
class QIcon materialIcon(const QString &name, const QColor &color, int size = 24);
/// The icon of a menu entry: in the text colour, and in the highlight's text colour while
/// the entry is highlighted (AppTheme::onHighlight), so it stays as clear as its label.
class QIcon menuIcon(const QString &name, int size = 24);
/// The same icon as a pixmap of `size` logical pixels.
class QPixmap materialPixmap(const QString &name, const QColor &color, int size = 24,
                             qreal devicePixelRatio = 1.0);

} // namespace ondrel
