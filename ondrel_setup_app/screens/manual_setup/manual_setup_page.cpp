/*
 * Checks one typed address for a device and shows the outcome below the button. check() asks the
 * page's own DeviceScanner, stores either m_found or m_error together with m_resultAddress, and
 * showResult() rebuilds the result area from these. m_checking lets one probe run at a time. An
 * outcome is valid for its address only: editing the field clears it, and an answer that arrives
 * after an edit or after the page has gone is dropped.
 */
#include "ondrel_setup_app/screens/manual_setup/manual_setup_page.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/device_controls/device_controls.h"
#include "ondrel_setup_app/components/refreshable_list.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

QWidget *infoCard(const QString &icon, const QString &text, const QColor &iconColor, const QString &name, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    markCard(card, true);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *i = new QLabel(card);
    i->setPixmap(materialPixmap(icon, iconColor, 24, card->devicePixelRatioF()));
    // Aligned to the top, so the icon stays beside the first line when the text wraps.
    row->addWidget(i, 0, Qt::AlignTop);
    auto *l = new QLabel(text, card);
    l->setWordWrap(true);
    setTextRole(l, TextRole::Body);
    row->addWidget(l, 1);
    return card;
}

} // namespace

// One hook for all pages, replaced by assigning to the returned reference. The default does
// nothing, so callers need no check; an empty std::function assigned here would make the call
// throw.
std::function<void(bool heavy)> &ManualSetupPage::haptics()
{
    static std::function<void(bool)> hook = [](bool) {};
    return hook;
}

namespace {

/// The probe checks certificates against the container's key cache and reports changes
/// to its registry, unless the caller gave its own store (both are kept for the run).
DeviceScannerOptions withCertificateServices(ProviderContainer &container, DeviceScannerOptions options)
{
    // Only gaps are filled, in a copy of the caller's options. The scanner gets raw pointers, so
    // the container must keep both objects alive for as long as it uses them.
    if (!options.certificateStore)
        options.certificateStore = container.read(devicePasswordCacheProvider).get();
    if (!options.access)
        options.access = container.read(deviceAccessProvider).get();
    return options;
}

} // namespace

ManualSetupPage::ManualSetupPage(ProviderContainer &container, Router &router, std::optional<QString> sn,
                                 DeviceScannerOptions scannerOptions, QWidget *parent)
    : QWidget(parent), m_container(container), m_router(router), m_sn(std::move(sn)),
      m_scanner(std::make_unique<DeviceScanner>(nullptr, withCertificateServices(container, scannerOptions)))
{
    setObjectName(QStringLiteral("ManualSetup"));
    const Translations &t = texts();
    const ColorScheme &scheme = currentTheme().colorScheme;
    // Noted as soon as the page opens, so the tile of a found device can do with an empty callback
    // in its DeviceTapContext, where the home page's row sets its own entry path.
    container.read(provisionEntryPathProvider)->value = QStringLiteral("manualSetup");

    auto *list = new RefreshableList;
    auto *page = new PageScaffold(t.manualSetup.title(), list, this);
    page->appBar()->setLeading(QStringLiteral("arrow_back"), [&router] { router.pop(); });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);

    QWidget *content = list->content();
    QVBoxLayout *column = list->column();
    column->setSpacing(16);
    content->setMaximumWidth(720);
    if (m_sn)
        column->addWidget(infoCard(QStringLiteral("key"), t.manualSetup.keyScanned(*m_sn), scheme.primary,
                                   QStringLiteral("keyScannedNote"), content));
    auto *description = new QLabel(t.manualSetup.description(), content);
    description->setWordWrap(true);
    setTextRole(description, TextRole::Body);
    setMuted(description);
    column->addWidget(description);
    // Return in the last box of a complete address checks it, as the button below does.
    m_field = new IpAddressField({.controller = &m_address,
                                  .label = t.manualSetup.ipLabel(),
                                  .onSubmitted = [this] { m_check->click(); }},
                                 content);
    column->addWidget(m_field);
    // The submit handler above reads m_check when it runs, so the button may be created after the
    // field. click() does nothing on a disabled button, so Return during a probe starts no second
    // one.
    m_check = new QPushButton(materialIcon(QStringLiteral("search"), scheme.onPrimary, 20), t.manualSetup.check(), content);
    m_check->setObjectName(QStringLiteral("checkConnection"));
    setButtonVariant(m_check, ButtonVariant::Filled);
    m_check->setMinimumHeight(44);
    m_busy = new ButtonSpinner(m_check, 18);
    connect(m_check, &QPushButton::clicked, this, [this] { check(); });
    column->addWidget(m_check);
    m_resultArea = new QWidget(content);
    m_resultColumn = new QVBoxLayout(m_resultArea);
    m_resultColumn->setContentsMargins(0, 0, 0, 0);
    m_resultColumn->setSpacing(8);
    column->addWidget(m_resultArea);
    // A result belongs to the address it was found at: an edit of the address takes it away.
    connect(&m_address, &TextController::textChanged, this, [this](const QString &text) {
        // Compared without surrounding blanks, as check() stores the address trimmed: a blank
        // typed at the end keeps the result, a changed digit removes it.
        if ((m_found || m_error) && text.trimmed() != m_resultAddress) {
            m_found.reset();
            m_error.reset();
            showResult();
        }
    });
    column->addStretch(1);
}

