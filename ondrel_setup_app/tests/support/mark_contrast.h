#pragma once
// How clearly a highlighted or focused entry stands out from the entries around it, read
// from a picture of the widget as painted: the contrast ratio of two colours (WCAG), the
// colour a place is filled with, and how much of an entry's edge differs from its
// neighbour's fill by at least 3:1 (a fill covers all of it, a ring its width).
//
//   const QImage shot = view->viewport()->grab().toImage();
//   const QRgb around = fillOf(shot, view->visualRect(other));
//   QVERIFY(markedShare(shot, view->visualRect(current), around) >= 0.25);
#include <QHash>
#include <QImage>
#include <QRect>
#include <QRgb>

#include <algorithm>
#include <cmath>

namespace ondrel::testing {

/// The relative luminance of a colour as painted (sRGB).
inline double relativeLuminance(QRgb p)
{
    const auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

/// The contrast ratio of two colours, 1 to 21.
inline double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The colour that covers most of `rect` in `image`: the fill behind a text.
inline QRgb fillOf(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> counts;
    const QRect r = rect & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb fill = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            fill = it.key();
        }
    }
    return fill;
}

/// The share of the band `band` pixels wide along the inside of `entry`'s edge whose
/// pixels differ from `around` by at least `ratio`: about 1 for an entry filled in
/// another colour, the ring's part of the band for a ring, 0 for an unmarked entry.
inline double markedShare(const QImage &image, const QRect &entry, QRgb around, int band = 6, double ratio = 3.0)
{
    const QRect r = entry & image.rect();
    int inBand = 0, marked = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const int edge = std::min({x - r.left(), r.right() - x, y - r.top(), r.bottom() - y});
            if (edge >= band)
                continue;
            ++inBand;
            marked += contrastRatio(image.pixel(x, y) | 0xFF000000u, around) >= ratio;
        }
    }
    return inBand ? double(marked) / inBand : 0.0;
}

} // namespace ondrel::testing
