/*
 * Shows a device's live power in one row and keeps it in step with a watched provider. Each
 * provider change runs refresh, which maps the async state to loading, value or error, restyles
 * the icon and text, and then calls arrange to choose between one line and two. Resizing calls
 * arrange alone, which works from the text refresh stored in m_fullText.
 */
#include "ondrel_setup_app/components/periphery/live_power_readout.h"

#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/elided_label.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

namespace ondrel {

LivePowerReadout::LivePowerReadout(ProviderContainer &container, QString address, Product product, QWidget *parent)
    : QWidget(parent)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    m_grid->setColumnStretch(2, 1);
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
    // With the Ignored policy a long message does not force the row wider; arrange moves it or the
    // label elides it.
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    valueLayout->addWidget(m_value);
    m_skeleton = new Skeletonizer(valueBox, this);
    m_skeleton->setAccessibleName(texts().periphery.livePowerLoading());
    m_grid->addWidget(m_icon, 0, 0);
    m_grid->addWidget(m_label, 0, 1);
    m_grid->addWidget(m_skeleton, 0, 2);
    m_watch = container.watch(livePowerProvider(LivePowerKey{std::move(address), std::move(product)}),
                              [this] { refresh(); });
    // Reads m_watch, so it has to come after the watch is stored.
    refresh();
}

std::optional<QString> LivePowerReadout::valueText(double watts)
{
    if (!std::isfinite(watts))
        return std::nullopt;
    // Halves round away from zero: 1234.5 gives 1235. -0.4 gives negative zero, which compares
    // equal to 0 and is replaced below.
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
    // Tested first, so a retest shows the placeholder even if the state still carries an earlier
    // value or error. In the next branch, a value that is not finite counts as an error.
    if (state.isLoading()) {
        m_shown = Shown::Loading;
        // Gives the skeleton a shape of typical width; valueLabelText() returns this text too
        // while loading.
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
    arrange();
}

void LivePowerReadout::arrange()
{
    // The value beside the caption while it fits there whole, else on a line of its own
    // under the caption (a long message in a narrow window).
    const int spacing = m_grid->horizontalSpacing();
    // The full text is measured, not the elided one. With a 20-wide icon, spacing 8, a 90-wide
    // caption, a 60-wide value and no margins, this is 20 + 8 + 90 + 8 + 60 + 1 = 187, so a
    // 180-wide row puts the value underneath.
    const int beside = m_icon->width() + spacing + m_label->sizeHint().width() + spacing +
                       m_value->fontMetrics().horizontalAdvance(m_fullText) + m_value->contentsMargins().left() +
                       m_value->contentsMargins().right() + 1;
    const bool under = beside > width();
    // The grid is touched only when the placement flips, so resizing does not rebuild the layout
    // each time. The initial false matches the cell chosen in the constructor.
    if (under == m_valueUnder)
        return;
    m_valueUnder = under;
    // Takes the skeleton out of the layout only; it stays a child of this widget. Underneath, it
    // starts in column 1 and spans two, lining up with the caption rather than the icon.
    m_grid->removeWidget(m_skeleton);
    if (under)
        m_grid->addWidget(m_skeleton, 1, 1, 1, 2);
    else
        m_grid->addWidget(m_skeleton, 0, 2);
    m_value->setAlignment((under ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

void LivePowerReadout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

} // namespace ondrel
