#pragma once
// The product picture of each device type.
//
//   std::optional<QString> path = DeviceTypeImage::assetImage(DeviceType::brenvo);
//       // "assets/products/brenvo.png"; none for actyrmelE and dctyrmel2
//   QLabel *pic = DeviceTypeImage::view(device, 120, parent);   // hero tag "device-image-<sn>"
//   auto *box = new DevicePicture(device, 80, parent);  // fills its box, aspect ratio kept
#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/models/device/dev_device.h"

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QWidget;

namespace ondrel {

struct DeviceTypeImage {
    static std::optional<QString> assetImage(DeviceType type);
    /// The picture of a type at `height` logical pixels; null when it has none.
    static QPixmap pixmap(DeviceType type, int height, qreal devicePixelRatio = 1.0);
    /// A label with the device's picture (or a device icon when its type has none),
    /// named with the hero tag "device-image-" + serial number.
    static QLabel *view(const DevDevice &device, int height, QWidget *parent = nullptr);
    static QString heroTag(const DevDevice &device) { return QStringLiteral("device-image-") + device.sn(); }
    /// A picture of `picture`'s size made as large as `box` allows on both sides, its
    /// aspect ratio kept, centred in the box.
    static QRectF fit(QSizeF picture, const QRectF &box);
};

/// The product picture of a device, as large as the widget allows on both sides with
/// its aspect ratio kept, centred; a solar-power icon of `iconSize` in the primary
/// colour when the device's type has no picture. Named with the hero tag.
class DevicePicture : public QWidget {
    Q_OBJECT
public:
    DevicePicture(const DevDevice &device, int iconSize, QWidget *parent = nullptr);
    void setDevice(const DevDevice &device);
    bool hasPicture() const { return !m_source.isNull(); }
    /// The picture's own size in pixels (its aspect ratio); empty without a picture.
    QSize pictureSize() const { return m_source.size(); }
    /// Where the picture (or the icon) is drawn, in the widget's coordinates.
    QRectF pictureRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_iconSize;
    QPixmap m_source;
    QPixmap m_scaled; ///< m_source at the size last drawn (a new size or pixel ratio scales anew)
    QPixmap m_icon;
};

} // namespace ondrel
