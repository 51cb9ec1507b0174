/*
 * Draws the scanner page's aiming frame and status card and lays them out over the camera view.
 * The card is driven through setContent(), which derives text, progress bar, button and tint from
 * one content value, so nothing is left over from the stage before. The overlay and the shell
 * position their widgets by hand from event filters, since the camera, the frame and the card
 * overlap and no layout manages them.
 */
#include "ondrel_setup_app/screens/qr_scan/qr_scan_widgets.h"

#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

// For bounds of 400 x 300 at the origin the side is 300 * 0.65 = 195, which puts the square's top
// left corner at (102.5, 52.5).
QRectF ScannerFrameShape::frameRect(const QRectF &bounds)
{
    const qreal side = qMin(bounds.width(), bounds.height()) * kSideFactor;
    return QRectF(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
}

// Each corner starts with its own moveTo, so no line joins one bracket to the next. With the
// square at (102.5, 52.5), the first one runs from (102.5, 76.5) up to the corner and right to
// (126.5, 52.5). Neighbouring strokes overlap once the square's side is below 48.
QPainterPath ScannerFrameShape::bracketPath(const QRectF &bounds)
{
    const QRectF r = frameRect(bounds);
    const qreal c = kCornerLength;
    QPainterPath p;
    // Top left, top right, bottom right, bottom left: one stroke along each edge.
    p.moveTo(r.left(), r.top() + c);
    p.lineTo(r.left(), r.top());
    p.lineTo(r.left() + c, r.top());
    p.moveTo(r.right() - c, r.top());
    p.lineTo(r.right(), r.top());
    p.lineTo(r.right(), r.top() + c);
    p.moveTo(r.right(), r.bottom() - c);
    p.lineTo(r.right(), r.bottom());
    p.lineTo(r.right() - c, r.bottom());
    p.moveTo(r.left() + c, r.bottom());
    p.lineTo(r.left(), r.bottom());
    p.lineTo(r.left(), r.bottom() - c);
    return p;
}

QPainterPath ScannerFrameShape::outerPath(const QRectF &bounds)
{
    QPainterPath p;
    p.addRect(bounds);
    return p;
}

void ScannerFrameShape::paint(QPainter &painter, const QRectF &bounds) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The square cap lengthens each open end by half the line width, 1.5, and the miter join keeps
    // the corners sharp. save() and restore() keep these settings from the caller's later drawing.
    QPen pen(m_color, kLineWidth);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(bracketPath(bounds));
    painter.restore();
}

ScannerFrameOverlay::ScannerFrameOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ScannerFrameOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (parent) {
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }
}

// The overlay sits in no layout, so the parent's resize is its cue to cover the parent again. The
// event itself goes on to the parent.
bool ScannerFrameOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ScannerFrameOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The colour is read at each paint, so a changed theme shows with the next repaint.
    ScannerFrameShape(currentTheme().colorScheme.primary).paint(painter, QRectF(rect()));
}

QrScanStatusCard::QrScanStatusCard(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("QrScanStatusCard"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(10);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignHCenter);
    setTextRole(m_text, TextRole::Body);
    col->addWidget(m_text);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("statusProgress"));
    // An equal minimum and maximum puts the bar in Qt's busy mode, which shows activity without a
    // percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(4);
    m_progress->setAccessibleName(QStringLiteral("progress"));
    col->addWidget(m_progress);
    m_scanAgain = new QPushButton(texts().qrScan.scanAgain(), this);
    m_scanAgain->setObjectName(QStringLiteral("scanAgain"));
    m_scanAgain->setAccessibleName(texts().qrScan.scanAgain());
    setButtonVariant(m_scanAgain, ButtonVariant::Filled);
    m_scanAgain->setMinimumHeight(40);
    // The callback is looked up at the click, so this one connection serves whatever setContent()
    // stored last.
    connect(m_scanAgain, &QPushButton::clicked, this, [this] {
        if (m_onScanAgain)
            m_onScanAgain();
    });
    col->addWidget(m_scanAgain, 0, Qt::AlignHCenter);
    // Default content puts the new card in the scanning stage, with the progress bar and the
    // button hidden.
    setContent(QrScanCardContent{});
}

