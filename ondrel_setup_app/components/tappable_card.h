#pragma once
// A card that runs an action when clicked (or Enter/Space while focused).
//
//   auto *card = new TappableCard(parent);
//   card->setOnTap([] { ... });
#include <QFrame>
#include <functional>

namespace ondrel {

class TappableCard : public QFrame {
    Q_OBJECT
public:
    explicit TappableCard(QWidget *parent = nullptr);
    void setOnTap(std::function<void()> onTap) { m_onTap = std::move(onTap); }
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace ondrel
