/*
 * Turns the text roles of the view into names and fonts, and gathers the colours it needs from the
 * current theme into a plain struct. The theme is read anew on each call and nothing is cached
 * here, so a font or colour set already handed out keeps its old values after a theme change until
 * the caller asks again.
 */
#include "ondrel_dita/view/dita_view_style.h"

namespace ondrel {

QString ditaTextStyleName(DitaTextStyle style)
{
    switch (style) {
    case DitaTextStyle::HeadlineSmall: return QStringLiteral("headlineSmall");
    case DitaTextStyle::TitleLarge: return QStringLiteral("titleLarge");
    case DitaTextStyle::TitleMedium: return QStringLiteral("titleMedium");
    case DitaTextStyle::TitleSmall: return QStringLiteral("titleSmall");
    case DitaTextStyle::BodyLarge: return QStringLiteral("bodyLarge");
    case DitaTextStyle::BodyMedium: return QStringLiteral("bodyMedium");
    case DitaTextStyle::BodySmall: return QStringLiteral("bodySmall");
    case DitaTextStyle::LabelMedium: return QStringLiteral("labelMedium");
    }
    // Reached for a value outside the enum. ditaFont falls back to the same look, as its starting
    // values of 14 px and 400 are those of BodyMedium.
    return QStringLiteral("bodyMedium");
}

QFont ditaFont(DitaTextStyle style)
{
    QFont f(currentTheme().fontFamily);
    f.setStyleHint(QFont::SansSerif);
    int px = 14;
    int weight = 400;
    switch (style) {
    case DitaTextStyle::HeadlineSmall: px = 24; break;
    case DitaTextStyle::TitleLarge: px = 22; break;
    case DitaTextStyle::TitleMedium: px = 16; weight = 500; break;
    case DitaTextStyle::TitleSmall: px = 14; weight = 500; break;
    case DitaTextStyle::BodyLarge: px = 16; break;
    case DitaTextStyle::BodyMedium: px = 14; break;
    case DitaTextStyle::BodySmall: px = 12; break;
    case DitaTextStyle::LabelMedium: px = 12; weight = 500; break;
    }
    // A pixel size, unlike a point size, does not vary with the screen's DPI.
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

DitaColors DitaColors::current()
{
    const ColorScheme &c = currentTheme().colorScheme;
    DitaColors out;
    out.text = c.onSurface;
    out.muted = c.onSurfaceVariant;
    out.raised = c.surfaceContainerHigh;
    out.outline = c.outline;
    out.outlineVariant = c.outlineVariant;
    out.primary = c.primary;
    out.tertiary = c.tertiary;
    out.error = c.error;
    return out;
}

} // namespace ondrel
