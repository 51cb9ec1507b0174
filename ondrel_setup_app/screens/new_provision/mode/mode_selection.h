#pragma once
// The wizard page of the operating mode: one tile per mode that the device offers for
// its type and firmware; under the chosen tile its information text and its options
// (AUX relay of mode 1, tolerance and relay power source of mode 3, switching function
// of mode 4). Every choice goes straight into the run through its notifier; the page
// holds no choice of its own.
//
//   pages.set(ProvisionStep::modeSelection, [](WizardPageContext &c) { return new ModeSelection(c.container); });
#include "ondrel_capabilities/capability.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/int_field.h"
#include "ondrel_setup_app/components/radio_row.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace ondrel {

/// The heater power in kW that the mode 1 and mode 3 descriptions name.
QString modePowerText(std::optional<DeviceType> type);
/// The description under a mode's title (mode 8 by the device's mode-8 capability).
QString modeDescription(MainMode mode, std::optional<DeviceType> type, const QList<Capability> &capabilities);
/// The information text shown under a chosen mode.
QString modeInformation(MainMode mode, const QList<Capability> &capabilities);
/// "<label> (default <n> W)" / "(default <n> min)".
QString labelWithDefault(const QString &label, qint64 n, bool minutes = false);

/// A rounded card that is either chosen (primary border, tinted background) or not
/// (outline border on the surface); the change of colours is animated.
class ChoiceCard : public QWidget {
    Q_OBJECT
public:
    /// `tintAlpha`: alpha (of 255) of the primary tint while chosen.
    ChoiceCard(int tintAlpha, QWidget *parent = nullptr);
    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    /// 0 (not chosen) .. 1 (chosen); follows setChosen over 200 ms.
    double mix() const { return m_mix; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_tintAlpha;
    bool m_chosen = false;
    double m_mix = 0.0;
    QVariantAnimation m_anim;
};

/// One mode: its card, its row and, while chosen, the body under the row whose height
/// opens and closes over 180 ms.
class ModeTile : public ChoiceCard {
    Q_OBJECT
public:
    ModeTile(MainMode mode, const QString &title, const QString &description, QWidget *parent = nullptr);
    MainMode mode() const { return m_mode; }
    RadioRow *row() const { return m_row; }
    /// The body's content (information text and options); none while closed.
    QWidget *body() const { return m_body; }
    /// Puts `body` under the row and opens it (nullptr closes and drops the body).
    void setBody(QWidget *body);

private:
    MainMode m_mode;
    RadioRow *m_row = nullptr;
    QWidget *m_clip = nullptr;
    QPointer<QWidget> m_body;
    QVariantAnimation m_height;
};

/// One option of the relay power source: a card with radio and title; while chosen, its
/// information text and its field.
class RelayOptionCard : public ChoiceCard {
    Q_OBJECT
public:
    RelayOptionCard(const QString &title, const QString &information, IntField *field, QWidget *parent = nullptr);
    RadioRow *row() const { return m_row; }
    IntField *field() const { return m_field; }
    void setOptionChosen(bool chosen);

private:
    RadioRow *m_row = nullptr;
    QWidget *m_details = nullptr;
    IntField *m_field = nullptr;
};

class ModeSelection : public QWidget {
    Q_OBJECT
public:
    explicit ModeSelection(ProviderContainer &container, QWidget *parent = nullptr);
    ~ModeSelection() override;

    /// The tiles in the offered order.
    QList<ModeTile *> tiles() const { return m_tiles; }
    ModeTile *tile(MainMode mode) const;

    // The controls of the chosen mode's options (nullptr when not shown).
    Switch *auxRelaySwitch() const { return m_auxSwitch; }
    IntField *auxRelayMinPowerField() const { return m_auxMinPower; }
    IntField *controlToleranceField() const { return m_tolerance; }
    RelayOptionCard *relayOption(int index) const { return index == 0 ? m_relay0 : m_relay1; }
    IntField *relayLoadField() const { return m_relayLoad; }
    IntField *meterIdField() const { return m_meterId; }
    IntField *schaltLevField() const { return m_schaltLev; }
    Switch *schaltRegulateSwitch() const { return m_schaltSwitch; }
    IntField *schaltT1Field() const { return m_schaltT1; }
    IntField *schaltT2Field() const { return m_schaltT2; }
    IntField *schaltT3Field() const { return m_schaltT3; }

private:
    NewProvisionNotifier *run() const;
    void redraw();
    void rebuildTiles(const QList<MainMode> &modes, const NewProvisionState &state);
    QWidget *buildBody(MainMode mode, const NewProvisionState &state);
    QWidget *mode1Options(QWidget *parent);
    QWidget *mode3Options(QWidget *parent);
    QWidget *mode4Options(QWidget *parent);
    void clearOptionPointers();
    void updateOptions(const ModeConfig &config);
    void fixTabOrder();

    ProviderContainer &m_container;
    Watch<NewProvisionState> m_watch;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_tileColumn = nullptr;
    QList<ModeTile *> m_tiles;
    QList<MainMode> m_modes;
    QList<Capability> m_capabilities;
    std::optional<DeviceType> m_type;
    std::optional<MainMode> m_bodyMode;

    QPointer<Switch> m_auxSwitch;
    QPointer<QWidget> m_auxMinPowerRow;
    QPointer<IntField> m_auxMinPower;
    QPointer<IntField> m_tolerance;
    QPointer<RelayOptionCard> m_relay0;
    QPointer<RelayOptionCard> m_relay1;
    QPointer<IntField> m_relayLoad;
    QPointer<IntField> m_meterId;
    QPointer<IntField> m_schaltLev;
    QPointer<Switch> m_schaltSwitch;
    QPointer<IntField> m_schaltT1;
    QPointer<IntField> m_schaltT2;
    QPointer<IntField> m_schaltT3;
};

} // namespace ondrel
