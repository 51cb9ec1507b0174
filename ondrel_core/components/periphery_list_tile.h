#pragma once
// The card of one periphery device found on the network.
//
//   auto *tile = new PeripheryListTile({.device = found, .onTap = [...] {...},
//                                       .selected = isChosen, .logoUrl = vendor.logo});
//
// Title: the product name, else "Other <vendor> device", else "Other Inverter".
// Subtitle lines: address (and "  •  " MAC), "Model ID: ..." (model text without product),
// the vendor (with a product), the host name.
//
// A tile with an action is a Tab stop: its tappable area takes the focus (the tile hands
// it there), shows the style's focus ring, is named by the title and picked with Space or
// Enter as with a click.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QFrame>
#include <QMargins>
#include <functional>
#include <optional>

class QLabel;

namespace ondrel {

struct PeripheryListTileSpec {
    NetworkDevice device{};
    std::function<void()> onTap{};
    bool selected = false;
    QString logoUrl{};
    /// Shown below the tile (e.g. an expanding section); the tile takes ownership.
    QWidget *below = nullptr;
    std::optional<QMargins> margin{};
};

class PeripheryListTile : public QFrame {
    Q_OBJECT
public:
    explicit PeripheryListTile(PeripheryListTileSpec spec, QWidget *parent = nullptr);

    static QString title(const NetworkDevice &device);
    static QStringList subtitleLines(const NetworkDevice &device);

    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    /// True when laid out for three lines (more than one subtitle line).
    bool isThreeLine() const { return m_threeLine; }
    bool isSelected() const { return m_spec.selected; }
    const NetworkDevice &device() const { return m_spec.device; }
    /// The part that a click or a key picks, and that takes the focus.
    QWidget *tapArea() const { return m_tileArea; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void tap();

    PeripheryListTileSpec m_spec;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_tileArea = nullptr;
    bool m_threeLine = false;
};

} // namespace ondrel
