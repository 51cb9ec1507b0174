#pragma once
// The product picture of each device type.
//
//   std::optional<QString> path = DeviceTypeImage::assetImage(DeviceType::brenvo);
//       // "assets/products/brenvo.png"; none for actyrmelE and dctyrmel2
//   QLabel *pic = DeviceTypeImage::view(device, 120, parent);   // hero tag "device-image-<sn>"
#include "ondrel_capabilities/device_type.h"
#include "ondrel_core/models/device/dev_device.h"

#include <QPixmap>
#include <QString>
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
};

} // namespace ondrel
