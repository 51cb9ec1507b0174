#pragma once
// Wizard pages that each hold one choice of the run. They read the run's state and
// change it only through the run's notifier; the host page owns Back and Next.
//
//   pages.set(ProvisionStep::languageSelection, [](WizardPageContext &c) { return new LanguageSelection(c.container); });
#include "ondrel_core/models/device/device_enums.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_setup_app/components/radio_row.h"
#include "ondrel_setup_app/providers/new_provision/new_provision_notifier.h"

#include <QList>
#include <QWidget>

class QLabel;
class QScrollArea;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace ondrel {

class Switch;

/// A choice tile: a framed radio row with an optional subtitle and trailing icon. Like
/// every radio row it stays chosen when pressed again; the page sets its mark.
class ChoiceTile : public RadioRow {
    Q_OBJECT
public:
    ChoiceTile(const QString &label, const QString &subtitle = {}, const QString &icon = {},
               QWidget *parent = nullptr);
    QString subtitle() const { return description(); }
};

/// Base of the choice pages: a scrolling column that redraws on every run change.
class ChoicePage : public QWidget {
    Q_OBJECT
public:
    explicit ChoicePage(ProviderContainer &container, QWidget *parent = nullptr);

protected:
    /// Heading and muted description at the top of the column.
    void addHeader(const QString &heading, const QString &description = {});
    virtual void redraw(const NewProvisionState &state) = 0;
    void watchRun();
    NewProvisionNotifier *run() const;
    QVBoxLayout *column() const { return m_column; }
    /// Scrolls `w` (in the column) whole into view once the layout has placed it: a card a
    /// choice reveals may open below the page's visible part, where no key would reach it.
    void revealLater(QWidget *w);

private:
    ProviderContainer &m_container;
    Watch<NewProvisionState> m_watch;
    QVBoxLayout *m_column = nullptr;
    QScrollArea *m_scroll = nullptr;
};

class LanguageSelection : public ChoicePage {
    Q_OBJECT
public:
    explicit LanguageSelection(ProviderContainer &container, QWidget *parent = nullptr);
    QList<ChoiceTile *> tiles() const { return m_tiles; }

protected:
    void redraw(const NewProvisionState &state) override;

private:
    QList<ChoiceTile *> m_tiles;
};

class CompatibilityModeSelection : public ChoicePage {
    Q_OBJECT
public:
    explicit CompatibilityModeSelection(ProviderContainer &container, QWidget *parent = nullptr);
    QList<ChoiceTile *> tiles() const { return m_tiles; }

protected:
    void redraw(const NewProvisionState &state) override;

private:
    QList<ChoiceTile *> m_tiles;
};

class CloudSetup : public ChoicePage {
    Q_OBJECT
public:
    explicit CloudSetup(ProviderContainer &container, QWidget *parent = nullptr);
    Switch *cloudSwitch() const { return m_switch; }

protected:
    void redraw(const NewProvisionState &state) override;

private:
    Switch *m_switch = nullptr;
    QLabel *m_icon = nullptr;
};

class NetworkSetup : public ChoicePage {
    Q_OBJECT
public:
    explicit NetworkSetup(ProviderContainer &container, QWidget *parent = nullptr);
    QList<ChoiceTile *> tiles() const { return m_tiles; }
    QLineEdit *ssidField() const { return m_ssid; }
    QLineEdit *passwordField() const { return m_password; }
    /// The names above the two fields.
    QLabel *ssidLabel() const { return m_ssidLabel; }
    QLabel *passwordLabel() const { return m_passwordLabel; }
    /// Shows or hides the password's characters.
    QToolButton *passwordToggle() const { return m_eye; }
    /// The hint shown while Ethernet (or the access point) is chosen.
    QWidget *ethernetCard() const { return m_ethernetCard; }
    QWidget *apCard() const { return m_apCard; }
    QList<NetworkMode> modes() const { return m_modes; }

protected:
    void redraw(const NewProvisionState &state) override;

private:
    void storeCredentials();
    void setPasswordHidden(bool hidden);
    QList<NetworkMode> m_modes;
    QList<ChoiceTile *> m_tiles;
    QWidget *m_wifiBox = nullptr;
    QWidget *m_ethernetCard = nullptr;
    QWidget *m_apCard = nullptr;
    QLineEdit *m_ssid = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_ssidLabel = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QToolButton *m_eye = nullptr;
    bool m_hidden = true;
    bool m_drawn = false;
    std::optional<NetworkMode> m_drawnMode;
};

} // namespace ondrel
