#include "ondrel_setup_app/components/device_key/device_key_dialog.h"

#include "ondrel_capabilities/capability.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_discovery/scanner/certificate_change_registry.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <coroutine>

namespace ondrel {

namespace {

enum VerifyOutcome { Accepted = 1, Rejected = 0, Failed = -1 };

/// The certificate notice's texts, per language.
struct CertificateTexts {
    const char *title;
    const char *body;
    const char *trust;
};

CertificateTexts certificateTexts()
{
    switch (texts().locale()) {
    case AppLocale::de:
        return {"Zertifikat des Geräts geändert",
                "Dieses Gerät weist sich mit einem anderen Sicherheitszertifikat aus als bei der ersten Verbindung. "
                "Das ist normal, wenn das Gerät zurückgesetzt oder getauscht wurde; andernfalls könnte sich ein anderes "
                "Gerät als dieses ausgeben. Vertraue dem neuen Zertifikat nur, wenn du sicher bist, dass es dein Gerät "
                "ist. Der gespeicherte Geräteschlüssel wird dabei gelöscht.",
                "Neuem Zertifikat vertrauen"};
    case AppLocale::es:
        return {"Certificado del dispositivo cambiado",
                "Este dispositivo presenta un certificado de seguridad distinto al de la primera conexión. Es normal si "
                "el dispositivo se ha restablecido o sustituido; de lo contrario, otro equipo podría estar haciéndose "
                "pasar por él. Confía en el nuevo certificado solo si estás seguro de que es tu dispositivo. La clave "
                "guardada del dispositivo se eliminará.",
                "Confiar en el nuevo certificado"};
    case AppLocale::fr:
        return {"Certificat de l'appareil modifié",
                "Cet appareil présente un autre certificat de sécurité que lors de la première connexion. C'est normal "
                "si l'appareil a été réinitialisé ou remplacé ; sinon, un autre appareil pourrait se faire passer pour "
                "lui. Ne faites confiance au nouveau certificat que si vous êtes sûr qu'il s'agit de votre appareil. La "
                "clé enregistrée de l'appareil sera supprimée.",
                "Faire confiance au nouveau certificat"};
    case AppLocale::it:
        return {"Certificato del dispositivo cambiato",
                "Questo dispositivo presenta un certificato di sicurezza diverso da quello della prima connessione. È "
                "normale se il dispositivo è stato ripristinato o sostituito; altrimenti un altro apparecchio potrebbe "
                "spacciarsi per esso. Fidati del nuovo certificato solo se sei sicuro che sia il tuo dispositivo. La "
                "chiave salvata del dispositivo verrà eliminata.",
                "Fidati del nuovo certificato"};
    case AppLocale::nl:
        return {"Certificaat van het apparaat gewijzigd",
                "Dit apparaat toont een ander beveiligingscertificaat dan bij de eerste verbinding. Dat is normaal als "
                "het apparaat is gereset of vervangen; anders kan een ander apparaat zich als dit apparaat voordoen. "
                "Vertrouw het nieuwe certificaat alleen als je zeker weet dat het jouw apparaat is. De opgeslagen "
                "apparaatsleutel wordt daarbij verwijderd.",
                "Nieuw certificaat vertrouwen"};
    case AppLocale::pt:
        return {"Certificado do dispositivo alterado",
                "Este dispositivo apresenta um certificado de segurança diferente do da primeira ligação. É normal se o "
                "dispositivo foi reposto ou substituído; caso contrário, outro equipamento pode estar a fazer-se passar "
                "por ele. Confie no novo certificado apenas se tiver a certeza de que é o seu dispositivo. A chave "
                "guardada do dispositivo será eliminada.",
                "Confiar no novo certificado"};
    case AppLocale::en:
    default:
        return {"Device certificate changed",
                "This device identifies itself with a different security certificate than when it was first "
                "connected. That is expected after the device was reset or replaced; otherwise another device may be "
                "posing as it. Trust the new certificate only if you are sure it is your device. Its saved device key "
                "will be deleted.",
                "Trust the new certificate"};
    }
}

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

QLabel *wrappedLabel(const QString &text, QWidget *parent, bool muted)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    setTextRole(label, TextRole::Body);
    if (muted)
        setMuted(label);
    return label;
}

struct VerifyResult {
    int outcome = Failed;
    QString error;
};

VerifyResult failedCheck(const std::exception &e)
{
    return VerifyResult{Failed, describeFailure(e)};
}

QCoro::Task<VerifyResult> verifyOutcome(std::shared_ptr<DeviceRepository> repository, DevDevice device, QString key)
{
    VerifyResult result;
    try {
        const bool accepted = co_await repository->verifyPassword(device, key);
        result.outcome = accepted ? int(Accepted) : int(Rejected);
    } catch (const std::exception &e) {
        result = failedCheck(e);
    }
    co_return result;
}

/// Deletes the cached key but keeps the trusted certificate: the key was wrong, the
/// device is still the same one.
QCoro::Task<> forgetKeyKeepCertificate(DevicePasswordCache &cache, QString serial)
{
    const std::optional<QString> fingerprint = co_await cache.readFingerprint(serial);
    co_await cache.remove(serial);
    if (fingerprint)
        co_await cache.writeFingerprint(serial, *fingerprint);
}

struct DialogWait {
    bool done = false;
    int code = QDialog::Rejected;
    std::coroutine_handle<> waiter;
};

/// Holds no ownership: a temporary awaiter that owns a shared_ptr is destroyed twice by
/// g++ 12 in some coroutine bodies.
struct DialogAwaiter {
    DialogWait *wait;
    bool await_ready() const noexcept { return wait->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->waiter = h; }
    int await_resume() const noexcept { return wait->code; }
};

void completeWait(const std::shared_ptr<DialogWait> &wait, int code)
{
    if (wait->done)
        return;
    wait->done = true;
    wait->code = code;
    if (wait->waiter) {
        const std::coroutine_handle<> h = wait->waiter;
        QTimer::singleShot(0, qApp, [h] { h.resume(); });
    }
}

/// Builds the dialog outside any coroutine body: g++ 12 destroys aggregate temporaries
/// passed to coroutines twice.
DevicePasswordDialog *createKeyDialog(QWidget *context, const std::optional<DevDevice> &device,
                                      const std::shared_ptr<DeviceRepository> &repository,
                                      const std::optional<QString> &verifyLabel, const std::optional<QString> &description,
                                      const std::optional<QString> &whereToFind)
{
    if (!context)
        return nullptr;
    DevicePasswordDialogSpec spec;
    spec.device = device;
    spec.repository = repository;
    spec.verifyLabel = verifyLabel;
    spec.description = description;
    spec.whereToFind = whereToFind;
    return new DevicePasswordDialog(std::move(spec), context->window());
}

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

QCoro::Task<bool> askToTrustNewCertificate(QPointer<QWidget> context, DevDevice device)
{
    if (!context)
        co_return false;
    QPointer<CertificateChangedDialog> dialog = new CertificateChangedDialog(device, context->window());
    const int code = co_await openDialog(dialog);
    if (dialog)
        dialog->deleteLater();
    co_return code == QDialog::Accepted;
}

} // namespace

