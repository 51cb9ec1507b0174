/*
 * Builds the light and the dark colour scheme once each from generated ARGB constants and hands
 * them out by reference. Both go through one field-by-field copy, after which the two secondary
 * accents are replaced by fixed values. A separate helper flattens a translucent colour onto a
 * background into an opaque one.
 */
#include "ondrel_core/theme/color_scheme.h"

#include "ondrel_core/theme/color_schemes_generated.h"

namespace ondrel {
namespace {

// fromRgba reads 0xAARRGGBB and keeps the top byte as alpha, which QColor's constructor from a
// QRgb would ignore; 0xFF99CC00 gives an opaque red 153, green 204, blue 0.
QColor argb(unsigned v) { return QColor::fromRgba(v); }

// Colours are copied by name: a role added to ColorScheme has to be copied here too, or it keeps
// its default.
ColorScheme fromGenerated(const generated::GeneratedScheme &g, bool dark)
{
    ColorScheme s;
    s.dark = dark;
    s.primary = argb(g.primary);
    s.onPrimary = argb(g.onPrimary);
    s.primaryContainer = argb(g.primaryContainer);
    s.onPrimaryContainer = argb(g.onPrimaryContainer);
    s.secondary = argb(g.secondary);
    s.onSecondary = argb(g.onSecondary);
    s.secondaryContainer = argb(g.secondaryContainer);
    s.onSecondaryContainer = argb(g.onSecondaryContainer);
    s.tertiary = argb(g.tertiary);
    s.onTertiary = argb(g.onTertiary);
    s.tertiaryContainer = argb(g.tertiaryContainer);
    s.onTertiaryContainer = argb(g.onTertiaryContainer);
    s.error = argb(g.error);
    s.onError = argb(g.onError);
    s.errorContainer = argb(g.errorContainer);
    s.onErrorContainer = argb(g.onErrorContainer);
    s.surface = argb(g.surface);
    s.onSurface = argb(g.onSurface);
    s.surfaceDim = argb(g.surfaceDim);
    s.surfaceBright = argb(g.surfaceBright);
    s.surfaceContainerLowest = argb(g.surfaceContainerLowest);
    s.surfaceContainerLow = argb(g.surfaceContainerLow);
    s.surfaceContainer = argb(g.surfaceContainer);
    s.surfaceContainerHigh = argb(g.surfaceContainerHigh);
    s.surfaceContainerHighest = argb(g.surfaceContainerHighest);
    s.onSurfaceVariant = argb(g.onSurfaceVariant);
    s.outline = argb(g.outline);
    s.outlineVariant = argb(g.outlineVariant);
    s.shadow = argb(g.shadow);
    s.scrim = argb(g.scrim);
    s.inverseSurface = argb(g.inverseSurface);
    s.onInverseSurface = argb(g.onInverseSurface);
    s.inversePrimary = argb(g.inversePrimary);
    s.surfaceTint = argb(g.surfaceTint);
    s.success = argb(g.success);
    s.onSuccess = argb(g.onSuccess);
    s.successContainer = argb(g.successContainer);
    s.onSuccessContainer = argb(g.onSuccessContainer);
    s.warning = argb(g.warning);
    s.onWarning = argb(g.onWarning);
    s.warningContainer = argb(g.warningContainer);
    s.onWarningContainer = argb(g.onWarningContainer);
    return s;
}

} // namespace

const ColorScheme &lightColorScheme()
{
    // Built on the first call and kept until the program ends. The overrides come after
    // fromGenerated, which fills the same fields.
    static const ColorScheme scheme = [] {
        ColorScheme s = fromGenerated(generated::kLightScheme, false);
        s.secondary = argb(0xFF99CC00);
        s.secondaryContainer = argb(0xFFD8E8A0);
        return s;
    }();
    return scheme;
}

const ColorScheme &darkColorScheme()
{
    static const ColorScheme scheme = [] {
        ColorScheme s = fromGenerated(generated::kDarkScheme, true);
        s.secondary = argb(0xFF99CC00);
        s.secondaryContainer = argb(0xFF3E4A0E);
        return s;
    }();
    return scheme;
}

QColor compositeOver(const QColor &color, double opacity, const QColor &background)
{
    // The colour's own alpha scales the opacity: alpha 0.5 at opacity 0.2 gives a weight of 0.1.
    // The background's alpha is not read.
    const double a = qBound(0.0, opacity * color.alphaF(), 1.0);
    auto mix = [a](double fg, double bg) { return fg * a + bg * (1.0 - a); };
    return QColor::fromRgbF(float(mix(color.redF(), background.redF())),
                            float(mix(color.greenF(), background.greenF())),
                            float(mix(color.blueF(), background.blueF())), 1.0f);
}

} // namespace ondrel