// The optional fields override the translated default of their own stage only: hint counts while
// scanning, errorText in the error stage. An error without errorText for the network "Home" gives
// connectFailed("Home").
QString QrScanStatusCard::textFor(const QrScanCardContent &c)
{
    const Translations &t = texts();
    switch (c.stage) {
    case QrScanStage::scanning:
        return c.hint.value_or(t.qrScan.hint());
    case QrScanStage::notRecognized:
        return t.qrScan.notOndrelQr();
    case QrScanStage::connectingWifi:
        return t.qrScan.connecting(c.networkName);
    case QrScanStage::locating:
        return t.qrScan.locating();
    case QrScanStage::probing:
        return t.qrScan.probing(c.targetAddress);
    case QrScanStage::authenticating:
        return t.qrScan.verifying();
    case QrScanStage::error:
        return c.errorText.value_or(t.qrScan.connectFailed(c.networkName));
    }
    return {};
}

void QrScanStatusCard::setContent(QrScanCardContent content)
{
    m_text->setText(textFor(content));
    m_text->setAccessibleName(m_text->text());
    const QrScanStage s = content.stage;
    const bool busy = s == QrScanStage::connectingWifi || s == QrScanStage::locating || s == QrScanStage::probing ||
                      s == QrScanStage::authenticating;
    m_progress->setVisible(busy);
    m_onScanAgain = content.onScanAgain;
    // Both conditions are needed: without a callback the button would do nothing when pressed.
    m_scanAgain->setVisible(s == QrScanStage::error && bool(m_onScanAgain));
    const bool tinted = s == QrScanStage::notRecognized || s == QrScanStage::error;
    // Qt does not restyle a widget when a dynamic property changes, so the card and the labels
    // inside it are polished again after the tint is set or cleared.
    setProperty("tint", tinted ? QStringLiteral("error") : QString());
    repolish(this);
    for (QLabel *l : findChildren<QLabel *>())
        repolish(l);
}

bool QrScanStatusCard::isErrorTinted() const { return property("tint").toString() == u"error"; }

QrScannerShell::QrScannerShell(const QString &title, QWidget *cameraView, QrScanStatusCard *card, QWidget *parent)
    : QWidget(parent), m_camera(cameraView), m_card(card)
{
    setObjectName(QStringLiteral("QrScannerShell"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_appBar = new AppBar(title, this);
    col->addWidget(m_appBar);
    m_stage = new QWidget(this);
    col->addWidget(m_stage, 1);
    // Camera and card become children of the stage, which then owns them. The overlay is a child
    // of the camera view, and raise() puts the card above both.
    m_camera->setParent(m_stage);
    new ScannerFrameOverlay(m_camera);
    m_card->setParent(m_stage);
    m_card->raise();
    m_stage->installEventFilter(this);
}

bool QrScannerShell::eventFilter(QObject *watched, QEvent *event)
{
    // Show is handled besides Resize so that the camera and the card are also placed whenever the
    // stage appears.
    if (watched == m_stage && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        place();
    return QWidget::eventFilter(watched, event);
}

// The card keeps 16 pixels from the lower edge and is at most 480 wide. On a 400 x 700 stage it is
// 368 wide at x = 16, and with a height of 90 its top is at 700 - 90 - 16 = 594; on a stage 1000
// wide it is 480 wide at x = 260. The height follows the wrapped text at that width, with the size
// hint as fallback when heightForWidth() gives no positive value.
void QrScannerShell::place()
{
    const QRect r = m_stage->rect();
    m_camera->setGeometry(r);
    const int margin = 16;
    const int width = qMin(r.width() - 2 * margin, 480);
    const int height = m_card->heightForWidth(width) > 0 ? m_card->heightForWidth(width) : m_card->sizeHint().height();
    m_card->setGeometry((r.width() - width) / 2, r.height() - height - margin, width, height);
}

} // namespace ondrel
