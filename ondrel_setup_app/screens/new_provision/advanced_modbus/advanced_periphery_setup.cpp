/*
 * Turns the run's Modbus description into a scrolling column of choices and sections, and turns
 * their edits back into whole new descriptions. The path is a circle: a control calls update with
 * a changed copy, the run's watch calls redraw, and redraw writes the run's description into the
 * controls. The controls are built when a description first appears, refreshed in place afterwards
 * and thrown away when it is gone. The widget pointers and m_shownLayout record what is built, so
 * they must be cleared together with the widgets.
 */
#include "ondrel_setup_app/screens/new_provision/advanced_modbus/advanced_periphery_setup.h"

#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ondrel {

AdvancedPeripherySetup::AdvancedPeripherySetup(ProviderContainer &container, QWidget *parent)
    : AdvancedPeripherySetup(provisionRunAccess(container), parent)
{
}

AdvancedPeripherySetup::AdvancedPeripherySetup(ProvisionRunAccess run, QWidget *parent)
    : QWidget(parent), m_run(std::move(run))
{
    setObjectName(QStringLiteral("AdvancedPeripherySetup"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);
    m_content = new QWidget;
    m_content->setProperty("page", true);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 16, 16, 24);
    m_column->setSpacing(12);
    m_scroll->setWidget(m_content);
    // The handle that watch returns is held in m_runWatch as long as the page lives. An access
    // object without watch leaves the page with its first drawing.
    if (m_run.watch)
        m_runWatch = m_run.watch([this] { redraw(); });
    // The watch reports changes; this call shows the state that is already there.
    redraw();
}

// The power time-out is replaced along with the transport, whatever was typed before: 45 s under
// TCP becomes 60 on the change to RTU, and going back gives 10, not 45.
AdvancedModbusConfig AdvancedPeripherySetup::withTransport(const AdvancedModbusConfig &config, ModbusTransport transport)
{
    return config.copyWith([transport](AdvancedModbusConfig &c) {
        c.transport = transport;
        c.powerTimeoutSeconds = transport == ModbusTransport::rtu ? 60 : 10;
    });
}

// build sets m_transport and the empty branch of redraw clears it, so this one pointer stands for
// the whole content.
bool AdvancedPeripherySetup::hasContent() const
{
    return !m_transport.isNull();
}

// Nothing is changed on the page here; the controls follow when the run's watch calls redraw.
// Without updateAdvancedConfig the edit is dropped.
void AdvancedPeripherySetup::update(const AdvancedModbusConfig &config)
{
    if (m_run.updateAdvancedConfig)
        m_run.updateAdvancedConfig(config);
}

// Puts the check icon on segment `selected` and takes the icon off the others. The index counts in
// the order of the `values` list given in build, so the two must stay in step.
void AdvancedPeripherySetup::markSelected(EnumSegmentedBase *choice, int selected)
{
    if (!choice)
        return;
    const QColor tick = currentTheme().colorScheme.onSecondaryContainer;
    for (int i = 0; i < choice->segmentCount(); ++i)
        choice->segment(i)->setIcon(i == selected ? materialIcon(QStringLiteral("check"), tick, 18) : QIcon());
}

void AdvancedPeripherySetup::redraw()
{
    const std::optional<NewProvisionState> state = m_run.state ? m_run.state() : std::nullopt;
    const std::optional<AdvancedModbusConfig> config = advancedConfigOf(state);
    if (!config) {
        // Not a hand-entered description: the page shows nothing.
        while (QLayoutItem *item = m_column->takeAt(0)) {
            // A layout item does not own its widget, so both are disposed of. deleteLater is used
            // because redraw can be running inside a signal of one of these very widgets.
            if (item->widget())
                item->widget()->deleteLater();
            delete item;
        }
        // The QPointers would stay set until the delayed deletion happens. Clearing them now lets
        // the next redraw see a null m_transport and build afresh.
        m_transport = nullptr;
        m_layout = nullptr;
        m_connection = nullptr;
        m_meter = nullptr;
        m_scale = nullptr;
        m_phases = nullptr;
        m_battery = nullptr;
        m_control = nullptr;
        // Without this, a new description with the same meter mode would make showLayout return
        // early, and the rebuilt column would lack its meter sections.
        m_shownLayout.reset();
        return;
    }
    const EditorSectionContext context{.magnitudeSignSupported = magnitudeSignSupported(state),
                                       .deviceAddress = runDeviceAddress(state)};
    // Built once per appearance of a description; later redraws reuse the widgets, so an edit does
    // not tear down the control it came from.
    if (!m_transport)
        build(*config, context);
    m_transport->setValue(config->transport);
    markSelected(m_transport, config->transport == ModbusTransport::tcp ? 0 : 1);
    m_layout->setValue(config->meterMode);
    markSelected(m_layout, config->meterMode == MeterRegisterMode::summed ? 0 : 1);
    m_connection->setConfig(*config, context);
    // Runs before the loop below because it can replace the meter, scale and phases sections.
    // Those that the layout does not use are null, and the loop skips them.
    showLayout(*config, context);
    for (EditorSection *s : std::initializer_list<EditorSection *>{m_meter, m_scale, m_phases, m_battery, m_control})
        if (s)
            s->setConfig(*config, context);
}

