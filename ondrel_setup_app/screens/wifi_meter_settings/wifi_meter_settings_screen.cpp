/*
 * Builds the page on which a meter's addressing and clamp ratio are edited, and writes the edits
 * back. Provider changes arrive in onEntry(), which puts a spinner, a load failure or the form
 * into the scroll area. Typed text lives in m_controllers and the choices in m_dhcp and
 * m_selectedPreset, so the widgets can be discarded and rebuilt from them. The controls change
 * that state and then call refresh(), which derives visibility, validity and the save button from
 * it. seed() must run before buildForm(), because controls copy their starting values while they
 * are built.
 */
#include "ondrel_setup_app/screens/wifi_meter_settings/wifi_meter_settings_screen.h"

#include "ondrel_core/components/button_spinner.h"
#include "ondrel_core/components/fitting_row.h"
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

// Q_INIT_RESOURCE has to be expanded outside any namespace, hence this global function, which the
// constructor calls before any icon is drawn. Resources linked in from a static library may not
// register without it.
static void initWifiMeterSettingsIcons() { Q_INIT_RESOURCE(wifi_meter_settings_icons); }

namespace ondrel {

using namespace std::chrono_literals;

namespace {

const ColorScheme &scheme()
{
    return currentTheme().colorScheme;
}

/// A card with a bold title, 12 of space, then its children.
QFrame *sectionCard(const QString &title, QVBoxLayout *&column)
{
    // The card has no parent until the caller adds it to a layout. `column` is handed back through
    // the reference; its spacing is 0, so callers set every gap themselves with addSpacing().
    auto *card = new QFrame;
    markCard(card);
    column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto *heading = new QLabel(title, card);
    setTextRole(heading, TextRole::TitleSmall);
    heading->setWordWrap(true);
    column->addWidget(heading);
    column->addSpacing(12);
    return card;
}

/// A dense single-line decimal field with its unit and the hint "≤ limit" under it.
QWidget *numberField(TextController &controller, const QString &unit, int limit, const QString &accessibleName,
                     QLineEdit *&edit, std::function<void()> onChange)
{
    // `limit` only feeds the hint text; nothing here stops a larger number from being typed. The
    // controller is captured by reference and must outlive the field.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    edit = new QLineEdit(controller.text(), box);
    edit->setAccessibleName(accessibleName);
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    row->addWidget(edit, 1);
    auto *suffix = new QLabel(unit, box);
    setMuted(suffix);
    row->addWidget(suffix);
    column->addLayout(row);
    auto *hint = new QLabel(QStringLiteral("\u2264 ") + QString::number(limit), box);
    setTextRole(hint, TextRole::BodySmall);
    setMuted(hint);
    column->addWidget(hint);
    // Text flows one way, from the edit to the controller, so a later setText() on the controller
    // does not show here; new values need a rebuilt form. The controller is updated before
    // onChange(), because refresh() reads the controllers and would otherwise judge the previous
    // text.
    QObject::connect(edit, &QLineEdit::textChanged, box, [&controller, onChange](const QString &text) {
        controller.setText(text);
        onChange();
    });
    return box;
}

QString presetLabel(CtClampPreset preset)
{
    return QString::number(ctClampAmps(preset)) + QStringLiteral(" A Ondrel");
}

} // namespace

// The scroll area is created for the base class and fetched again through body(). Without an
// onBack callback the app bar gets no back button. The direct onEntry() call at the end shows the
// entry's present state without waiting for a change.
WifiMeterSettingsScreen::WifiMeterSettingsScreen(ProviderContainer &container, DevDevice meter,
                                                 std::function<void()> onBack, QWidget *parent)
    : PageScaffold(texts().device.meterSettings.title(), new QScrollArea, parent), m_container(container),
      m_meter(std::move(meter))
{
    initWifiMeterSettingsIcons();
    setObjectName(QStringLiteral("WifiMeterSettingsScreen"));
    if (onBack)
        appBar()->setLeading(QStringLiteral("arrow_back"), std::move(onBack));
    m_scroll = qobject_cast<QScrollArea *>(body());
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_entry = m_container.watch(wifiMeterSettingsProvider(m_meter), [this] { onEntry(); });
    onEntry();
}

void WifiMeterSettingsScreen::showPage(QWidget *page)
{
    // QScrollArea::setWidget() deletes the widget it replaces at once. Taking the old page out
    // first allows deleteLater() instead, which matters when the change is set off by a button on
    // that very page, such as the retry button.
    QWidget *old = m_scroll->takeWidget();
    m_scroll->setWidget(page);
    if (old)
        old->deleteLater();
}

// Tests the error before the loading state, so an entry that reports both shows the failure page.
// If reading the entry throws, the current page stays and only a log line is written.
void WifiMeterSettingsScreen::onEntry()
{
    AsyncValue<WifiMeterSettingsRecord> entry;
    try {
        entry = m_entry.value();
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Wi-Fi Meter settings page: ") + describeFailure(e));
        return;
    }
    if (entry.hasError()) {
        // Cleared by hand because showPage() deletes the form later, so the QPointer would still
        // be set for a while. With it set, the next load would show no spinner and a new value
        // would not rebuild the form.
        m_form = nullptr;
        showPage(buildLoadFailure());
        return;
    }
    if (entry.isLoading()) {
        // A reload after a save keeps the form until the new values are there.
        if (!m_form) {
            auto *box = new QWidget;
            auto *l = new QVBoxLayout(box);
            auto *spinner = new Spinner(40, box, 4);
            spinner->setAccessibleName(texts().device.meterSettings.title());
            l->addWidget(spinner, 0, Qt::AlignCenter);
            showPage(box);
        }
        return;
    }
    // True for the first value, after a successful save and after a load failure. In other cases a
    // new value leaves the typed text alone and only replaces m_loaded, the record that the next
    // save starts from.
    if (!m_seeded || !m_form) {
        seed(entry.value());
        m_form = buildForm();
        showPage(m_form);
    }
    m_loaded = entry.value();
    refresh();
}

// Copies a record into the editing state without touching a widget. The primary and secondary
// texts are not part of the record and keep what they held. A ratio that matches no preset leaves
// m_selectedPreset empty, which selects the "other" entry and shows the winding fields.
void WifiMeterSettingsScreen::seed(const WifiMeterSettingsRecord &record)
{
    m_seeded = true;
    m_dhcp = record.network.dhcp();
    m_controllers[Ip].setText(record.network.ip());
    m_controllers[Netmask].setText(record.network.netmask());
    m_controllers[Gateway].setText(record.network.gateway());
    m_controllers[Dns].setText(record.network.dns());
    m_loadedRatio = record.ctRatio;
    m_selectedPreset = ctClampPresetFromRatio(record.ctRatio);
}

QWidget *WifiMeterSettingsScreen::buildLoadFailure()
{
    const auto &t = texts().device.meterSettings;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("MeterLoadFailure"));
    auto *column = new QVBoxLayout(box);
    // With stretch 1 above and 2 below, 300 pixels of free height put 100 above the message and
    // 200 under it.
    column->addStretch(1);
    auto *icon = new QLabel(box);
    icon->setPixmap(materialPixmap(QStringLiteral("meter_cloud_off"), scheme().outline, 56, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *text = new QLabel(t.loadFailed(), box);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(16);
    auto *retry = new QPushButton(materialIcon(QStringLiteral("refresh"), scheme().onPrimary, 18), t.retry(), box);
    retry->setObjectName(QStringLiteral("MeterRetry"));
    setButtonVariant(retry, ButtonVariant::Filled);
    QPointer<WifiMeterSettingsScreen> self(this);
    // Only asks for a new load; the result comes back through the watch on m_entry, and onEntry()
    // then replaces this page.
    connect(retry, &QPushButton::clicked, this, [self] {
        if (self)
            self->m_container.invalidate(wifiMeterSettingsProvider(self->m_meter));
    });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return box;
}

// Creates a fresh set of controls and points the members at them. Checked buttons, visible boxes
// and the save button's state are not settled here, so refresh() has to follow once m_form is set.
QWidget *WifiMeterSettingsScreen::buildForm()
{
    const auto &t = texts().device.meterSettings;
    const ColorScheme &c = scheme();
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("MeterSettingsForm"));
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *formBox = new QWidget(page);
    formBox->setMaximumWidth(720);
    outer->addWidget(formBox, 1, Qt::AlignTop);
    auto *form = new QVBoxLayout(formBox);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);

