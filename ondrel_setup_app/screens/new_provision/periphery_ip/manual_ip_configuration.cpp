/*
 * Asks for the address or unit ID of the chosen product and tests an address by reading the
 * product's live power. The run state drives the page: user input is written to the run through
 * run(), the watch calls redraw(), and redraw() rebuilds the widgets only when the view, product,
 * vendor or split has changed. A test sets m_testedIp; redraw() turns it into a key, follow()
 * subscribes to that key, and onProbeResult() writes the outcome back to the run. The text
 * controllers belong to the page and not to the fields, so typed text survives a rebuild. Nearly
 * every step can publish and so lead back into redraw(), which is why the order of assignments
 * matters here.
 */
#include "ondrel_setup_app/screens/new_provision/periphery_ip/manual_ip_configuration.h"

#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/form/advanced_text_field.h"
#include "ondrel_setup_app/components/form/allow_filter.h"
#include "ondrel_setup_app/components/own_ip_warning.h"
#include "ondrel_setup_app/components/periphery/periphery_auto_discovery.h"
#include "ondrel_setup_app/components/scrolling_column.h"
#include "ondrel_setup_app/components/periphery/probe_result_card.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/screens/new_provision/provision_run_access.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ondrel {

namespace {

/// The widest the page's column grows on wide windows.
constexpr int kColumnMaxWidth = 720;

// Plain text format keeps QLabel from reading markup into vendor and product names, which it would
// do under its default automatic detection.
QLabel *plainText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Null when the run has no periphery or one that was not entered manually. Callers hold their own
// copy of the state while they use the pointer, since the run may publish a new state in between.
const ManualPeripheryConfig *manualOf(const NewProvisionState &state)
{
    return state.peripheryConfig() ? state.peripheryConfig()->asManual() : nullptr;
}

// Surrounding blanks are ignored, so " 502 " gives 502. Empty text, other characters or a number
// beyond 64 bits give no value. Whether the number suits a port or a unit ID is not decided here.
std::optional<qint64> parseDecimal(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

} // namespace

// ------------------------------------------------------------------ OrSeparator

OrSeparator::OrSeparator(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OrSeparator"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(12);
    // Makes a new line on each call, because a widget can take only one place in a layout. Both
    // lines get stretch 1 and the label 0, which keeps the label centred.
    auto rule = [this] {
        auto *line = new QFrame(this);
        line->setProperty("divider", true);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return line;
    };
    row->addWidget(rule(), 1, Qt::AlignVCenter);
    m_label = new QLabel(texts().manualIp.orSeparator().toUpper(), this);
    m_label->setTextFormat(Qt::PlainText);
    setTextRole(m_label, TextRole::Label);
    setEmphasised(m_label);
    setMuted(m_label);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(rule(), 1, Qt::AlignVCenter);
}

// ------------------------------------------------------------------ page

ManualIpConfiguration::ManualIpConfiguration(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("ManualIpConfiguration"));
    m_column = scrollingColumn(this, kColumnMaxWidth);
    m_column->setSpacing(12);
    // This stretch stays the last item for the page's whole life: content is inserted above it,
    // and clearContent() stops when it is the only item left.
    m_column->addStretch(1);

    m_run = m_container.watch(newProvisionProvider, [this] { redraw(); });
    const NewProvisionState state = m_run.value();
    // Fills the controllers from the run before the first redraw(), because the build methods take
    // the fields' starting text from them. A stored port of 502 becomes the text "502"; a product
    // that is neither Modbus TCP nor RTU leaves port and unit ID empty.
    if (const ManualPeripheryConfig *manual = manualOf(state)) {
        m_ipController.setText(manual->probe.ip);
        if (manual->product) {
            if (const ModbusProduct *tcp = manual->product->asModbusTcp()) {
                m_portController.setText(QString::number(tcp->modbusConfig.port));
                m_unitIdController.setText(QString::number(tcp->modbusConfig.unitId));
            } else if (const ModbusRtuProduct *rtu = manual->product->asModbusRtu()) {
                m_unitIdController.setText(QString::number(rtu->modbusRtuConfig.unitId));
            }
        }
        // A page shown again after a successful test shows (and reads) its result again.
        if (!manual->probe.ip.isEmpty() && manual->probe.verified)
            m_testedIp = manual->probe.ip;
    }
    // Comes after the controllers and m_testedIp are set, so the first pass builds filled fields
    // and follows an already verified address at once.
    redraw();
}