// Expects an empty column; redraw calls it when m_transport is null. The meter sections are left
// to showLayout, which needs m_battery in place as its anchor.
void AdvancedPeripherySetup::build(const AdvancedModbusConfig &config, const EditorSectionContext &context)
{
    const auto &t = texts().advancedModbus;
    auto callback = [this](const AdvancedModbusConfig &c) { update(c); };

    auto *title = new QLabel(t.title(), m_content);
    setTextRole(title, TextRole::Title);
    setEmphasised(title);
    m_column->addWidget(title);
    auto *description = new QLabel(t.description(), m_content);
    description->setWordWrap(true);
    setMuted(description);
    m_column->addWidget(description);

    m_transport = new EnumSegmented<ModbusTransport>(
        {.label = t.transport(), .value = config.transport, .values = {ModbusTransport::tcp, ModbusTransport::rtu},
         .labelOf = [](ModbusTransport v) {
             return v == ModbusTransport::tcp ? texts().advancedModbus.tcp() : texts().advancedModbus.rtu();
         },
         .onChanged = [this](ModbusTransport v) {
             // The description is read again at the moment of the choice. Using the `config` that
             // build was given would undo the edits made since.
             const std::optional<AdvancedModbusConfig> now = advancedConfigOf(m_run.state ? m_run.state() : std::nullopt);
             // Choosing the current transport again must do nothing, as withTransport would put a
             // typed power time-out back to 60 or 10.
             if (now && now->transport != v)
                 update(withTransport(*now, v));
         }},
        m_content);
    m_transport->caption()->hide(); // the frame's choice stands without a caption
    m_column->addWidget(m_transport);

    m_connection = new ConnectionSection(config, callback, context, m_content);
    m_column->addWidget(m_connection);

    auto *layoutHeading = new QLabel(t.meterLayout(), m_content);
    setEmphasised(layoutHeading);
    m_column->addWidget(layoutHeading);
    m_layout = new EnumSegmented<MeterRegisterMode>(
        {.label = t.meterLayout(), .value = config.meterMode,
         .values = {MeterRegisterMode::summed, MeterRegisterMode::split},
         .labelOf = [](MeterRegisterMode v) {
             return v == MeterRegisterMode::summed ? texts().advancedModbus.meterLayoutSummed()
                                                   : texts().advancedModbus.meterLayoutSplit();
         },
         .onChanged = [this](MeterRegisterMode v) {
             const std::optional<AdvancedModbusConfig> now = advancedConfigOf(m_run.state ? m_run.state() : std::nullopt);
             if (now && now->meterMode != v)
                 update(now->copyWith([v](AdvancedModbusConfig &c) { c.meterMode = v; }));
         }},
        m_content);
    // The heading above already shows the same text.
    m_layout->caption()->hide();
    m_column->addWidget(m_layout);

    // The layout's sections go in here (showLayout).
    m_battery = new BatterySection(config, callback, context, m_content);
    m_column->addWidget(m_battery);
    m_control = new ControlSection(config, callback, m_content);
    m_column->addWidget(m_control);
    // Takes up the spare height, so that closed sections stay together at the top.
    m_column->addStretch(1);
}

void AdvancedPeripherySetup::showLayout(const AdvancedModbusConfig &config, const EditorSectionContext &context)
{
    // An empty m_shownLayout equals no mode, so the first call after build goes on and inserts the
    // sections.
    if (m_shownLayout == config.meterMode)
        return;
    m_shownLayout = config.meterMode;
    // A section that comes back starts again in its first-shown state.
    for (QWidget *w : std::initializer_list<QWidget *>{m_meter, m_scale, m_phases})
        if (w) {
            // Deletion is delayed, so the old section is hidden at once and taken out of the
            // layout, which keeps the index computed below right.
            w->hide();
            m_column->removeWidget(w);
            w->deleteLater();
        }
    m_meter = nullptr;
    m_scale = nullptr;
    m_phases = nullptr;
    auto callback = [this](const AdvancedModbusConfig &c) { update(c); };
    // Six widgets stand before the battery section, so `at` is 6. Summed puts the meter at 6 and
    // the scale at 7, moving the battery to 8; split puts the phases at 6 and the battery at 7.
    const int at = m_column->indexOf(m_battery);
    if (config.meterMode == MeterRegisterMode::summed) {
        m_meter = new MeterSection(config, callback, context, m_content);
        m_scale = new ScaleSection(config, callback, m_content);
        m_column->insertWidget(at, m_meter);
        m_column->insertWidget(at + 1, m_scale);
    } else {
        m_phases = new PhasesSection(config, callback, context, m_content);
        m_column->insertWidget(at, m_phases);
    }
}

// A press that a child control accepts does not arrive here. Focus held outside this page is left
// alone, since isAncestorOf looks at the page's own descendants.
void AdvancedPeripherySetup::mousePressEvent(QMouseEvent *event)
{
    // A tap outside the fields takes the keyboard focus away.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    QWidget::mousePressEvent(event);
}

} // namespace ondrel
