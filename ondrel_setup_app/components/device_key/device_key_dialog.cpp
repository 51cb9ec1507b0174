/*
 * Asks the user for a device key, or whether to trust a changed certificate, in window-modal
 * dialogs that coroutines wait for. The prompts pick a host window, build the dialog and await
 * openDialog(), which turns the dialog's finished or destroyed signal into a result code. The key
 * dialog runs its own loop in between: submit() starts a check, verify() awaits it and
 * finishVerify() closes the dialog or shows an error for another try. Both dialogs fit their
 * height to the wrapped texts whenever their width or content changes. A dialog can be deleted
 * with its parent during any wait, so code after a co_await goes through a QPointer and treats a
 * missing dialog as declined.
 */
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"

#include "ondrel_capabilities/capability.h"
#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_auth/device_auth_flow.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <coroutine>

namespace ondrel {

namespace {

// Picks the help text from the capabilities resolved for the device's firmware version and serial
// number. The order decides: a device with both capabilities gets the display text, and one with
// neither gets the same manual text as no device at all.
QString whereToFindFor(const std::optional<DevDevice> &device)
{
    const Translations &t = texts();
    if (!device)
        return t.device.auth.whereManual();
    const QList<Capability> caps = resolveCapabilities(device->fwversion(), device->sn());
    if (caps.contains(Capability::showsDeviceKeyOnDisplay))
        return t.device.auth.whereDisplay();
    if (caps.contains(Capability::deviceKeyPrintedOnLabel))
        return t.device.auth.whereLabel();
    return t.device.auth.whereManual();
}

QLabel *wrappedLabel(const QString &text, QWidget *parent, bool muted, const QString &name = {})
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text keeps markup in a passed text, such as a device's display name, from being
    // interpreted.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, TextRole::Body);
    if (muted)
        setMuted(label);
    return label;
}

// The result of one opened dialog, shared by the waiting coroutine and the two signal handlers.
// The code starts as Rejected, so nothing counts as accepted until a handler stores it.
struct DialogWait {
    bool done = false;
    int code = QDialog::Rejected;
    std::coroutine_handle<> waiter;
};

// Suspends the coroutine until completeWait() runs. The pointer is not owning: openDialog() keeps
// the shared_ptr in its own frame for as long as it waits. If the dialog has finished before the
// co_await, await_ready() skips the suspension, since nobody would resume it later.
struct DialogAwaiter {
    DialogWait *wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    int await_resume() const noexcept { return wait->code; }
};

// Stores the first result and ignores later ones. A dialog accepted with code 1 and then deleted
// calls this twice, and the second call with Rejected must not replace the 1 or resume the
// coroutine again.
void completeWait(const std::shared_ptr<DialogWait> &wait, int code)
{
    if (wait->done)
        return;
    wait->done = true;
    wait->code = code;
    if (wait->waiter) {
        const std::coroutine_handle<> h = wait->waiter;
        // Resumes from the event loop, not from inside the signal. The caller then runs once the
        // dialog's done() or destructor has returned, so it may delete the dialog or open another
        // one.
        QTimer::singleShot(0, qApp, [h] { h.resume(); });
    }
}

// Moves the request into a dialog spec. No repository is passed on, so the dialog cannot build a
// verifier itself: a request without verify gets back whatever the user typed, unchecked.
DevicePasswordDialog *createKeyDialog(QWidget *window, DeviceKeyRequest request)
{
    DevicePasswordDialogSpec spec;
    spec.device = std::move(request.device);
    spec.verify = std::move(request.verify);
    spec.verifyLabel = std::move(request.verifyLabel);
    spec.description = std::move(request.description);
    spec.whereToFind = std::move(request.whereToFind);
    return new DevicePasswordDialog(std::move(spec), window);
}

// Reads the entry before the dialog is scheduled for deletion. Any code but Accepted gives
// nullopt, and so does a dialog that was already destroyed with its parent.
std::optional<QString> takeEntry(QPointer<DevicePasswordDialog> dialog, int code)
{
    std::optional<QString> entry;
    if (dialog) {
        if (code == QDialog::Accepted)
            entry = dialog->entry();
        dialog->deleteLater();
    }
    return entry;
}

QCoro::Task<std::optional<QString>> showKeyDialog(QPointer<DevicePasswordDialog> dialog)
{
    if (!dialog)
        co_return std::nullopt;
    const int code = co_await openDialog(dialog);
    co_return takeEntry(dialog, code);
}

} // namespace

// ------------------------------------------------------------------ dialogs

