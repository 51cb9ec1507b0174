#pragma once
// The settings page's body: the telemetry consent switch and the saved device keys
// (count, and clearing after a confirmation). The route wraps it in a drawer page.
//
//   auto *body = new SettingsScreen(container);                 // the container's key store
//   auto *body = new SettingsScreen(container, fakeKeys);       // tests
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/screens/settings/saved_device_keys.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;

namespace ondrel {

class Switch;

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(ProviderContainer &container, std::shared_ptr<SavedDeviceKeys> keys = {},
                            QWidget *parent = nullptr);

    Switch *telemetrySwitch() const { return m_telemetry; }
    QWidget *keysTile() const { return m_keysTile; }
    QString keysSubtitle() const;
    /// The delete button at the tile's end (shown when at least one key is saved).
    QToolButton *keysDeleteIcon() const { return m_deleteIcon; }
    /// The count once known; none while pending or after a failure.
    std::optional<int> keyCount() const { return m_count; }

    /// A tap on the key tile: asks, then clears (only when keys are saved).
    void tapKeysTile();
    /// Reads the count again.
    void refreshCount();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> loadCount(quint64 generation);
    QCoro::Task<> clearKeys();
    void showKeys();
    void syncTelemetry();

    ProviderContainer &m_container;
    std::shared_ptr<SavedDeviceKeys> m_keys;
    Watch<bool> m_telemetryWatch;
    Switch *m_telemetry;
    QWidget *m_keysTile;
    QLabel *m_keysSubtitle;
    QToolButton *m_deleteIcon;
    std::optional<int> m_count;
    bool m_countFailed = false;
    bool m_clearing = false;
    quint64 m_generation = 0;
};

} // namespace ondrel
