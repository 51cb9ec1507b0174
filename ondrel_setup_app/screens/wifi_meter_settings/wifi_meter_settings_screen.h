#pragma once
// The settings page of an Ondrel WiFi Meter: network addressing (DHCP or static) and
// the ratio of its current transformer (a clamp preset, or primary and secondary
// current of another clamp).
//
//   auto *page = new WifiMeterSettingsScreen(container, meter, [&router] { router.pop(); });
//
// The form is filled once from wifiMeterSettingsProvider(meter) and again after every
// successful save, from the values read back from the meter; edits survive redraws.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/text_controller.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/async_value.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/providers/wifi_meter_settings/wifi_meter_settings_provider.h"

#include <QCoroTask>
#include <QPointer>
#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace ondrel {

class IpAddressField;
class ButtonSpinner;

class WifiMeterSettingsScreen : public PageScaffold {
    Q_OBJECT
public:
    WifiMeterSettingsScreen(ProviderContainer &container, DevDevice meter, std::function<void()> onBack = {},
                            QWidget *parent = nullptr);

    // The form's controls (tests and screenshots).
    QPushButton *dhcpButton() const { return m_dhcpButton; }
    QPushButton *staticButton() const { return m_staticButton; }
    QComboBox *presetBox() const { return m_preset; }
    QLineEdit *primaryField() const { return m_primaryEdit; }
    QLineEdit *secondaryField() const { return m_secondaryEdit; }
    IpAddressField *addressField(int i) const { return m_ipFields.at(size_t(i)); }
    QPushButton *saveButton() const { return m_save; }
    QLabel *ratioLabel() const { return m_ratioValue; }
    QLabel *ratioInvalidLabel() const { return m_ratioInvalid; }
    QLabel *addressHint() const { return m_ipHint; }
    QWidget *clampFields() const { return m_clampFields; }
    QWidget *addressFields() const { return m_ipBox; }
    TextController &controller(int i) { return m_controllers.at(size_t(i)); }
    bool isSaving() const { return m_saving; }
    bool isSeeded() const { return m_seeded; }

    /// Writes the form to the meter (what the save button does).
    QCoro::Task<> save();

private:
    enum Field { Ip, Netmask, Gateway, Dns, Primary, Secondary };
    void onEntry();
    void seed(const WifiMeterSettingsRecord &record);
    void refresh();
    QWidget *buildForm();
    QWidget *buildLoadFailure();
    CtRatioInput clampInput() const;
    QStringList addresses() const;
    void showPage(QWidget *page);

    ProviderContainer &m_container;
    DevDevice m_meter;
    Watch<AsyncValue<WifiMeterSettingsRecord>> m_entry;
    std::array<TextController, 6> m_controllers;
    bool m_dhcp = true;
    std::optional<CtClampPreset> m_selectedPreset;
    bool m_saving = false;
    bool m_seeded = false;
    std::optional<double> m_loadedRatio;
    std::optional<WifiMeterSettingsRecord> m_loaded;

    QScrollArea *m_scroll = nullptr;
    QPointer<QWidget> m_form;
    QPushButton *m_dhcpButton = nullptr;
    QPushButton *m_staticButton = nullptr;
    QWidget *m_ipBox = nullptr;
    std::array<IpAddressField *, 4> m_ipFields{};
    QLabel *m_ipHint = nullptr;
    QComboBox *m_preset = nullptr;
    QWidget *m_clampFields = nullptr;
    QLineEdit *m_primaryEdit = nullptr;
    QLineEdit *m_secondaryEdit = nullptr;
    QLabel *m_ratioValue = nullptr;
    QLabel *m_ratioInvalid = nullptr;
    QPushButton *m_save = nullptr;
    QPointer<ButtonSpinner> m_saveBusy;
};

} // namespace ondrel