namespace {

// Connects before open(), so that no result can be missed. The destroyed handler covers a dialog
// that is deleted without finishing, for example with its parent window; without it the waiting
// coroutine would stay suspended for good.
std::shared_ptr<DialogWait> watchDialog(QDialog *dialog)
{
    auto wait = std::make_shared<DialogWait>();
    QObject::connect(dialog, &QDialog::finished, qApp, [wait](int code) { completeWait(wait, code); });
    QObject::connect(dialog, &QObject::destroyed, qApp, [wait] { completeWait(wait, QDialog::Rejected); });
    // Has to be set before the dialog is shown, as Qt applies a changed modality at the next show.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return wait;
}

} // namespace

// Completes with the dialog's result code, or Rejected when the dialog was destroyed first. The
// dialog is not deleted here, and may no longer exist when the caller continues, so callers hold
// it in a QPointer and delete it themselves.
QCoro::Task<int> openDialog(QDialog *dialog)
{
    const std::shared_ptr<DialogWait> wait = watchDialog(dialog);
    const int code = co_await DialogAwaiter{wait.get()};
    co_return code;
}

// ------------------------------------------------------------------ fitting

namespace {

/// Room for the window's title bar and frame while the window system has not told them.
constexpr int kFrameRoom = 48;

} // namespace

// Names the area that gives up height when the screen is too short. Ownership stays with the
// widget tree, and the area is measured at the next fitHeight().
void FittingDialog::setScroller(QScrollArea *scroller)
{
    m_scroller = scroller;
}

// Sets the height to what the layout needs at the current width, limited to the screen. The
// m_fitting flag stops nested calls, because the size changes made here can send resize events
// that lead back to this method.
void FittingDialog::fitHeight()
{
    if (!layout() || m_fitting)
        return;
    m_fitting = true;
    layout()->activate();
    // Before the window is framed, the outer and inner heights are equal and the constant stands
    // in. Afterwards the real difference counts: an outer height of 830 around 800 gives 30.
    const int frame = isVisible() && frameGeometry().height() > height() ? frameGeometry().height() - height()
                                                                        : kFrameRoom;
    const int room = screen() ? screen()->availableGeometry().height() - frame : QWIDGETSIZE_MAX;
    bool scrolls = false;
    if (m_scroller && m_scroller->widget()) {
        // The texts as high as they need at the area's width, less what the screen lacks.
        QWidget *texts = m_scroller->widget();
        // What the area needs besides its viewport, such as a frame; it is added to the text
        // height so that the viewport itself gets the full text.
        const int edge = m_scroller->height() - m_scroller->viewport()->height();
        const int textsWidth = m_scroller->viewport()->width();
        const int full = (texts->hasHeightForWidth() ? texts->heightForWidth(textsWidth) : texts->sizeHint().height()) + edge;
        // The area goes to full height first, so that the next measurement shows what the dialog
        // would need without scrolling, whatever an earlier call had set.
        m_scroller->setFixedHeight(full);
        int needed = layout()->totalHeightForWidth(width());
        if (needed > room) {
            const int least = 3 * fontMetrics().lineSpacing() + edge;
            // The whole shortage is taken from the area, down to three text lines. With full 300,
            // needed 700 and room 600 it becomes 200 high; with room 420 it would be 20, so at a
            // line spacing of 20 and no edge the floor of 60 applies.
            m_scroller->setFixedHeight(std::max(least, full - (needed - room)));
            // setFixedHeight() also sets the maximum, so this reads back the height just chosen.
            // Texts shorter than the three-line floor end up with more room than they need and do
            // not scroll.
            scrolls = m_scroller->maximumHeight() < full;
        }
        // Only an area that scrolls is a stop of its own: Tab reaches it, the arrows scroll.
        m_scroller->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
    }
    // Measured again, since the area may have shrunk above. A layout without height-for-width
    // gives no positive value here, and the dialog then keeps its size.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > 0) {
        // Exactly as high as the texts need at this width: wider, it gets lower again.
        setMinimumHeight(std::min(needed, std::max(room, 0)));
        // The new minimum can make the dialog taller but not shorter, so a dialog that has become
        // too high is resized here.
        if (height() != minimumHeight())
            resize(width(), minimumHeight());
    }
    m_fitting = false;
}

void FittingDialog::showEvent(QShowEvent *event)
{
    // The height first: the dialog is placed with the size it shows.
    fitHeight();
    WindowDialog::showEvent(event);
}

