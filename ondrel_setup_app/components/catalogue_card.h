#pragma once
// The card of one manufacturer, product or "Other device" entry of the wizard's
// periphery pages: a leading picture, a title, a row under it, optional small lines and a
// trailing icon. A selected card has the theme's chosen fill and edge; a
// disabled card does not react.
//
//   auto *card = new CatalogueCard(new VendorLogo(vendor.logo, "factory"), vendor.name);
//   card->subtitleRow()->addWidget(new QLabel("3 products"));
//   card->setOnTap([=] { run->selectManualVendor(vendor); });
//   card->setSelected(true);           // chosen fill and edge, check-circle instead of chevron
//
// Every text is shown as plain text.
#include "ondrel_setup_app/components/tappable_card.h"

#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace ondrel {

/// To assistive technology one of several choices (a radio button), checked while selected.
class CatalogueCard : public TappableCard {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected WRITE setSelected)
public:
    /// The card takes ownership of `leading` (may be null).
    CatalogueCard(QWidget *leading, const QString &title, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    /// The row under the title (empty at first; hidden while empty).
    QHBoxLayout *subtitleRow() const { return m_subtitleRow; }
    /// Adds a small line under the subtitle row; `error` draws it in the error colour.
    QLabel *addLine(const QString &text, bool error = false);
    QWidget *leading() const { return m_leading; }

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    /// The trailing icon: a muted "system_update" while disabled, a primary
    /// "check_circle" while selected, else a chevron.
    QString trailingIcon() const { return m_trailingName; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void syncLook();

    QWidget *m_leading = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_subtitle = nullptr;
    QHBoxLayout *m_subtitleRow = nullptr;
    QVBoxLayout *m_lines = nullptr;
    QLabel *m_trailing = nullptr;
    QString m_trailingName;
    bool m_selected = false;
};

/// The "Other device" card of the periphery pages: settings icon, "Other device" and
/// "Configure Modbus TCP/RTU manually".
CatalogueCard *makeOtherDeviceCard(QWidget *parent = nullptr);

/// A square icon in a given colour, sized like a vendor logo.
QLabel *catalogueIcon(const QString &icon, const QColor &color, int size = 40, QWidget *parent = nullptr);

} // namespace ondrel
