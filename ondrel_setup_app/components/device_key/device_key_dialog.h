#pragma once
// The device-key dialog, the changed-certificate notice, and the prompts of the key flow
// (providers/device_auth) that show them.
//
//   // main: the key flow asks through dialogs over the root window
//   auto prompts = std::make_shared<DialogDeviceAuthPrompts>();
//   ProviderContainer container({deviceAuthPromptsProvider.overrideWithValue(prompts), ...});
//   prompts->setParentWidget(&window);
//
//   std::optional<QString> key = co_await promptForDeviceKey(this, t.apConnect.connect(),
//                                                            t.apConnect.keyDescription());
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_device_api/repository/device_repository.h"
#include "ondrel_setup_app/components/dialog/window_dialog.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_prompts.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace ondrel {

class ButtonSpinner;

struct DevicePasswordDialogSpec {
    std::optional<DevDevice> device{};
    /// Checks each entry; null: built from `repository` when device and repository are
    /// given, else entries are not checked.
    DeviceKeyVerifier verify{};
    std::shared_ptr<DeviceRepository> repository{};
    std::optional<QString> whereToFind{};
    std::optional<QString> description{};
    std::optional<QString> verifyLabel{};
};

/// A dialog as high as its wrapped texts need at its width, up to the height of its
/// screen. A window does not follow the height such texts need (a line that appears, a
/// narrower width would squeeze them and cut off their last lines): the dialog grows
/// instead. Where even the screen is too short, the scroller (when given) gives way: it
/// scrolls its texts and becomes a Tab stop, so the keys reach every line. It opens centred
/// on its window with the height it fits to (WindowDialog).
class FittingDialog : public WindowDialog {
    Q_OBJECT
public:
    using WindowDialog::WindowDialog;
    /// The area holding the texts that scroll when the screen is too short; null: none.
    QScrollArea *scroller() const { return m_scroller; }

protected:
    void setScroller(QScrollArea *scroller);
    /// Grows the dialog to the height its texts need at its width.
    void fitHeight();
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QScrollArea *m_scroller = nullptr;
    bool m_fitting = false;
};

/// The key dialog. With a verifier (or device and repository) every entry is verified
/// before the dialog closes with it; without one it closes with the trimmed entry. A check
/// that meets a changed device certificate closes it without an entry.
class DevicePasswordDialog : public FittingDialog {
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
    void finishVerify(DeviceKeyCheck outcome, const QString &entry);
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
    QPointer<ButtonSpinner> m_verifyBusy;
};

/// The notice for a device whose certificate changed; closes accepted when the user
/// chose to trust the new certificate. It opens with the focus on Cancel.
class CertificateChangedDialog : public FittingDialog {
    Q_OBJECT
public:
    CertificateChangedDialog(const DevDevice &device, QWidget *parent = nullptr);
    QPushButton *trustButton() const { return m_trust; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    QPushButton *m_trust = nullptr;
    QPushButton *m_cancel = nullptr;
};

/// The key flow's prompts as dialogs, window-modal over the parent widget's window (or,
/// without one, over the active window). Once a parent was given and is gone, nothing is
/// shown and the answer is none (cancel).
class DialogDeviceAuthPrompts final : public DeviceAuthPrompts {
public:
    explicit DialogDeviceAuthPrompts(QWidget *parent = nullptr);
    void setParentWidget(QWidget *parent);

    QCoro::Task<std::optional<QString>> askForKey(DeviceKeyRequest request) override;
    QCoro::Task<bool> askToTrustNewCertificate(DevDevice device) override;

private:
    /// The window to show over; null with `gone` set when the given parent is gone.
    QWidget *hostWindow(bool &gone) const;

    QPointer<QWidget> m_parent;
    bool m_hasParent = false;
};

/// The key dialog without verification: the trimmed entry, or none when cancelled or when
/// `context` is already gone.
QCoro::Task<std::optional<QString>> promptForDeviceKey(QWidget *context, std::optional<QString> verifyLabel = {},
                                                       std::optional<QString> description = {},
                                                       std::optional<QString> whereToFind = {});

/// Opens a dialog (window-modal, not blocking) and completes when it has closed or was
/// destroyed; answers its result code (QDialog::Rejected when destroyed).
QCoro::Task<int> openDialog(QDialog *dialog);

} // namespace ondrel