// ------------------------------------------------------------------ dialogs

namespace {

std::shared_ptr<DialogWait> watchDialog(QDialog *dialog)
{
    auto wait = std::make_shared<DialogWait>();
    QObject::connect(dialog, &QDialog::finished, qApp, [wait](int code) { completeWait(wait, code); });
    QObject::connect(dialog, &QObject::destroyed, qApp, [wait] { completeWait(wait, QDialog::Rejected); });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return wait;
}

} // namespace

QCoro::Task<int> openDialog(QDialog *dialog)
{
    const std::shared_ptr<DialogWait> wait = watchDialog(dialog);
    const int code = co_await DialogAwaiter{wait.get()};
    co_return code;
}

DevicePasswordDialog::DevicePasswordDialog(DevicePasswordDialogSpec spec, QWidget *parent)
    : QDialog(parent), m_spec(std::move(spec))
{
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

    layout->addWidget(wrappedLabel(m_spec.description.value_or(t.device.auth.description()), this, false));
    m_hint = wrappedLabel(m_spec.whereToFind.value_or(whereToFindFor(m_spec.device)), this, true);
    layout->addWidget(m_hint);
    layout->addWidget(wrappedLabel(t.device.auth.changedHint(), this, true));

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
    m_field->setMinimumHeight(40);
    m_eye = new QToolButton(this);
    m_eye->setObjectName(QStringLiteral("obscureToggle"));
    m_eye->setAutoRaise(true);
    m_eye->setIconSize(QSize(22, 22));
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_eye);
    layout->addLayout(fieldRow);

    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    setTextRole(m_error, TextRole::BodySmall);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.error.name()));
    m_error->hide();
    layout->addWidget(m_error);

    m_verifyingRow = new QWidget(this);
    auto *verifyingLayout = new QHBoxLayout(m_verifyingRow);
    verifyingLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_verifyingRow);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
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
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_verify);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_verifying)
            QDialog::reject();
    });
    connect(m_verify, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_eye, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    connect(this, &QDialog::finished, this, [this] { m_closed = true; });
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
    return m_error->isVisible() || !m_error->text().isEmpty() ? m_error->text() : QString();
}

QString DevicePasswordDialog::hintText() const
{
    return m_hint->text();
}

void DevicePasswordDialog::setObscured(bool obscured)
{
    m_obscured = obscured;
    m_field->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    const QColor color = currentTheme().colorScheme.onSurfaceVariant;
    m_eye->setIcon(materialIcon(obscured ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), color, 22));
}

void DevicePasswordDialog::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void DevicePasswordDialog::setVerifying(bool verifying)
{
    m_verifying = verifying;
    m_field->setEnabled(!verifying);
    m_cancel->setEnabled(!verifying);
    m_verify->setEnabled(!verifying);
    m_verifyingRow->setVisible(verifying);
}