    // Network card.
    QVBoxLayout *net = nullptr;
    form->addWidget(sectionCard(t.network(), net));
    auto *modeLabel = new QLabel(t.addressMode());
    modeLabel->setWordWrap(true);
    net->addWidget(modeLabel);
    net->addSpacing(16);
    auto *segments = new FittingRow(0);
    m_dhcpButton = new QPushButton(materialIcon(QStringLiteral("autorenew"), c.primary, 18), t.dhcp());
    m_staticButton = new QPushButton(materialIcon(QStringLiteral("edit"), c.primary, 18), t.staticIp());
    auto *group = new QButtonGroup(page);
    group->setExclusive(true);
    for (QPushButton *b : {m_dhcpButton, m_staticButton}) {
        b->setCheckable(true);
        setAccessibleRole(b, QAccessible::RadioButton);
        group->addButton(b);
        segments->addWidget(b);
    }
    m_dhcpButton->setObjectName(QStringLiteral("MeterDhcp"));
    m_staticButton->setObjectName(QStringLiteral("MeterStatic"));
    // clicked comes from the user and not from setChecked(), so the setChecked() calls in
    // refresh() do not lead back into these handlers.
    connect(m_dhcpButton, &QPushButton::clicked, this, [this] {
        m_dhcp = true;
        refresh();
    });
    connect(m_staticButton, &QPushButton::clicked, this, [this] {
        m_dhcp = false;
        refresh();
    });
    net->addWidget(segments);
    m_ipBox = new QWidget;
    auto *ipColumn = new QVBoxLayout(m_ipBox);
    ipColumn->setContentsMargins(0, 8, 0, 0);
    ipColumn->setSpacing(12);
    const QString labels[] = {t.ip(), t.netmask(), t.gateway(), t.dns()};
    // The index serves the labels, m_ipFields and m_controllers alike, so the labels must keep the
    // order of Ip, Netmask, Gateway and Dns (0 to 3) in the Field enum.
    for (int i = 0; i < 4; ++i) {
        m_ipFields[size_t(i)] = new IpAddressField(
            {.controller = &m_controllers[size_t(i)], .label = labels[i], .onChanged = [this](const QString &) { refresh(); }},
            m_ipBox);
        ipColumn->addWidget(m_ipFields[size_t(i)]);
    }
    m_ipHint = new QLabel(t.ipRequired(), m_ipBox);
    m_ipHint->setObjectName(QStringLiteral("MeterIpHint"));
    setTextRole(m_ipHint, TextRole::BodySmall);
    ipColumn->addSpacing(-4);
    ipColumn->addWidget(m_ipHint);
    net->addWidget(m_ipBox);

