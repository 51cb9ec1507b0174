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

    bool isDark() const { return colorScheme.dark; }
    bool operator==(const AppTheme &) const = default;
};

const AppTheme &lightTheme();
const AppTheme &darkTheme();

QPalette paletteFor(const AppTheme &theme);
QString styleSheetFor(const AppTheme &theme);
/// Fusion style, the theme's palette, font and style sheet for the whole application,
/// and the wheel guard (wheel_guard.h): the wheel scrolls pages, never a control's value.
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

/// A Material icon compiled into the resources (":/icons/<name>.svg"), drawn in `color`.
/// Outlined variants are named "<name>_outlined". Unknown names give a null icon.
class QIcon materialIcon(const QString &name, const QColor &color, int size = 24);
/// The same icon as a pixmap of `size` logical pixels.
class QPixmap materialPixmap(const QString &name, const QColor &color, int size = 24,
                             qreal devicePixelRatio = 1.0);

} // namespace ondrel
