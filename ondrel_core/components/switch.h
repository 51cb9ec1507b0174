#pragma once
// A Material-style on/off switch (track with a sliding handle).
//
//   auto *s = new Switch(parent);
//   connect(s, &Switch::toggled, this, [](bool on) { ... });
#include <QAbstractButton>
#include <QVariantAnimation>

namespace ondrel {

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QVariantAnimation m_anim;
    double m_pos = 0.0;
    bool m_hover = false;
};

} // namespace ondrel
