#pragma once
// A tile of one action: icon, title above a muted subtitle, and a chevron at the end.
// The whole tile reacts to a click and to Enter or Space while focused.
//
//   auto *tile = new ActionTile({.icon = "power", .title = t.device.reboot(),
//                                .subtitle = t.device.rebootSubtitle(), .onTap = [this] { reboot(); }});
#include "ondrel_core/theme/color_scheme.h"

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

class QLabel;

namespace ondrel {

struct ActionTileSpec {
    /// Material icon name.
    QString icon{};
    QString title{};
    QString subtitle{};
    /// The scheme to draw with; the current theme's when absent.
    std::optional<ColorScheme> colorScheme{};
    std::function<void()> onTap{};
};

class ActionTile : public QFrame {
    Q_OBJECT
public:
    explicit ActionTile(ActionTileSpec spec, QWidget *parent = nullptr);

    const ActionTileSpec &spec() const { return m_spec; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    /// Runs the tap action (failures are logged, never raised).
    void tap();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ActionTileSpec m_spec;
    QLabel *m_title;
    QLabel *m_subtitle;
};

} // namespace ondrel