void DevicePasswordDialog::submit()
{
    const QString entry = m_field->text().trimmed();
    if (entry.isEmpty() || m_verifying || m_closed)
        return;
    if (!m_spec.device || !m_spec.repository) {
        m_entry = entry;
        accept();
        return;
    }
    setError(QString());
    setVerifying(true);
    verify(entry);
}

QCoro::Task<> DevicePasswordDialog::verify(QString entry)
{
    QPointer<DevicePasswordDialog> self(this);
    const std::shared_ptr<DeviceRepository> repository = m_spec.repository;
    const DevDevice device = *m_spec.device;
    const VerifyResult result = co_await verifyOutcome(repository, device, entry);
    if (!self || self->m_closed)
        co_return;
    if (result.outcome == Failed)
        AppLogger::warn(QStringLiteral("Device key check of %1 failed: %2").arg(device.ipAddress(), result.error));
    self->finishVerify(result.outcome, entry);
}

void DevicePasswordDialog::finishVerify(int outcome, const QString &entry)
{
    setVerifying(false);
    const Translations &t = texts();
    if (outcome == Accepted) {
        m_entry = entry;
        accept();
        return;
    }
    setError(outcome == Rejected ? t.device.auth.wrongPassword() : t.device.auth.unreachable());
    m_field->setFocus();
    m_field->selectAll();
}

CertificateChangedDialog::CertificateChangedDialog(const DevDevice &device, QWidget *parent) : QDialog(parent)
{
    const CertificateTexts ct = certificateTexts();
    const ColorScheme &scheme = currentTheme().colorScheme;
    setObjectName(QStringLiteral("CertificateChangedDialog"));
    setWindowTitle(QString::fromUtf8(ct.title));
    setMinimumWidth(420);
    setMaximumWidth(520);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(this);
    icon->setPixmap(materialPixmap(QStringLiteral("warning"), scheme.error, 28, devicePixelRatioF()));
    auto *title = new QLabel(QString::fromUtf8(ct.title), this);
    setTextRole(title, TextRole::Title);
    titleRow->addWidget(icon);
    titleRow->addSpacing(8);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    auto *name = new QLabel(QStringLiteral("%1 · %2 · SN %3").arg(device.displayName(), device.ipAddress(), device.sn()), this);
    setTextRole(name, TextRole::TitleSmall);
    layout->addWidget(name);
    layout->addWidget(wrappedLabel(QString::fromUtf8(ct.body), this, false));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(texts().device.auth.cancel(), this);
    setButtonVariant(cancel, ButtonVariant::Text);
    m_trust = new QPushButton(QString::fromUtf8(ct.trust), this);
    setButtonVariant(m_trust, ButtonVariant::Danger);
    cancel->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_trust);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_trust, &QPushButton::clicked, this, &QDialog::accept);
}

// ------------------------------------------------------------------ flows

QCoro::Task<std::optional<DevDevice>> ensureDeviceAuthenticated(QWidget *context, DevDevice device,
                                                                std::shared_ptr<DeviceRepository> repository,
                                                                DevicePasswordCache *cacheArg)
{
    if (!device.isHttps())
        co_return device;
    QPointer<QWidget> ctx(context);
    DevicePasswordCache &cache = cacheArg ? *cacheArg : DevicePasswordCache::shared();
    const QString serial = device.sn();

    if (CertificateChangeRegistry::instance().hasChanged(serial)) {
        const bool trust = co_await askToTrustNewCertificate(ctx, device);
        if (!trust)
            co_return std::nullopt;
        co_await acceptChangedCertificate(cache, serial);
    }

    const std::optional<QString> cached = co_await cache.read(serial);
    VerifyResult check;
    if (cached && !cached->isEmpty())
        check = co_await verifyOutcome(repository, device, *cached);
    if (cached && !cached->isEmpty() && check.outcome == Accepted)
        co_return device.withPassword(*cached);
    if (cached && !cached->isEmpty() && check.outcome == Rejected)
        co_await forgetKeyKeepCertificate(cache, serial);
    if (cached && !cached->isEmpty() && check.outcome == Failed)
        AppLogger::warn(QStringLiteral("Cached device key for %1 could not be verified: %2").arg(serial, check.error));

    if (!ctx)
        co_return std::nullopt;
    const std::optional<QString> entry =
        co_await showKeyDialog(createKeyDialog(ctx, device, repository, std::nullopt, std::nullopt, std::nullopt));
    if (!entry)
        co_return std::nullopt;
    QString key = *entry;
    if (entry->size() == 8) {
        const std::optional<QString> exchanged = co_await repository->fetchDevKeyFromToken(device.ipAddress(), *entry);
        if (exchanged)
            key = *exchanged;
    }
    co_await cache.write(serial, key);
    co_return device.withPassword(key);
}

QCoro::Task<std::optional<QString>> promptForDeviceKey(QWidget *context, std::optional<QString> verifyLabel,
                                                       std::optional<QString> description,
                                                       std::optional<QString> whereToFind)
{
    return showKeyDialog(createKeyDialog(context, std::nullopt, nullptr, verifyLabel, description, whereToFind));
}

} // namespace ondrel
