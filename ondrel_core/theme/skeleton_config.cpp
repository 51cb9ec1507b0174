/*
 * Derives the placeholder colours from a colour scheme and places the shimmer gradient over a box
 * for a given moment of the sweep.
 */
#include "ondrel_core/theme/skeleton_config.h"

namespace ondrel {

SkeletonConfig skeletonizerConfigFor(const ColorScheme &scheme)
{
    SkeletonConfig cfg;
    const double baseOpacity = scheme.dark ? 0.12 : 0.10;
    const double highlightOpacity = scheme.dark ? 0.26 : 0.02;
    cfg.baseColor = compositeOver(scheme.onSurface, baseOpacity, scheme.surfaceContainerHigh);
    cfg.highlightColor = compositeOver(scheme.onSurface, highlightOpacity, scheme.surfaceContainerHigh);
    cfg.stops = {{0.1, cfg.baseColor}, {0.3, cfg.highlightColor}, {0.4, cfg.baseColor}};
    return cfg;
}

QLinearGradient SkeletonConfig::shimmerGradient(const QRectF &box, double progress) const
{
    const QPointF centre = box.center();
    const double hw = box.width() / 2.0;
    const double hh = box.height() / 2.0;
    // Moves the whole axis sideways. With the default sweep, a box 200 wide gets a shift of -200
    // at progress 0, 0 at 0.5 and 200 at 1.
    const double shift = sweepOffset(progress) * box.width() - box.width() / 2.0;
    QLinearGradient g(QPointF(centre.x() + begin.x() * hw + shift, centre.y() + begin.y() * hh),
                      QPointF(centre.x() + end.x() * hw + shift, centre.y() + end.y() * hh));
    g.setStops(stops);
    g.setSpread(QGradient::PadSpread); // clamped at its ends
    return g;
}

} // namespace ondrel
