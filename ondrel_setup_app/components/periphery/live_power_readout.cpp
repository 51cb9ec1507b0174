#include "ondrel_setup_app/components/periphery/live_power_readout.h"

#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

namespace ondrel {

LivePowerReadout::LivePowerReadout(ProviderContainer &container, QString address, Product product, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    m_label = new QLabel(texts().periphery.livePower(), this);
    setMuted(m_label);
    auto *valueBox = new QWidget;
    auto *valueLayout = new QHBoxLayout(valueBox);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    // Cut to the width it has when it is drawn, never to a width it had before the row
    // was laid out (a result that arrives with the row, such as a refused read).
    m_value = new ElidedLabel(QString(), valueBox);
    setEmphasised(m_value);
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_value->setMinimumHeight(28);
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    valueLayout->addWidget(m_value);
    m_skeleton = new Skeletonizer(valueBox, this);
    row->addWidget(m_icon);
    row->addWidget(m_label);
    row->addWidget(m_skeleton, 1);
    m_watch = container.watch(livePowerProvider(LivePowerKey{std::move(address), std::move(product)}),
                              [this] { refresh(); });
    refresh();
}

std::optional<QString> LivePowerReadout::valueText(double watts)
{
    if (!std::isfinite(watts))
        return std::nullopt;
    double rounded = std::round(watts);
    if (rounded == 0)
        rounded = 0; // no "-0 W"
    return QString::number(qint64(rounded)) + QStringLiteral(" W");
}

QString LivePowerReadout::valueLabelText() const
{
    return m_fullText;
}

void LivePowerReadout::refresh()
{
    const ColorScheme &c = currentTheme().colorScheme;
    const AsyncValue<double> state = m_watch.value();
    std::optional<QString> text;
    if (state.isLoading()) {
        m_shown = Shown::Loading;
        m_fullText = QStringLiteral("0000 W");
    } else if (state.hasError() || !state.hasValue() || !(text = valueText(state.value()))) {
        m_shown = Shown::Error;
        m_fullText = texts().periphery.livePowerError();
    } else {
        m_shown = Shown::Value;
        m_fullText = *text;
    }
    const QColor colour = m_shown == Shown::Error ? c.error : c.primary;
    m_icon->setPixmap(materialPixmap(m_shown == Shown::Error ? QStringLiteral("error") : QStringLiteral("bolt"),
                                     colour, 20));
    setTextTone(m_value, m_shown == Shown::Loading ? TextTone::Normal
                         : m_shown == Shown::Error ? TextTone::Error
                                                   : TextTone::Primary);
    m_skeleton->setLoading(m_shown == Shown::Loading);
    m_value->setFullText(m_fullText);
}

} // namespace ondrel
