#pragma once
// Where a push button's own drawing puts its label: the button is rendered alone (no
// child widgets) and the pixels of its face that differ from the face colour are taken.
// With a ButtonSpinner's blank icon slot the rectangle is the text's ink.
//
//   const QRect text = ondrel::testing::labelInk(button);
//   QVERIFY(!spinner->geometry().intersects(text));
//   QVERIFY2(ringBeforeText(button).isEmpty(), qPrintable(ringBeforeText(button)));
#include "ondrel_core/components/spinner.h"

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

namespace ondrel::testing {

inline QRect labelInk(QAbstractButton *button, QColor *inkColour = nullptr, QColor *faceColour = nullptr)
{
    QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    button->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    // The rounded ends are left out: inside them the face meets the transparent corners.
    const int inset = image.height() / 2;
    const QRect face(inset, 3, image.width() - 2 * inset, image.height() - 6);
    if (face.width() <= 0 || face.height() <= 0)
        return {};
    // The face colour is the one most pixels of the middle row have (text strokes are thin).
    QHash<QRgb, int> counts;
    const int middle = image.height() / 2;
    for (int x = face.left(); x <= face.right(); ++x)
        ++counts[image.pixel(x, middle)];
    QRgb faceColourRgb = 0;
    int most = -1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() > most) {
            most = it.value();
            faceColourRgb = it.key();
        }
    }
    const QColor base = QColor::fromRgba(faceColourRgb);
    if (faceColour)
        *faceColour = base;
    QRect ink;
    QHash<QRgb, int> inkCounts;
    for (int y = face.top(); y <= face.bottom(); ++y) {
        for (int x = face.left(); x <= face.right(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            const int distance = qAbs(c.red() - base.red()) + qAbs(c.green() - base.green()) +
                                 qAbs(c.blue() - base.blue()) + qAbs(c.alpha() - base.alpha());
            if (distance > 96) {
                ink |= QRect(x, y, 1, 1);
                ++inkCounts[image.pixel(x, y)];
            }
        }
    }
    if (inkColour) {
        // The colour of the strokes' full pixels: the one most ink pixels have.
        int top = -1;
        for (auto it = inkCounts.constBegin(); it != inkCounts.constEnd(); ++it) {
            if (it.value() > top) {
                top = it.value();
                *inkColour = QColor::fromRgba(it.key());
            }
        }
    }
    return ink;
}

/// Empty when the button's visible busy ring stands in the icon's place: inside the
/// button, centred on its height, before the text (left of it, or right of it from right
/// to left) and no further from it than an icon; else what is wrong, with the figures.
inline QString ringBeforeText(QAbstractButton *button)
{
    Spinner *ring = nullptr;
    for (Spinner *s : button->findChildren<Spinner *>())
        if (s->isVisible())
            ring = s;
    if (!ring)
        return QStringLiteral("no ring is shown");
    const QRect at = ring->geometry();
    QColor textColour;
    QColor face;
    const QRect ink = labelInk(button, &textColour, &face);
    const QString figures = QStringLiteral("ring %1..%2 x %3..%4, text %5..%6 x %7..%8, button %9 wide")
                                .arg(at.left()).arg(at.right()).arg(at.top()).arg(at.bottom())
                                .arg(ink.left()).arg(ink.right()).arg(ink.top()).arg(ink.bottom())
                                .arg(button->width());
    if (ink.isEmpty())
        return QStringLiteral("no text: ") + figures;
    if (!button->rect().contains(at))
        return QStringLiteral("the ring leaves the button: ") + figures;
    if (qAbs(at.center().y() - button->rect().center().y()) > 1)
        return QStringLiteral("the ring is not centred on the button's height: ") + figures;
    if (at.intersects(ink))
        return QStringLiteral("the ring is drawn over the text: ") + figures;
    const bool rightToLeft = button->layoutDirection() == Qt::RightToLeft;
    const int gap = rightToLeft ? at.left() - ink.right() : ink.left() - at.right();
    if (gap <= 0)
        return QStringLiteral("the ring is behind the text: ") + figures;
    // The style's icon spacing plus the first glyph's side bearing.
    if (gap > 8)
        return QStringLiteral("the ring stands apart from the text: ") + figures;
    // A see-through ring (a disabled button's text colour) as it shows on the face.
    QColor ringColour = ring->color();
    const double a = ringColour.alphaF();
    ringColour = QColor::fromRgbF(float(a * ringColour.redF() + (1 - a) * face.redF()),
                                  float(a * ringColour.greenF() + (1 - a) * face.greenF()),
                                  float(a * ringColour.blueF() + (1 - a) * face.blueF()));
    if (qAbs(ringColour.red() - textColour.red()) + qAbs(ringColour.green() - textColour.green()) +
            qAbs(ringColour.blue() - textColour.blue()) > 48)
        return QStringLiteral("the ring's colour %1 is not the text's %2: ").arg(ringColour.name(), textColour.name()) +
               figures;
    return {};
}

} // namespace ondrel::testing
