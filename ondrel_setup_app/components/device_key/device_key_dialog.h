#pragma once
// Obtaining a device key that the device has accepted.
//
//   std::optional<DevDevice> d = co_await ensureDeviceAuthenticated(this, device, repo);
//   if (!d) return;                       // cancelled, or the screen is gone
//   router.push(DeviceRoute{*d});         // d->password() holds the accepted key
//
//   std::optional<QString> key = co_await promptForDeviceKey(this, t.apConnect.connect(),
//                                                            t.apConnect.keyDescription());
//
// A device reached over plain HTTP comes back unchanged. Over HTTPS the cached key is
// tried first (a key the device rejects with 401/403 is deleted), then the key dialog
// asks until the device accepts an entry or the user cancels; an accepted entry of
// eight characters is first offered to the device's token exchange. A device whose
// certificate is not the one trusted for it (CertificateChangeRegistry) is not asked for
// a key: a notice explains it and lets the user trust the new certificate explicitly.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ondrel {

class DevicePasswordCache;

struct DevicePasswordDialogSpec {
    std::optional<DevDevice> device{};
    std::shared_ptr<DeviceRepository> repository{};
    std::optional<QString> whereToFind{};
    std::optional<QString> description{};
    std::optional<QString> verifyLabel{};
};

/// The key dialog. With device and repository every entry is verified before the dialog
/// closes with it; without them it closes with the trimmed entry.
class DevicePasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit DevicePasswordDialog(DevicePasswordDialogSpec spec, QWidget *parent = nullptr);
    ~DevicePasswordDialog() override;

    /// The accepted entry after the dialog closed with Verify; none after Cancel.
    const std::optional<QString> &entry() const { return m_entry; }

    /// Submits the field's text (what Enter and the Verify button do).
    void submit();
    bool isVerifying() const { return m_verifying; }
    bool isObscured() const { return m_obscured; }
    QString errorText() const;
    QString hintText() const;

    QLineEdit *field() const { return m_field; }
    QPushButton *verifyButton() const { return m_verify; }
    QPushButton *cancelButton() const { return m_cancel; }
    QToolButton *eyeButton() const { return m_eye; }

public slots:
    void reject() override;

private:
    QCoro::Task<> verify(QString entry);
    void finishVerify(int outcome, const QString &entry);
    void setVerifying(bool verifying);
    void setObscured(bool obscured);
    void setError(const QString &text);

    DevicePasswordDialogSpec m_spec;
    std::optional<QString> m_entry;
    bool m_verifying = false;
    bool m_obscured = true;
    bool m_closed = false;
    QLineEdit *m_field = nullptr;
    QToolButton *m_eye = nullptr;
    QLabel *m_error = nullptr;
    QLabel *m_hint = nullptr;
    QWidget *m_verifyingRow = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_verify = nullptr;
};

/// The notice for a device whose certificate changed; closes accepted when the user
/// chose to trust the new certificate.
class CertificateChangedDialog : public QDialog {
    Q_OBJECT
public:
    CertificateChangedDialog(const DevDevice &device, QWidget *parent = nullptr);
    QPushButton *trustButton() const { return m_trust; }

private:
    QPushButton *m_trust = nullptr;
};

/// The device with an accepted key (unchanged over plain HTTP), or none when the user
/// cancelled or `context` was gone before a dialog could be shown. `cache` defaults to
/// DevicePasswordCache::shared().
QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(QWidget *context, DevDevice device,
                                                                std::shared_ptr<DeviceRepository> repository,
                                                                DevicePasswordCache *cache = nullptr);

/// The key dialog without verification: the trimmed entry, or none when cancelled.
QCoro::Task<std::optional<QString>> promptForDeviceKey(QWidget *context, std::optional<QString> verifyLabel = {},
                                                       std::optional<QString> description = {},
                                                       std::optional<QString> whereToFind = {});

/// Opens a dialog (window-modal, not blocking) and completes when it has closed or was
/// destroyed; answers its result code (QDialog::Rejected when destroyed).
QCoro::Task<int> openDialog(QDialog *dialog);

} // namespace ondrel