    // Clamp card.
    form->addSpacing(8);
    QVBoxLayout *clamp = nullptr;
    form->addWidget(sectionCard(t.clamp(), clamp));
    auto *clampLabel = new QLabel(t.clampPrimary());
    clampLabel->setWordWrap(true);
    clamp->addWidget(clampLabel);
    clamp->addSpacing(8);
    m_preset = new QComboBox;
    m_preset->setObjectName(QStringLiteral("MeterPreset"));
    m_preset->setAccessibleName(t.clampPrimary());
    for (CtClampPreset p : enumValues<CtClampPreset>())
        m_preset->addItem(presetLabel(p), int(p));
    m_preset->addItem(t.clampOther(), -1);
    // Uses the preset's numeric value as a row, so the enumerators must count up from 0 in the
    // order enumValues() lists them. With no preset the last row, "other", is chosen.
    m_preset->setCurrentIndex(m_selectedPreset ? int(*m_selectedPreset) : m_preset->count() - 1);
    connect(m_preset, &QComboBox::activated, this, [this](int index) {
        // The item data holds the preset's number, or -1 for "other". Thus 0 becomes
        // CtClampPreset(0), while -1 empties m_selectedPreset and makes refresh() show the winding
        // fields.
        const int v = m_preset->itemData(index).toInt();
        m_selectedPreset = v < 0 ? std::nullopt : std::optional<CtClampPreset>(CtClampPreset(v));
        refresh();
    });
    clamp->addWidget(m_preset);
    m_clampFields = new QWidget;
    auto *fields = new QVBoxLayout(m_clampFields);
    fields->setContentsMargins(0, 16, 0, 0);
    fields->setSpacing(0);
    fields->addWidget(new QLabel(t.clampWindings(), m_clampFields));
    fields->addSpacing(4);
    auto *windingsHint = new QLabel(t.clampWindingsHint(), m_clampFields);
    windingsHint->setWordWrap(true);
    setMuted(windingsHint);
    fields->addWidget(windingsHint);
    fields->addSpacing(8);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    // Both fields share one caption, so the unit is added to the accessible name to tell them
    // apart for a screen reader.
    pair->addWidget(numberField(m_controllers[Primary], QStringLiteral("A"), 1000, t.clampWindings() + QStringLiteral(" (A)"),
                                m_primaryEdit, [this] { refresh(); }),
                    1);
    pair->addWidget(numberField(m_controllers[Secondary], QStringLiteral("mA"), 125,
                                t.clampWindings() + QStringLiteral(" (mA)"), m_secondaryEdit, [this] { refresh(); }),
                    1);
    fields->addLayout(pair);
    fields->addSpacing(12);
    auto *ratioRow = new QHBoxLayout;
    ratioRow->addWidget(new QLabel(t.clampRatio(), m_clampFields), 1);
    m_ratioValue = new QLabel(m_clampFields);
    m_ratioValue->setObjectName(QStringLiteral("MeterRatio"));
    setEmphasised(m_ratioValue);
    ratioRow->addWidget(m_ratioValue);
    fields->addLayout(ratioRow);
    m_ratioInvalid = new QLabel(t.clampRatioInvalid(), m_clampFields);
    m_ratioInvalid->setObjectName(QStringLiteral("MeterRatioInvalid"));
    setTextTone(m_ratioInvalid, TextTone::Error);
    fields->addSpacing(4);
    fields->addWidget(m_ratioInvalid);
    clamp->addWidget(m_clampFields);