void FittingDialog::resizeEvent(QResizeEvent *event)
{
    WindowDialog::resizeEvent(event);
    // The wrapping depends on the width alone. Skipping pure height changes also keeps fitHeight()
    // from answering its own resize.
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

// ------------------------------------------------------------------ key dialog

DevicePasswordDialog::DevicePasswordDialog(DevicePasswordDialogSpec spec, QWidget *parent)
    : FittingDialog(parent), m_spec(std::move(spec))
{
    // A verifier given in the spec wins. Otherwise one is built when both a device and a
    // repository are known; with neither, submit() accepts the entry without a check.
    if (!m_spec.verify && m_spec.device && m_spec.repository)
        m_spec.verify = deviceKeyVerifier(m_spec.repository, *m_spec.device);
    const Translations &t = texts();
    const ColorScheme &scheme = currentTheme().colorScheme;
    setObjectName(QStringLiteral("DevicePasswordDialog"));
    setWindowTitle(t.device.auth.title());
    setMinimumWidth(420);
    setMaximumWidth(520);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);

    auto *titleRow = new QHBoxLayout;
    auto *lock = new QLabel(this);
    lock->setPixmap(materialPixmap(QStringLiteral("lock"), scheme.primary, 28, devicePixelRatioF()));
    auto *title = new QLabel(t.device.auth.title(), this);
    setTextRole(title, TextRole::Title);
    titleRow->addWidget(lock);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    layout->addWidget(wrappedLabel(m_spec.description.value_or(t.device.auth.description()), this, false,
                                   QStringLiteral("description")));
    // A text from the caller replaces the one chosen from the device's capabilities.
    m_hint = wrappedLabel(m_spec.whereToFind.value_or(whereToFindFor(m_spec.device)), this, true,
                          QStringLiteral("whereToFind"));
    layout->addWidget(m_hint);
    layout->addWidget(wrappedLabel(t.device.auth.changedHint(), this, true, QStringLiteral("changedHint")));

    auto *fieldLabel = new QLabel(t.device.auth.passwordLabel(), this);
    setTextRole(fieldLabel, TextRole::LabelSmall);
    setMuted(fieldLabel);
    layout->addSpacing(4);
    layout->addWidget(fieldLabel);
    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("deviceKeyField"));
    m_field->setPlaceholderText(t.device.auth.passwordLabel());
    m_field->setAccessibleName(t.device.auth.passwordLabel());
    m_field->setMinimumHeight(40);
    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("obscureToggle"));
    m_eye->setAutoRaise(true);
    m_eye->setIconSize(QSize(22, 22));
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_eye);
    layout->addLayout(fieldRow);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("errorText"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    setTextRole(m_error, TextRole::BodySmall);
    setTextTone(m_error, TextTone::Error);
    // Hidden widgets take no room in the layout, so the dialog starts without a gap for the error;
    // the row with the spinner below works the same way.
    m_error->hide();
    layout->addWidget(m_error);

    m_verifyingRow = new QWidget(this);
    auto *verifyingLayout = new QHBoxLayout(m_verifyingRow);
    verifyingLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new Spinner(16, m_verifyingRow);
    auto *verifyingText = new QLabel(t.device.auth.verifying(), m_verifyingRow);
    setTextRole(verifyingText, TextRole::BodySmall);
    verifyingLayout->addWidget(spinner);
    verifyingLayout->addWidget(verifyingText, 1);
    m_verifyingRow->hide();
    layout->addWidget(m_verifyingRow);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(t.device.auth.cancel(), this);
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_verify = new QPushButton(m_spec.verifyLabel.value_or(t.device.auth.verify()), this);
    setButtonVariant(m_verify, ButtonVariant::Filled);
    m_verify->setDefault(true);
    m_verifyBusy = new ButtonSpinner(m_verify, 18);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_verify);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_verifying)
            QDialog::reject();
    });
    connect(m_verify, &QPushButton::clicked, this, [this] { submit(); });
    // Enter in the field can reach submit() by this signal and again through the default button.
    // The guards there turn the second call into nothing.
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_eye, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    // Marks the dialog as done for submit() and for a check that returns late, as the object can
    // outlive its closing until it is deleted.
    connect(this, &QDialog::finished, this, [this] { m_closed = true; });
    // Needs the field and the eye button to exist, since it sets the echo mode of one and the icon
    // and names of the other.
    setObscured(true);
    m_field->setFocus();
}

DevicePasswordDialog::~DevicePasswordDialog()
{
    m_closed = true;
}

void DevicePasswordDialog::reject()
{
    // Escape and the window's close button act like Cancel, which a running check blocks.
    if (!m_verifying)
        QDialog::reject();
}

QString DevicePasswordDialog::errorText() const
{
    // The text is tested besides the visibility, because a label also counts as invisible while
    // its dialog is not shown.
    return m_error->isVisible() || !m_error->text().isEmpty() ? m_error->text() : QString();
}