// The scanner is told to stop while it still exists; the unique_ptr frees it after this body. A
// check() that resumes later finds its guarded pointer null and returns.
ManualSetupPage::~ManualSetupPage()
{
    m_scanner->dispose();
}

// True only if the page was opened with a serial number and the device found has a different one.
bool ManualSetupPage::showsOtherDeviceNote() const
{
    return m_sn && m_found && m_found->sn() != *m_sn;
}

void ManualSetupPage::setChecking(bool checking)
{
    m_checking = checking;
    m_check->setText(checking ? texts().manualSetup.checking() : texts().manualSetup.check());
    // The ring in the magnifier's place; busy before disabled: a busy button keeps the focus
    // (button_spinner.h).
    m_busy->setBusy(checking);
    m_check->setEnabled(!checking);
}

// Does nothing for an empty address or while another probe runs. The trimmed address is kept in
// the coroutine, to be compared with the field when the answer comes.
QCoro::Task<> ManualSetupPage::check()
{
    const QString ip = m_address.text().trimmed();
    if (ip.isEmpty() || m_checking)
        co_return;
    QPointer<ManualSetupPage> self(this);
    setChecking(true);
    // The former outcome goes before the wait, so it is never shown beside a running check.
    m_found.reset();
    m_error.reset();
    showResult();
    DeviceScanner *scanner = m_scanner.get();
    // The scanner's state outlives this page while the probe runs (it is shared).
    const std::optional<DevDevice> device = co_await scanner->probeIp(ip);
    if (!self)
        co_return;
    // Comes before the address comparison: returning early for an edited address must still leave
    // the button enabled.
    setChecking(false);
    // The address was edited meanwhile: the answer is not about the address shown.
    if (m_address.text().trimmed() != ip)
        co_return;
    // The heavy variant stands for a failed check: true when no device answered.
    haptics()(!device.has_value());
    m_resultAddress = ip;
    if (device)
        m_found = device;
    else
        m_error = texts().manualSetup.noDevice();
    showResult();
}

// Clears the area and rebuilds it from m_error and m_found. With both empty it stays blank, which
// is how check() and an edit of the address remove an old result.
void ManualSetupPage::showResult()
{
    while (QLayoutItem *item = m_resultColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Translations &t = texts();
    const ColorScheme &scheme = currentTheme().colorScheme;
    if (m_error)
        m_resultColumn->addWidget(infoCard(QStringLiteral("error"), *m_error, scheme.error, QStringLiteral("errorCard"), m_resultArea));
    if (m_found) {
        auto *heading = new QLabel(t.manualSetup.deviceFound(), m_resultArea);
        setTextRole(heading, TextRole::TitleSmall);
        setEmphasised(heading);
        m_resultColumn->addWidget(heading);
        m_resultColumn->addWidget(new DeviceListTile(*m_found, DeviceTapContext{&m_container, &m_router, {}}, m_resultArea));
        // The note is added below the tile and does not replace it, so the other device can still
        // be opened.
        if (showsOtherDeviceNote())
            m_resultColumn->addWidget(infoCard(QStringLiteral("key"), t.manualSetup.keyScannedOther(), scheme.warning,
                                               QStringLiteral("otherDeviceNote"), m_resultArea));
    }
}

} // namespace ondrel