ManualIpConfiguration::~ManualIpConfiguration()
{
    // The listener calls into this page: it goes before the widgets do.
    m_probeListener.reset();
}

// The cast is unchecked. It holds because m_run watches newProvisionProvider and nothing else.
NewProvisionNotifier *ManualIpConfiguration::run() const
{
    return static_cast<NewProvisionNotifier *>(m_run.notifierBase());
}

// A press that no child has taken ends the typing in whichever field of this page has the focus.
// Focus outside the page is left alone, since isAncestorOf() is false there.
void ManualIpConfiguration::mousePressEvent(QMouseEvent *event)
{
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

void ManualIpConfiguration::clearContent()
{
    // Drops the subscription and the result card first, before the widgets around the card go. The
    // empty config is never read, as follow() returns early without a key. m_testedIp is kept, so
    // a rebuilt address view can follow the same address again.
    follow(std::nullopt, {});
    while (m_column->count() > 1) {
        QLayoutItem *item = m_column->takeAt(0);
        if (QWidget *w = item->widget()) {
            // The widget leaves the layout now but is destroyed only by the event loop, so that a
            // rebuild started from one of its own signals does not delete it in mid-call. Hiding
            // it keeps it from being seen until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The QPointers would turn null only at the deferred deletion. Clearing them here keeps
    // refreshButton() and the accessors from reaching widgets that are on their way out. m_result
    // is missing from the list because follow() has already cleared it.
    m_builtFor.clear();
    m_description = nullptr;
    m_ipField = nullptr;
    m_ownIp = nullptr;
    m_advanced = nullptr;
    m_portEdit = nullptr;
    m_unitEdit = nullptr;
    m_test = nullptr;
    m_busy = nullptr;
    m_discovery = nullptr;
    m_or = nullptr;
    m_rtuUnitEdit = nullptr;
}

void ManualIpConfiguration::redraw()
{
    if (m_redrawing)
        return; // a run operation of this redraw published; the outer pass draws it
    m_redrawing = true;
    try {
        const NewProvisionState state = m_run.value();
        const ManualPeripheryConfig *manual = manualOf(state);
        // Without a manual product there is nothing to ask for. The content is cleared only on the
        // way into this state, so repeated run changes cost nothing.
        if (!manual || !manual->product) {
            if (m_view != View::None)
                clearContent();
            m_view = View::None;
            m_redrawing = false;
            return;
        }
        const Product &product = *manual->product;
        // RTU is the special case; every other kind of product, not just Modbus TCP, gets the
        // address view.
        const View view = product.asModbusRtu() ? View::Rtu : View::Address;
        // An unknown split counts as not split, so the discovery panel appears only after the
        // answer is a definite yes.
        const bool split = state.docsProductSplit().value_or(false);
        // Signature of what the built widgets depend on. Address is 2 in the enum, so product "P"
        // of vendor "V" with a split manual gives "2|P|V|1". The split is always 0 for RTU, whose
        // view has no panel. Address, port and unit ID are left out on purpose: with them, each
        // keystroke would replace the field being typed in.
        const QString builtFor = QStringLiteral("%1|%2|%3|%4")
                                     .arg(int(view))
                                     .arg(product.name(), manual->vendor.name)
                                     .arg(view == View::Address && split ? 1 : 0);
        if (builtFor != m_builtFor || view != m_view) {
            clearContent();
            m_view = view;
            if (view == View::Rtu)
                buildRtu(*manual);
            else
                buildAddress(state, *manual);
            // Stored only after the build has finished. If building throws, the signature stays
            // empty from clearContent() and the next redraw() builds again.
            m_builtFor = builtFor;
        }
        if (m_view == View::Address) {
            // From here on the existing widgets are brought up to date, on every pass and not only
            // after a build.
            m_ownIp->setAddresses(manual->probe.ip, runDeviceAddress(state));
            if (m_discovery)
                m_discovery->refresh();
            // The key holds the product as well as the address, so an override that changes the
            // product leads to a different live power entry. Without a tested address the key
            // stays empty and follow() removes the result card.
            std::optional<LivePowerKey> key;
            if (m_testedIp)
                key = LivePowerKey{*m_testedIp, product};
            follow(key, *manual);
            // Must come after follow(), which may have just replaced or removed the card. A card
            // that was kept learns of a changed forced mark only here.
            if (m_result)
                m_result->setForced(manual->probe.forced);
            // Last, because the button's state depends on the m_entry that follow() has just set.
            refreshButton();
        }
    } catch (const std::exception &e) {
        // What has been drawn so far stays on screen. The flag is cleared below, so the next
        // change of the run can draw again.
        AppLogger::warn(QStringLiteral("Address page could not be drawn: %1").arg(QString::fromUtf8(e.what())));
    }
    m_redrawing = false;
}

void ManualIpConfiguration::buildRtu(const ManualPeripheryConfig &manual)
{
    QWidget *content = m_column->parentWidget();
    const auto &t = texts().manualIp;
    // Counts up from 0, so the widgets stand in the order of the add() calls and the trailing
    // stretch is pushed down below them.
    int at = 0;
    auto add = [&](QWidget *w) { m_column->insertWidget(at++, w); };

    auto *title = plainText(t.rtuTitle(), content);
    setTextRole(title, TextRole::Title);
    setEmphasised(title);
    add(title);
    m_description = plainText(t.rtuDescription(manual.vendor.name, manual.product->name()), content);
    setMuted(m_description);
    add(m_description);

    auto *field = new QWidget(content);
    auto *fieldColumn = new QVBoxLayout(field);
    fieldColumn->setContentsMargins(0, 4, 0, 0);
    fieldColumn->setSpacing(4);
    auto *label = plainText(t.modbusUnitId(), field);
    setTextRole(label, TextRole::BodySmall);
    setMuted(label);
    fieldColumn->addWidget(label);
    m_rtuUnitEdit = new QLineEdit(m_unitIdController.text(), field);
    m_rtuUnitEdit->setObjectName(QStringLiteral("rtuUnitId"));
    m_rtuUnitEdit->setAccessibleName(t.modbusUnitId());
    m_rtuUnitEdit->setValidator(new AllowFilter(AllowFilter::Mode::Digits, m_rtuUnitEdit));
    m_rtuUnitEdit->setInputMethodHints(Qt::ImhDigitsOnly);
    m_rtuUnitEdit->addAction(materialIcon(QStringLiteral("tag"), currentTheme().colorScheme.onSurfaceVariant, 20),
                             QLineEdit::LeadingPosition);
    m_rtuUnitEdit->setMaximumWidth(320);
    label->setBuddy(m_rtuUnitEdit);
    fieldColumn->addWidget(m_rtuUnitEdit);
    // textEdited fires for typing only, not for setText(), so filling the field from code never
    // writes to the run. The controller keeps the text even when applyRtuUnitId() cannot parse it.
    connect(m_rtuUnitEdit, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_unitIdController.setText(text);
        applyRtuUnitId(text);
    });
    add(field);

    auto *note = new QFrame(content);
    note->setObjectName(QStringLiteral("rtuNote"));
    markCard(note);
    auto *noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(16, 12, 16, 12);
    noteRow->setSpacing(12);
    auto *icon = new QLabel(note);
    icon->setPixmap(materialPixmap(QStringLiteral("info_outlined"), currentTheme().colorScheme.primary, 22));
    noteRow->addWidget(icon, 0, Qt::AlignTop);
    auto *noteText = plainText(t.rtuNote(), note);
    noteRow->addWidget(noteText, 1);
    add(note);
}

void ManualIpConfiguration::buildAddress(const NewProvisionState &state, const ManualPeripheryConfig &manual)
{
    QWidget *content = m_column->parentWidget();
    const auto &t = texts().manualIp;
    const Product &product = *manual.product;
    int at = 0;
    auto add = [&](QWidget *w) { m_column->insertWidget(at++, w); };

    // The same condition is part of the signature in redraw(), so the panel comes and goes with a
    // rebuild when the split changes. The result card is not built here; follow() inserts it when
    // a test exists.
    if (state.docsProductSplit().value_or(false)) {
        m_discovery = new PeripheryAutoDiscovery(
            m_container,
            {.vendor = manual.vendor,
             .product = product,
             .onSelected =
                 [self = QPointer<ManualIpConfiguration>(this)](const NetworkDevice &device) {
                     if (self)
                         self->useDiscovered(device);
                 },
             .isSelected =
                 [self = QPointer<ManualIpConfiguration>(this)](const NetworkDevice &device) {
                     if (!self)
                         return false;
                     // Reads the run anew on each question. The state and manual references passed
                     // to buildAddress() are valid only during that call and must not be captured.
                     const NewProvisionState state = self->m_run.value();
                     const ManualPeripheryConfig *m = manualOf(state);
                     return m && device.ip == m->probe.ip;
                 }},
            content);
        add(m_discovery);
        m_or = new OrSeparator(content);
        add(m_or);
    }

    auto *title = plainText(t.title(), content);
    setTextRole(title, TextRole::Title);
    setEmphasised(title);
    add(title);
    m_description = plainText(t.description(manual.vendor.name, product.name()), content);
    setMuted(m_description);
    add(m_description);

    // The field and testConnection() share m_ipController: what is typed here is what the test
    // reads, without a detour through the run.
    m_ipField = new IpAddressField({.controller = &m_ipController,
                                    .label = t.label(),
                                    .onChanged = [this](const QString &text) { onAddressChanged(text); }},
                                   content);
    m_ipField->setObjectName(QStringLiteral("peripheryIp"));
    m_ipField->setMaximumWidth(420);
    // The field as a whole carries the name; its caption is announced as a caption.
    m_ipField->setAccessibleName(t.label());
    for (QLabel *caption : m_ipField->findChildren<QLabel *>())
        if (caption->text() == t.label())
            caption->setAccessibleName(t.label() + QLatin1Char(':'));
    // Tells the four boxes of the address apart for screen readers: the label followed by 1 to 4.
    for (int i = 0; i < 4; ++i)
        m_ipField->box(i)->setAccessibleName(QStringLiteral("%1 %2").arg(t.label()).arg(i + 1));
    add(m_ipField);
    m_ownIp = new OwnIpWarning(content);
    add(m_ownIp);

    // Only a Modbus TCP product has a port to override, so the others get no advanced section. The
    // section asks for its fields through buildChildren, which is why they are filled from the
    // controllers and not from the state at hand here.
    if (product.asModbusTcp()) {
        m_advanced = new AdvancedSection({.title = t.advanced(),
                                          .subtitle = t.advancedSubtitle(),
                                          .leadingIcon = QStringLiteral("tune"),
                                          .initiallyExpanded = false,
                                          .buildChildren = [this] { return QList<QWidget *>{buildOverrideFields()}; }},
                                         content);
        add(m_advanced);
    }

    auto *buttonRow = new QWidget(content);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 4, 0, 0);
    m_test = new QPushButton(t.connect(), buttonRow);
    m_test->setObjectName(QStringLiteral("testConnection"));
    setButtonVariant(m_test, ButtonVariant::Filled);
    m_test->setAccessibleName(t.connect());
    // Created together with the button and cleared together with it: refreshButton() checks m_test
    // alone before it uses both.
    m_busy = new ButtonSpinner(m_test, 16);
    connect(m_test, &QPushButton::clicked, this, [this] { testConnection(); });
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    add(buttonRow);
}

QWidget *ManualIpConfiguration::buildOverrideFields()
{
    const auto &t = texts().manualIp;
    // Created without a parent; the section that asked for the fields has to adopt it.
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *port = new AdvancedTextField({.label = t.modbusPort(),
                                        .text = m_portController.text(),
                                        .onChanged =
                                            [this](const QString &text) {
                                                // The controller comes first, because
                                                // applyModbusOverrides() reads both numbers from the
                                                // controllers and not from the edited field.
                                                m_portController.setText(text);
                                                applyModbusOverrides();
                                            },
                                        .filter = AllowFilter::Mode::Digits},
                                       box);
    port->lineEdit()->setObjectName(QStringLiteral("modbusPort"));
    port->lineEdit()->setAccessibleName(t.modbusPort());
    auto *unit = new AdvancedTextField({.label = t.modbusUnitId(),
                                        .text = m_unitIdController.text(),
                                        .onChanged =
                                            [this](const QString &text) {
                                                m_unitIdController.setText(text);
                                                applyModbusOverrides();
                                            },
                                        .filter = AllowFilter::Mode::Digits},
                                       box);
    unit->lineEdit()->setObjectName(QStringLiteral("modbusUnitId"));
    unit->lineEdit()->setAccessibleName(t.modbusUnitId());
    row->addWidget(port, 1);
    row->addWidget(unit, 1);
    // Kept as QPointers, so portEdit() and unitIdEdit() return null again once these fields are
    // deleted.
    m_portEdit = port->lineEdit();
    m_unitEdit = unit->lineEdit();
    return box;
}

void ManualIpConfiguration::onAddressChanged(const QString &text)
{
    try {
        // Compares trimmed text, so an edit that ends at the tested address keeps its result. If
        // the last part goes from 20 to 2, the address differs and the result is dropped.
        const bool drop = m_testedIp && text.trimmed() != *m_testedIp;
        if (drop)
            m_testedIp.reset(); // the old result no longer belongs to the typed address
        // Runs after the reset above: storing the address may publish and redraw, and that pass
        // must no longer follow the old address. The redraw() below removes the card even if
        // storing publishes nothing.
        run()->setManualIp(text);
        if (drop)
            redraw();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Address change not stored: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ManualIpConfiguration::applyModbusOverrides()
{
    // Both numbers are stored together, whichever field was edited. While one of them is empty, as
    // happens when a port is being retyped, the run keeps its old pair.
    const std::optional<qint64> port = parseDecimal(m_portController.text());
    const std::optional<qint64> unit = parseDecimal(m_unitIdController.text());
    if (!port || !unit)
        return;
    try {
        // The product (and with it the live power entry) changes: the old result is gone.
        m_testedIp.reset();
        // Storing the override notifies listeners, and one of them may delete this page. The guard
        // is checked before any member is touched again.
        QPointer<ManualIpConfiguration> self(this);
        run()->setManualModbusOverrides(*port, *unit);
        if (self)
            redraw();
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Modbus override not stored: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ManualIpConfiguration::applyRtuUnitId(const QString &text)
{
    const std::optional<qint64> unit = parseDecimal(text);
    if (!unit)
        return; // the run keeps the unit ID it has
    try {
        run()->setManualRtuUnitId(*unit);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Unit ID not stored: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ManualIpConfiguration::testConnection()
{
    // Takes the text from the controller, so a test also works for an address that useDiscovered()
    // has just filled in. The view check matters because both methods are public and the RTU view
    // has nothing to test.
    const QString address = m_ipController.text().trimmed();
    if (address.isEmpty() || m_view != View::Address)
        return;
    // The typing ends: a text field gives up the focus. A keyboard user on the button
    // keeps it (it rests on the page while the button is disabled, and comes back).
    if (auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget()))
        field->clearFocus();
    try {
        QPointer<ManualIpConfiguration> self(this);
        // The address must be in the run before redraw(), which takes everything but the tested
        // address from there.
        run()->setManualIp(address);
        if (!self)
            return;
        const NewProvisionState state = m_run.value();
        const ManualPeripheryConfig *manual = manualOf(state);
        if (!manual || !manual->product)
            return;
        const Product product = *manual->product;
        // Has to be worked out before m_testedIp is overwritten. For a new address, redraw() makes
        // a new key and follow() starts the reading. For the same address the key does not change
        // and follow() returns at once, so the reading is repeated explicitly below.
        const bool same = m_testedIp == address;
        m_testedIp = address;
        redraw();
        if (same) {
            // The entry exists: it goes to loading and reads once more.
            auto task = m_container.notifier(livePowerProvider(LivePowerKey{address, product}))->retest();
            // The task is not awaited, since the outcome arrives through the listener that
            // follow() has registered.
            Q_UNUSED(task);
        }
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Connection test not started: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ManualIpConfiguration::useDiscovered(const NetworkDevice &device)
{
    // Replaces whatever was typed. A device with an empty address leaves the field empty and
    // starts no test.
    m_ipController.setText(device.ip);
    testConnection();
}

void ManualIpConfiguration::follow(const std::optional<LivePowerKey> &key, const ManualPeripheryConfig &manual)
{
    // Lets redraw() call this on every pass: with an unchanged key the subscription, the entry and
    // the card all stay as they are.
    if (key == m_followed)
        return;
    if (m_result) {
        m_result->hide();
        m_result->deleteLater();
        m_result = nullptr;
    }
    // The old listener goes before the key changes, so a late answer for the previous address
    // cannot be stored as the outcome of the new one.
    m_probeListener.reset();
    m_entry.reset();
    m_followed = key;
    if (!key)
        return;
    // Subscribes before reading the entry, so that no change can fall between the two.
    m_probeListener = m_container.listen(
        livePowerProvider(*key), [this](const AsyncValue<double> *previous, const AsyncValue<double> &next) {
            try {
                onProbeResult(previous, next);
            } catch (...) {
                // A failed run operation leaves the page as it is.
            }
        });
    // The listener reports later changes only; this read supplies the present state, from which
    // refreshButton() sees that a test is running.
    m_entry = m_container.read(livePowerProvider(*key));
    // An entry that settled while it was being created (a read refused before it went
    // out) published before the listener was there: take its outcome now.
    if (!m_entry->isLoading())
        onProbeResult(nullptr, *m_entry);
    m_result = new ProbeResultCard(m_container,
                                   {.address = key->address,
                                    .product = key->product,
                                    .productName = key->product.name(),
                                    .forced = manual.probe.forced,
                                    .onForcedChanged =
                                        [self = QPointer<ManualIpConfiguration>(this)](bool forced) {
                                            if (self)
                                                self->run()->setManualIpForced(forced);
                                        }},
                                   m_column->parentWidget());
    // Looks for the row around the button, as that row and not the button is the column's item.
    // With the row at index 4 the card goes to 5. Without a button it goes just above the trailing
    // stretch.
    const int buttonAt = m_test ? m_column->indexOf(m_test->parentWidget()) : -1;
    m_column->insertWidget(buttonAt >= 0 ? buttonAt + 1 : m_column->count() - 1, m_result);
}

void ManualIpConfiguration::onProbeResult(const AsyncValue<double> *, const AsyncValue<double> &next)
{
    // Taken over even while loading, because refreshButton() reads the entry from here. The run is
    // told only of a settled entry and gets either a value or an error text, never both.
    m_entry = next;
    // A reading that is not a finite number is no answer: it never verifies the probe.
    // The "continue anyway" mark stays: the test (or the edit) that led here cleared it,
    // and a later reading does not take the user's choice back.
    if (!next.isLoading()) {
        if (probeOutcomeOf(next) == ProbeOutcome::Responding)
            run()->setManualIpOutcome(next.value(), std::nullopt);
        else
            run()->setManualIpOutcome(std::nullopt, probeFailureText(next));
    }
    refreshButton();
}

void ManualIpConfiguration::refreshButton()
{
    if (!m_test)
        return;
    // The tested address is part of the condition: once an edit has reset it, the button is usable
    // again even if the old entry is still loading.
    const bool loading = m_testedIp && m_entry && m_entry->isLoading();
    const auto &t = texts().manualIp;
    m_test->setText(loading ? t.connecting() : t.connect());
    if (!loading)
        m_test->setIcon(materialIcon(QStringLiteral("network_check"), currentTheme().colorScheme.onPrimary, 18));
    m_busy->setBusy(loading);
    // Disabled while a reading is under way, so a second click cannot start another one.
    m_test->setEnabled(!loading);
}

} // namespace ondrel