QString DevicePasswordDialog::hintText() const
{
    return m_hint->text();
}

// The icon and the names describe what the next click does, not the present state: while the key
// is hidden they offer to show it.
void DevicePasswordDialog::setObscured(bool obscured)
{
    m_obscured = obscured;
    m_field->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    const QColor color = currentTheme().colorScheme.onSurfaceVariant;
    m_eye->setIcon(materialIcon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), color, 22));
    const QString name = obscured ? texts().device.auth.showKey() : texts().device.auth.hideKey();
    m_eye->setAccessibleName(name);
    m_eye->setToolTip(name);
}

// An empty text clears the error and hides its label. The height is fitted again either way, as
// the label's room comes or goes.
void DevicePasswordDialog::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    fitHeight();
}

// Locks the inputs while a check runs. m_verifying is set first because reject(), the Cancel
// handler and submit() all consult it, which also covers ways of closing that the disabled buttons
// do not.
void DevicePasswordDialog::setVerifying(bool verifying)
{
    m_verifying = verifying;
    // Busy before disabled: Verify keeps the focus while it checks (button_spinner.h).
    m_verifyBusy->setBusy(verifying);
    m_field->setEnabled(!verifying);
    m_cancel->setEnabled(!verifying);
    m_verify->setEnabled(!verifying);
    m_verifyingRow->setVisible(verifying);
    fitHeight();
}

void DevicePasswordDialog::submit()
{
    // Surrounding spaces are dropped, so "  abc " is checked and returned as "abc". An entry of
    // spaces alone counts as empty and is ignored without an error message.
    const QString entry = m_field->text().trimmed();
    if (entry.isEmpty() || m_verifying || m_closed)
        return;
    if (!m_spec.verify) {
        // The entry is stored before accept(), so it is in place for whoever handles the finished
        // signal.
        m_entry = entry;
        accept();
        return;
    }
    setError(QString());
    setVerifying(true);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, and the outcome comes back through finishVerify().
    verify(entry);
}

// Takes the entry by value, because the coroutine goes on after submit() and its local string are
// gone.
QCoro::Task<> DevicePasswordDialog::verify(QString entry)
{
    QPointer<DevicePasswordDialog> self(this);
    // The copy lives in the coroutine frame, so the callable and what it captured survive if the
    // dialog is deleted during the check.
    const DeviceKeyVerifier check = m_spec.verify;
    // Stays in place when the check throws a std::exception, so the user sees the unreachable
    // message and can try again.
    DeviceKeyCheck outcome = DeviceKeyCheck::Unreachable;
    try {
        outcome = co_await check(entry);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Device key check failed: %1").arg(describeFailure(e)));
    }
    // The dialog may have been deleted or closed during the wait. Members must not be touched
    // before this test, which is why it goes through self and not this.
    if (!self || self->m_closed)
        co_return;
    self->finishVerify(outcome, entry);
}

void DevicePasswordDialog::finishVerify(DeviceKeyCheck outcome, const QString &entry)
{
    // Comes first because a disabled field cannot take the focus that is given back below.
    setVerifying(false);
    const Translations &t = texts();
    if (outcome == DeviceKeyCheck::Accepted) {
        m_entry = entry;
        accept();
        return;
    }
    if (outcome == DeviceKeyCheck::CertificateChanged) {
        // Not the key's fault, and no key goes to that device: the flow asks about its
        // certificate instead.
        QDialog::reject();
        return;
    }
    // Accepted and CertificateChanged have returned by now, so whatever is not Rejected is
    // reported as unreachable.
    setError(outcome == DeviceKeyCheck::Rejected ? t.device.auth.wrongPassword() : t.device.auth.unreachable());
    m_field->setFocus();
    // With the old entry selected, typing replaces it at once.
    m_field->selectAll();
}

