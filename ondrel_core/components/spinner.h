#pragma once
// The app's one busy indicator: a ring with a quarter gap that turns once a second.
//
//   auto *spinner = new Spinner(16, parent);          // theme primary, stroke 2
//   auto *big = new Spinner(40, parent, 4);           // stroke 4
//   spinner->setColorRole(QPalette::ButtonText);      // inside a filled button
//
// It turns only while it is shown (no timer runs for a hidden spinner).
#include <QColor>
#include <QElapsedTimer>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace ondrel {

class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int size, QWidget *parent = nullptr, qreal strokeWidth = 2);

    /// A fixed colour (default: the current theme's primary colour).
    void setColor(const QColor &color);
    /// Draws with a colour of the widget's palette instead.
    void setColorRole(QPalette::ColorRole role);
    QColor color() const;
    qreal strokeWidth() const { return m_stroke; }
    bool isTurning() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal m_stroke;
    std::optional<QColor> m_color;
    std::optional<QPalette::ColorRole> m_role;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace ondrel