    // Save.
    form->addSpacing(24);
    auto *saveRow = new QHBoxLayout;
    m_save = new QPushButton(materialIcon(QStringLiteral("save"), c.onPrimary, 18), t.save());
    m_save->setObjectName(QStringLiteral("MeterSave"));
    setButtonVariant(m_save, ButtonVariant::Filled);
    m_saveBusy = new ButtonSpinner(m_save, 18); // in the save icon's place while saving
    // The returned task is dropped; a QCoro task starts at once and runs on without being awaited.
    // That is why save() reports its failures itself.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    saveRow->addWidget(m_save, 1);
    form->addLayout(saveRow);
    form->addSpacing(8);
    auto *rebootHint = new QLabel(t.rebootHint());
    rebootHint->setAlignment(Qt::AlignCenter);
    rebootHint->setWordWrap(true);
    setTextRole(rebootHint, TextRole::BodySmall);
    setMuted(rebootHint);
    form->addWidget(rebootHint);
    form->addStretch(1);
    return page;
}

CtRatioInput WifiMeterSettingsScreen::clampInput() const
{
    // Passes the texts unparsed. refresh() and save() both give this to ctRatioOf(), so the ratio
    // on display and the one written come from the same calculation.
    return CtRatioInput{m_selectedPreset, m_controllers[Primary].text(), m_controllers[Secondary].text(), m_loadedRatio};
}

QStringList WifiMeterSettingsScreen::addresses() const
{
    // The order is fixed, since callers pass the list on without names. The texts are as typed;
    // save() normalises them.
    return {m_controllers[Ip].text(), m_controllers[Netmask].text(), m_controllers[Gateway].text(),
            m_controllers[Dns].text()};
}

