/*
 * Maps device types to picture assets and shows them in two ways, both falling back to an icon
 * when there is no picture. The label gets a pixmap made once for a given height. The widget keeps
 * the full-size source, computes its target rectangle on each paint and caches one scaled copy.
 */
#include "ondrel_setup_app/components/device_type_image.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/resources/pictures.h"

#include <QLabel>
#include <QPainter>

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
    // Reached only by a value outside the listed types. Without a default label, compilers that
    // check enum switches can report a type that has no case.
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
    // Covers an unknown type, a type without a picture and a picture that failed to load. The icon
    // takes half the height but at least 24: 120 gives 60, 40 gives 24.
    if (pm.isNull())
        pm = materialPixmap(QStringLiteral("devices"), currentTheme().colorScheme.onSurfaceVariant,
                            qMax(24, height / 2), dpr);
    label->setPixmap(pm);
    label->setMinimumHeight(height);
    return label;
}

QRectF DeviceTypeImage::fit(QSizeF picture, const QRectF &box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    // A 400x200 picture in a 100x100 box becomes 100x50 and starts 25 below the box's top.
    picture.scale(box.size(), Qt::KeepAspectRatio);
    return {box.center() - QPointF(picture.width() / 2, picture.height() / 2), picture};
}

DevicePicture::DevicePicture(const DevDevice &device, int iconSize, QWidget *parent)
    : QWidget(parent), m_iconSize(iconSize)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setDevice(device);
}

void DevicePicture::setDevice(const DevDevice &device)
{
    setObjectName(DeviceTypeImage::heroTag(device));
    // All three are cleared because paintEvent compares only sizes: a scaled copy left from the
    // previous device would be drawn again if the new picture had the same target size.
    m_source = {};
    m_scaled = {};
    m_icon = {};
    if (const std::optional<DeviceType> type = device.deviceType()) {
        if (const auto path = DeviceTypeImage::assetImage(*type))
            m_source = QPixmap(assetResourcePath(*path));
    }
    if (m_source.isNull())
        m_icon = materialPixmap(QStringLiteral("solar_power"), currentTheme().colorScheme.primary, m_iconSize,
                                qMax<qreal>(2.0, devicePixelRatioF()));
    update();
}

QRectF DevicePicture::pictureRect() const
{
    const QRectF box = contentsRect();
    if (!m_source.isNull())
        return DeviceTypeImage::fit(m_source.size(), box);
    if (m_icon.isNull())
        return {};
    // The icon keeps its size; only a box smaller than the icon makes it smaller.
    QSizeF size = m_icon.deviceIndependentSize();
    // A 80x80 icon in a 100x40 box shrinks to 40x40; in a 100x90 box it stays at 80.
    if (size.width() > box.width() || size.height() > box.height())
        return DeviceTypeImage::fit(size, box);
    return {box.center() - QPointF(size.width() / 2, size.height() / 2), size};
}

QSize DevicePicture::sizeHint() const { return {m_iconSize, m_iconSize}; }

// Lets a layout shrink the widget below the icon size; pictureRect() then scales the drawing down.
QSize DevicePicture::minimumSizeHint() const { return {0, 0}; }

void DevicePicture::paintEvent(QPaintEvent *)
{
    const QRectF target = pictureRect();
    if (target.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_source.isNull()) {
        p.drawPixmap(target, m_icon, QRectF(m_icon.rect()));
        return;
    }
    // Scaled once per size with the smooth filter; painting a large picture down
    // directly would alias its fine lines.
    const qreal dpr = devicePixelRatioF();
    // Device pixels, so a 100x50 target at ratio 1.5 needs a 150x75 copy.
    const QSize pixels = (target.size() * dpr).toSize();
    if (m_scaled.size() != pixels) {
        // The target already has the right proportions. Keeping the ratio again could round to a
        // size other than `pixels`, and the check above would then rescale on every paint.
        m_scaled = m_source.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        m_scaled.setDevicePixelRatio(dpr);
    }
    p.drawPixmap(target, m_scaled, QRectF(m_scaled.rect()));
}

} // namespace ondrel