// Accepted comes from the trust button alone; Cancel, Escape and the window's close button all
// give Rejected. Cancel is the default button and has the focus, so pressing Enter straight away
// declines.
CertificateChangedDialog::CertificateChangedDialog(const DevDevice &device, QWidget *parent) : FittingDialog(parent)
{
    const Translations &t = texts();
    const ColorScheme &scheme = currentTheme().colorScheme;
    setObjectName(QStringLiteral("CertificateChangedDialog"));
    setWindowTitle(t.device.auth.certificateChangedTitle());
    setAccessibleName(t.device.auth.certificateChangedTitle());
    setMinimumWidth(420);
    setMaximumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("warning"), scheme.error, 28, devicePixelRatioF()));
    auto *title = new QLabel(t.device.auth.certificateChangedTitle(), this);
    title->setWordWrap(true);
    setTextRole(title, TextRole::Title);
    titleRow->addWidget(icon, 0, Qt::AlignTop);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    // The device and the warning scroll together where the screen is too short for them.
    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("DialogTexts"));
    scroller->setAccessibleName(t.device.auth.certificateChangedTitle());
    // Lets the texts follow the viewport's width, the same width at which fitHeight() asks for
    // their height.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *textsBox = new QWidget(scroller);
    auto *textsColumn = new QVBoxLayout(textsBox);
    textsColumn->setContentsMargins(0, 0, 0, 0);
    textsColumn->setSpacing(12);
    // The three-argument arg() fills all places in one pass, so a display name that contains "%2"
    // is shown as it is and not filled with the address.
    auto *name = wrappedLabel(QStringLiteral("%1 · %2 · SN %3").arg(device.displayName(), device.ipAddress(), device.sn()),
                              textsBox, false, QStringLiteral("device"));
    setTextRole(name, TextRole::TitleSmall);
    textsColumn->addWidget(name);
    textsColumn->addWidget(wrappedLabel(t.device.auth.certificateChangedBody(), textsBox, false, QStringLiteral("body")));
    scroller->setWidget(textsBox);
    layout->addWidget(scroller);
    setScroller(scroller);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(t.device.auth.cancel(), this);
    setButtonVariant(m_cancel, ButtonVariant::Text);
    m_trust = new QPushButton(t.device.auth.certificateChangedTrust(), this);
    setButtonVariant(m_trust, ButtonVariant::Danger);
    m_cancel->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_trust);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_trust, &QPushButton::clicked, this, &QDialog::accept);
    m_cancel->setFocus();
}

// ------------------------------------------------------------------ prompts

DialogDeviceAuthPrompts::DialogDeviceAuthPrompts(QWidget *parent)
{
    setParentWidget(parent);
}

// Remembers separately whether a parent was given. A parent deleted later leaves m_parent null
// too, and hostWindow() has to tell that from having had none.
void DialogDeviceAuthPrompts::setParentWidget(QWidget *parent)
{
    m_parent = parent;
    m_hasParent = parent != nullptr;
}

// Three cases: a living parent gives its window, no parent gives the application's active window
// (which may be null), and a deleted parent sets gone. The caller then opens nothing, so no dialog
// appears over an unrelated window.
QWidget *DialogDeviceAuthPrompts::hostWindow(bool &gone) const
{
    gone = m_hasParent && !m_parent;
    if (gone)
        return nullptr;
    return m_parent ? m_parent->window() : QApplication::activeWindow();
}

QCoro::Task<std::optional<QString>> DialogDeviceAuthPrompts::askForKey(DeviceKeyRequest request)
{
    bool gone = false;
    QWidget *window = hostWindow(gone);
    // Answers like a cancelled dialog, so the caller needs no separate case for a lost parent.
    if (gone)
        co_return std::nullopt;
    co_return co_await showKeyDialog(createKeyDialog(window, std::move(request)));
}

QCoro::Task<bool> DialogDeviceAuthPrompts::askToTrustNewCertificate(DevDevice device)
{
    bool gone = false;
    QWidget *window = hostWindow(gone);
    if (gone)
        co_return false;
    // The window can be closed or deleted while the notice is open, and deleting it takes the
    // notice along as its child. Both are therefore checked again after the wait.
    QPointer<QWidget> host(window);
    QPointer<CertificateChangedDialog> dialog = new CertificateChangedDialog(device, window);
    const int code = co_await openDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    // Declined, the flow ends here: the window behind (or the dialog still open over it, as
    // the date picker) takes the keys again, with the focus on what opened the notice (also
    // where the window system does not hand it back).
    if (code != QDialog::Accepted && host && host->isVisible())
        keyHolderOf(host)->activateWindow();
    // The code is a local copy, so the answer holds even when the dialog is gone; a destroyed one
    // counts as declined.
    co_return code == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> promptForDeviceKey(QWidget *context, std::optional<QString> verifyLabel,
                                                       std::optional<QString> description,
                                                       std::optional<QString> whereToFind)
{
    // This function is not a coroutine itself, so a small one supplies the finished task with no
    // key. Its lambda captures nothing, so it does not matter that the lambda object is gone after
    // this statement.
    if (!context)
        return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    return promptForDeviceKey(std::make_shared<DialogDeviceAuthPrompts>(context), std::move(verifyLabel),
                              std::move(description), std::move(whereToFind));
}

} // namespace ondrel
