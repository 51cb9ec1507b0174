#pragma once
// The pictures of the upload page, painted here: a cloud with a rising arrow while the
// configuration travels (looping), and a check mark in a ring once it has arrived
// (drawn once). Both run their frame clock only while they are shown.
//
//   auto *busy = new UploadCloudAnimation(parent);   // loops while shown
//   auto *done = new SuccessCheckAnimation(parent);  // plays once, pauses while hidden
//   done->finish();                                  // jump to the last frame
//   auto *failed = new ErrorOutlineIcon(72, parent); // still: ring and exclamation mark
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace ondrel {

class UploadCloudAnimation : public QWidget {
    Q_OBJECT
public:
    explicit UploadCloudAnimation(QWidget *parent = nullptr);
    bool isAnimating() const { return m_timer.isActive(); }
    /// Position in the loop, 0..1 (for tests and stills).
    qreal phase() const;
    QSize sizeHint() const override { return {200, 140}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_offset = 0; ///< time the loop had run before the last pause
};

class SuccessCheckAnimation : public QWidget {
    Q_OBJECT
public:
    explicit SuccessCheckAnimation(QWidget *parent = nullptr);
    /// 0 before the first frame, 1 once drawn completely.
    qreal progress() const;
    bool isAnimating() const { return m_timer.isActive(); }
    void finish();
    QSize sizeHint() const override { return {160, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_played = 0; ///< milliseconds played before the current showing
};

/// The failure picture: a ring with an exclamation mark in the theme's error colour.
class ErrorOutlineIcon : public QWidget {
    Q_OBJECT
public:
    explicit ErrorOutlineIcon(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace ondrel
