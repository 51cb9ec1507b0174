#pragma once
// A compact switch row: a title, an explanatory second line and the switch.
//
//   auto *s = new ModifierSwitch({.title = t.swapWords(), .subtitle = t.swapWordsHelp(),
//                                 .value = cfg.swap, .onChanged = [](bool on) {...}});
//   s->setValue(cfg.swap); s->setEnabledSwitch(supported);   // on every redraw
//
// A disabled row still shows the switch's position; it ignores clicks and keys and draws
// its title dimmed.
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace ondrel {

class Switch;

struct ModifierSwitchSpec {
    QString title{};
    QString subtitle{};
    bool value = false;
    std::function<void(bool)> onChanged{};
    bool enabled = true;
};

class ModifierSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ModifierSwitch(ModifierSwitchSpec spec, QWidget *parent = nullptr);

    void setValue(bool value);
    void setEnabledSwitch(bool enabled);
    void setSubtitle(const QString &subtitle);

    Switch *switchControl() const { return m_switch; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    Switch *m_switch = nullptr;
    std::function<void(bool)> m_onChanged;
};

} // namespace ondrel
