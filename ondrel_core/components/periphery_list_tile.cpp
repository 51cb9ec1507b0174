/*
 * Lays out one found device as a card with logo, title, detail lines and a chevron, and runs the
 * caller's action when the card is picked. Texts are computed once from the device in the
 * constructor, and the number of detail lines decides height and alignment. Clicks arrive at the
 * tile itself while keys arrive at the focused inner area and are caught by an event filter; both
 * lead to tap(). Content placed below sits outside that inner area, so it does not trigger the
 * action.
 */
#include "ondrel_core/components/periphery_list_tile.h"

#include "ondrel_core/components/vendor_logo.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ondrel {

QString PeripheryListTile::title(const NetworkDevice &device)
{
    if (device.product)
        return device.product->name();
    if (device.vendor)
        return QStringLiteral("Other ") + *device.vendor + QStringLiteral(" device");
    return QStringLiteral("Other Inverter");
}

QStringList PeripheryListTile::subtitleLines(const NetworkDevice &device)
{
    QStringList lines;
    QString first = device.ip;
    if (device.mac)
        first += QStringLiteral("  \u2022  ") + *device.mac;
    lines.append(first);
    // The model ID and vendor lines exclude each other. Without a product the title already names
    // the vendor, so the model ID is what adds information; with a product the title names that,
    // and the vendor moves down here.
    if (device.modelId && !device.product)
        lines.append(QStringLiteral("Model ID: ") + *device.modelId);
    if (device.product && device.vendor)
        lines.append(*device.vendor);
    if (device.hostname)
        lines.append(*device.hostname);
    return lines;
}

PeripheryListTile::PeripheryListTile(PeripheryListTileSpec spec, QWidget *parent)
    : QFrame(parent), m_spec(std::move(spec))
{
    const ColorScheme &c = currentTheme().colorScheme;
    setProperty("card", m_spec.selected ? QStringLiteral("selected") : QStringLiteral("true"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The margin is set on the widget, and the layout, whose own margins are zero, fills the
    // contents rectangle that remains.
    if (m_spec.margin)
        setContentsMargins(*m_spec.margin);

    m_tileArea = new QFrame(this);
    m_tileArea->setObjectName(QStringLiteral("PeripheryTileArea"));
    m_tileArea->setAttribute(Qt::WA_StyledBackground, true);
    m_tileArea->setProperty("selected", m_spec.selected);
    auto *row = new QHBoxLayout(m_tileArea);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(16);
    row->addWidget(new VendorLogo(m_spec.logoUrl, QStringLiteral("solar_power"), 40, m_tileArea), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title(m_spec.device), m_tileArea);
    m_title->setObjectName(QStringLiteral("PeripheryTitle"));
    texts->addWidget(m_title);
    const QStringList lines = subtitleLines(m_spec.device);
    // Two detail lines plus the title make three. An address with a MAC still counts as one line,
    // so such a device gets the 72 pixel height unless a further line is present.
    m_threeLine = lines.size() > 1;
    m_subtitle = new QLabel(lines.join(QLatin1Char('\n')), m_tileArea);
    m_subtitle->setObjectName(QStringLiteral("PeripherySubtitle"));
    setMuted(m_subtitle);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    auto *chevron = new QLabel(m_tileArea);
    chevron->setPixmap(materialPixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, devicePixelRatioF()));
    row->addWidget(chevron, 0, m_threeLine ? Qt::AlignTop : Qt::AlignVCenter);
    m_tileArea->setMinimumHeight(m_threeLine ? 88 : 72);
    outer->addWidget(m_tileArea);
    // Without an action the area takes no focus and no key filter, so the tile is not a Tab stop.
    if (m_spec.onTap) {
        m_tileArea->setCursor(Qt::PointingHandCursor);
        m_tileArea->setFocusPolicy(Qt::StrongFocus);
        m_tileArea->setProperty("tappable", true); // the sheet's focus ring
        m_tileArea->setAccessibleName(m_title->text());
        m_tileArea->setAccessibleDescription(lines.join(QStringLiteral(", ")));
        m_tileArea->installEventFilter(this);
        setFocusProxy(m_tileArea);
    }
    if (m_spec.below) {
        auto *belowBox = new QFrame(this);
        belowBox->setObjectName(QStringLiteral("PeripheryBelow"));
        belowBox->setAttribute(Qt::WA_StyledBackground, true);
        belowBox->setProperty("selected", m_spec.selected);
        auto *bl = new QVBoxLayout(belowBox);
        bl->setContentsMargins(0, 0, 0, 0);
        // Adding the widget to this layout makes belowBox its parent, which is how the tile comes
        // to own it.
        bl->addWidget(m_spec.below);
        outer->addWidget(belowBox);
    }
}

void PeripheryListTile::tap()
{
    // mouseReleaseEvent calls this for tiles without an action too, so the empty case has to end
    // here.
    if (!m_spec.onTap)
        return;
    // Qt does not support exceptions passing through its event delivery, so a failing action is
    // logged and stops here.
    try {
        m_spec.onTap();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Tile action failed: %1").arg(describeFailure(e)));
    } catch (...) {
        AppLogger::error(QStringLiteral("Tile action failed"));
    }
}

void PeripheryListTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Both the event position and the area's geometry are in this tile's coordinates, so no
    // mapping is needed.
    if (event->button() == Qt::LeftButton && m_tileArea->geometry().contains(event->position().toPoint()))
        tap();
    QFrame::mouseReleaseEvent(event);
}

bool PeripheryListTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_tileArea && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            tap();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace ondrel
