#pragma once
// Type scale and colour roles of the documentation view, taken from the current theme.
#include "ondrel_core/theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace ondrel {

enum class DitaTextStyle {
    HeadlineSmall, TitleLarge, TitleMedium, TitleSmall, BodyLarge, BodyMedium, BodySmall, LabelMedium,
};

/// "headlineSmall", "titleLarge", ... (the name tests and style lookups use).
QString ditaTextStyleName(DitaTextStyle style);
/// The font of a role in the theme's family (pixel sizes of the app's type scale).
QFont ditaFont(DitaTextStyle style);

/// Colour roles the view uses, from the theme applied app-wide.
struct DitaColors {
    QColor text;          // normal text on surfaces
    QColor muted;         // secondary text on surfaces
    QColor raised;        // high surface container
    QColor outline;
    QColor outlineVariant; // lighter outline
    QColor primary;
    QColor tertiary;
    QColor error;
    static DitaColors current();
};

/// The fixed colours of the view.
inline constexpr QRgb kDitaStepBadgeColor = 0xFF006699;
inline constexpr QRgb kDitaWarningColor = 0xFFFF9800;

/// The widest a figure is drawn, and a figure slot without a width.
inline constexpr double kDitaMaxFigureWidth = 420.0;

} // namespace ondrel
