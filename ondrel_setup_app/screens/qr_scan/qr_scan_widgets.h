#pragma once
// The parts of the QR scanner page.
//
//   auto *card = new QrScanStatusCard;
//   card->setContent({.stage = QrScanStage::probing, .targetAddress = "192.168.1.20"});
//   auto *overlay = new ScannerFrameOverlay(cameraView);   // aiming frame, lets touches through
//   new QrScannerShell(title, cameraView, card);           // app bar, camera, frame, card
#include "ondrel_setup_app/providers/qr_scan/qr_scan_notifier.h"

#include <QColor>
#include <QFrame>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ondrel {

class AppBar;

/// Four corner brackets around a square centred in the rectangle, its side 0.65 of the
/// rectangle's shorter side; each stroke 24 logical pixels along its edge.
class ScannerFrameShape {
public:
    explicit ScannerFrameShape(QColor color) : m_color(std::move(color)) {}
    static constexpr qreal kSideFactor = 0.65;
    static constexpr qreal kCornerLength = 24;
    static constexpr qreal kLineWidth = 3;

    QColor color() const { return m_color; }
    /// The square that the brackets mark.
    static QRectF frameRect(const QRectF &bounds);
    /// The brackets' strokes (open paths, no fill).
    static QPainterPath bracketPath(const QRectF &bounds);
    /// The shape's outline: the whole rectangle (no insets).
    static QPainterPath outerPath(const QRectF &bounds);
    void paint(QPainter &painter, const QRectF &bounds) const;

private:
    QColor m_color;
};

/// Draws the frame in the theme's primary colour over its parent; mouse transparent.
class ScannerFrameOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ScannerFrameOverlay(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

struct QrScanCardContent {
    QrScanStage stage = QrScanStage::scanning;
    QString networkName{};
    QString targetAddress{};
    std::optional<QString> errorText{};
    std::function<void()> onScanAgain{};
    std::optional<QString> hint{};
};

/// The stage text, a thin progress bar in the busy stages, and "Scan again" in the
/// error stage when a callback is given.
class QrScanStatusCard : public QFrame {
    Q_OBJECT
public:
    explicit QrScanStatusCard(QWidget *parent = nullptr);
    void setContent(QrScanCardContent content);
    /// The text of a stage as the card shows it.
    static QString textFor(const QrScanCardContent &content);

    QLabel *textLabel() const { return m_text; }
    QProgressBar *progress() const { return m_progress; }
    QPushButton *scanAgainButton() const { return m_scanAgain; }
    bool isErrorTinted() const;

private:
    QLabel *m_text;
    QProgressBar *m_progress;
    QPushButton *m_scanAgain;
    std::function<void()> m_onScanAgain;
};

/// The page frame: an app bar with the title, the camera view filling the page with the
/// aiming frame over it, and the status card floating over its lower edge.
class QrScannerShell : public QWidget {
    Q_OBJECT
public:
    QrScannerShell(const QString &title, QWidget *cameraView, QrScanStatusCard *card, QWidget *parent = nullptr);
    AppBar *appBar() const { return m_appBar; }
    QWidget *cameraView() const { return m_camera; }
    /// Places the camera view and the card again (after the card's text changed).
    void relayout() { place(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    AppBar *m_appBar;
    QWidget *m_stage;
    QWidget *m_camera;
    QrScanStatusCard *m_card;
};

} // namespace ondrel
