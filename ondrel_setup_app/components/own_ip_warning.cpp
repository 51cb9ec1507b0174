/*
 * Draws an orange banner that appears when a typed address matches the device's own. setAddresses
 * compares the two through applies, keeps the answer in m_warning and shows or hides the widget by
 * it; paintEvent draws the background behind the labels.
 */
#include "ondrel_setup_app/components/own_ip_warning.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ondrel {

namespace {
const QColor kOrange(0xFF, 0x98, 0x00);
}

OwnIpWarning::OwnIpWarning(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("warning"), kOrange, 20));
    icon->setFixedSize(20, 20);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new QLabel(texts().periphery.ownIpTitle(), this);
    setEmphasised(m_title);
    m_title->setWordWrap(true);
    m_body = new QLabel(texts().periphery.ownIpBody(), this);
    m_body->setWordWrap(true);
    setTextRole(m_body, TextRole::BodySmall);
    column->addWidget(m_title);
    column->addWidget(m_body);
    row->addLayout(column, 1);
    setAccessibleName(texts().periphery.ownIpTitle());
    // Stays hidden until setAddresses finds a match.
    setVisible(false);
}

bool OwnIpWarning::applies(const QString &ip, const QString &deviceAddress)
{
    // The empty check stops a blank input from matching a device address that is not known. Only
    // the typed side is trimmed.
    return !deviceAddress.isEmpty() && ip.trimmed() == deviceAddress;
}

void OwnIpWarning::setAddresses(const QString &ip, const QString &deviceAddress)
{
    // Kept apart from visibility, because isVisible() is also false while a parent is hidden.
    m_warning = applies(ip, deviceAddress);
    setVisible(m_warning);
}

void OwnIpWarning::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip rounds the corners of both the tint and the solid bar.
    p.setClipPath(shape);
    QColor tint = kOrange;
    tint.setAlphaF(0.12);
    p.fillRect(rect(), tint);
    // The 4-pixel bar sits on the leading edge: x = 0 left to right, x = 296 right to left at a
    // width of 300.
    p.fillRect(QRect(layoutDirection() == Qt::RightToLeft ? width() - 4 : 0, 0, 4, height()), kOrange);
}

} // namespace ondrel
