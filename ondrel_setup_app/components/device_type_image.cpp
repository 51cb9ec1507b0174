#include "ondrel_setup_app/components/device_type_image.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/resources/pictures.h"

#include <QLabel>

namespace ondrel {

std::optional<QString> DeviceTypeImage::assetImage(DeviceType type)
{
    switch (type) {
    case DeviceType::dravikIot35:
    case DeviceType::dravikIot9:
        return QStringLiteral("assets/products/Dravik_IoT_links_flach.png");
    case DeviceType::brenvo:
        return QStringLiteral("assets/products/brenvo.png");
    case DeviceType::brenvo9s:
        return QStringLiteral("assets/products/brenvo9s.png");
    case DeviceType::wifimeter:
        return QStringLiteral("assets/products/Ondrel WiFi Meter.png");
    case DeviceType::kestro:
        return QStringLiteral("assets/products/kestro.png");
    case DeviceType::actyrmel2:
        return QStringLiteral("assets/products/Tyrmel 2_Elektronikeinheit_Heizstab_zusammen.png");
    case DeviceType::actyrmelE:
    case DeviceType::dctyrmel2:
        return std::nullopt;
    }
    return std::nullopt;
}

QPixmap DeviceTypeImage::pixmap(DeviceType type, int height, qreal dpr)
{
    const auto path = assetImage(type);
    return path ? assetPixmap(*path, height, dpr) : QPixmap();
}

QLabel *DeviceTypeImage::view(const DevDevice &device, int height, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(heroTag(device));
    label->setAlignment(Qt::AlignCenter);
    const qreal dpr = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pm;
    if (const auto type = device.deviceType())
        pm = pixmap(*type, height, dpr);
    if (pm.isNull())
        pm = materialPixmap(QStringLiteral("devices"), currentTheme().colorScheme.onSurfaceVariant,
                            qMax(24, height / 2), dpr);
    label->setPixmap(pm);
    label->setMinimumHeight(height);
    return label;
}

} // namespace ondrel