void WifiMeterSettingsScreen::refresh()
{
    // save() also calls this when it ends, and by then a failed reload may have taken the form
    // away.
    if (!m_form)
        return;
    // An exclusive group ignores setChecked(false) on its checked button. Switching to static
    // therefore takes effect on the next line, where checking the other button releases this one.
    m_dhcpButton->setChecked(m_dhcp);
    m_staticButton->setChecked(!m_dhcp);
    setButtonVariant(m_dhcpButton, m_dhcp ? ButtonVariant::Tonal : ButtonVariant::Outlined);
    setButtonVariant(m_staticButton, m_dhcp ? ButtonVariant::Outlined : ButtonVariant::Tonal);
    m_ipBox->setVisible(!m_dhcp);
    const bool networkValid = meterNetworkValid(m_dhcp, addresses());
    if (networkValid)
        setMuted(m_ipHint), setTextTone(m_ipHint, TextTone::Normal);
    else
        setMuted(m_ipHint, false), setTextTone(m_ipHint, TextTone::Error);
    m_ipHint->setProperty("valid", networkValid);

    // The ratio and its error label sit inside this box, so choosing a preset hides them together
    // with the winding fields.
    m_clampFields->setVisible(!m_selectedPreset);
    const CtRatioInput clamp = clampInput();
    const std::optional<double> ratio = ctRatioOf(clamp);
    m_ratioValue->setText(ratio ? formatCtRatio(*ratio) : QStringLiteral("\u2014"));
    m_ratioInvalid->setVisible(!ctRatioValid(clamp));

    // Busy before disabled: a busy button keeps the focus (button_spinner.h).
    m_saveBusy->setBusy(m_saving);
    m_save->setEnabled(meterSaveEnabled(m_saving, m_dhcp, addresses(), clamp));
    m_save->setAccessibleName(texts().device.meterSettings.save());
}

// Runs up to the co_await as a plain call, then resumes when the write ends. After a failure
// m_seeded stays true, so the typed values remain for another try.
QCoro::Task<> WifiMeterSettingsScreen::save()
{
    // m_saving is set before the first suspension, so a second click during a write ends here.
    if (m_saving || !m_loaded || !m_save || !m_save->isEnabled())
        co_return;
    // The coroutine can outlive the page. After the co_await, `self` has to be tested before any
    // member is used.
    QPointer<WifiMeterSettingsScreen> self(this);
    const auto &t = texts().device.meterSettings;
    m_saving = true;
    refresh();
    // A copy, because onEntry() may replace m_loaded while the write is under way.
    const WifiMeterSettingsRecord loaded = *m_loaded;
    std::optional<QString> failure;
    try {
        // Everything to be written is worked out before the suspension, so typing during the write
        // does not change what is sent.
        QStringList normalised;
        for (const QString &a : addresses())
            normalised << IpAddressField::normalizeIpv4(a);
        const WifiMeterSettings network = editedMeterNetwork(loaded.network, m_dhcp, normalised);
        const std::optional<double> ratio = ctRatioOf(clampInput());
        co_await saveWifiMeterSettings(m_container.read(deviceRepositoryProvider), m_meter, loaded, network, ratio);
        if (!self)
            co_return;
        if (ToastHost *host = ToastHost::of(this))
            host->show(ToastKind::Success, t.saved() + QStringLiteral("\n") + t.rebootHint(), 5s);
        // Filled again from what the meter reports once the reload is done.
        m_seeded = false;
        // The flag has to be cleared before this call. If the new value arrived while it was still
        // set, onEntry() would keep the old form and update only m_loaded.
        m_container.invalidate(wifiMeterSettingsProvider(m_meter));
    } catch (const std::exception &e) {
        failure = describeFailure(e);
    }
    if (failure) {
        // Logged before the test of `self`, so a failed write leaves a trace even when the page
        // has been closed; the toast needs the page.
        AppLogger::warn(QStringLiteral("Wi-Fi Meter settings save failed: ") + *failure);
        if (!self)
            co_return;
        if (ToastHost *host = ToastHost::of(this))
            host->show(ToastKind::Error, t.saveFailed() + QStringLiteral("\n") + *failure, 6s);
    }
    if (!self)
        co_return;
    // Reached after success and failure alike. If the reload has already built a new form, this
    // refresh() ends the busy state of its new save button.
    m_saving = false;
    refresh();
}

} // namespace ondrel
