#pragma once
// The look of loading placeholders ("skeletons"): colours and the shimmer sweep.
//
//   SkeletonConfig cfg = skeletonizerConfigFor(darkColorScheme());
//   QLinearGradient g = cfg.shimmerGradient(rect, progress);   // progress in [0, 1)
#include "ondrel_core/theme/color_scheme.h"

#include <QColor>
#include <QGradient>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>

namespace ondrel {

struct SkeletonConfig {
    QColor baseColor;
    QColor highlightColor;
    /// Gradient stops (position, colour): base, highlight, base at 0.1, 0.3, 0.4.
    QGradientStops stops;
    /// Gradient axis, in units of half the box, relative to the box centre.
    QPointF begin{-1.0, -0.3};
    QPointF end{1.0, 0.3};
    /// The gradient is swept across the box from sweepFrom to sweepTo of its width.
    double sweepFrom = -0.5;
    double sweepTo = 1.5;
    int periodMs = 2000;
    bool reverse = false;
    bool justifyMultiLineText = true;
    bool containersAsPlaceholders = true;
    bool crossFadeOnSwitch = false;

    bool operator==(const SkeletonConfig &) const = default;

    /// The sweep offset, as a fraction of the box width, at `progress` (0 to 1) of a period.
    double sweepOffset(double progress) const { return sweepFrom + (sweepTo - sweepFrom) * progress; }
    /// The shimmer brush for a placeholder box at `progress` of the period.
    QLinearGradient shimmerGradient(const QRectF &box, double progress) const;
};

SkeletonConfig skeletonizerConfigFor(const ColorScheme &scheme);

} // namespace ondrel
