/*
 * Builds the selectable cards and keeps their look in step with two states, enabled and selected.
 * The constructor lays out the fixed parts, and callers then fill the subtitle row or add lines.
 * Changes of either state end in syncLook, which derives the card style, trailing icon, cursor and
 * focus policy together. The two free functions supply the square icon and the ready-made card for
 * a device outside the catalogue.
 */
#include "ondrel_setup_app/components/catalogue_card.h"

#include "ondrel_core/theme/accessible_widgets.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/i18n/translations.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

QLabel *catalogueIcon(const QString &icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    // The picture fills 70 % of the square and is centred in it: the default size of 40 gives a 28
    // px icon.
    const int inner = qRound(size * 0.7);
    label->setPixmap(materialPixmap(icon, color, inner, label->devicePixelRatioF()));
    return label;
}

CatalogueCard *makeOtherDeviceCard(QWidget *parent)
{
    const auto &t = texts().periphery;
    // The icon is created without a parent; the card's constructor adopts it.
    auto *card = new CatalogueCard(catalogueIcon(QStringLiteral("settings"), currentTheme().colorScheme.primary),
                                   t.otherDevice(), parent);
    auto *subtitle = new QLabel(t.otherDeviceSubtitle(), card);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    setMuted(subtitle);
    card->subtitleRow()->addWidget(subtitle, 1);
    // The subtitle is a separate label, so its text is repeated as the card's own description for
    // assistive technology.
    card->setAccessibleDescription(t.otherDeviceSubtitle());
    return card;
}

CatalogueCard::CatalogueCard(QWidget *leading, const QString &title, QWidget *parent) : TappableCard(parent)
{
    setObjectName(QStringLiteral("CatalogueCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAccessibleName(title);
    setAccessibleRole(this, QAccessible::RadioButton);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(16);
    m_leading = leading;
    // Without a leading widget the row simply starts with the texts.
    if (m_leading) {
        m_leading->setParent(this);
        row->addWidget(m_leading, 0, Qt::AlignVCenter);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("CatalogueCardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_subtitle = new QWidget(this);
    m_subtitleRow = new QHBoxLayout(m_subtitle);
    m_subtitleRow->setContentsMargins(0, 0, 0, 0);
    m_subtitleRow->setSpacing(8);
    texts->addWidget(m_subtitle);
    m_lines = new QVBoxLayout;
    m_lines->setContentsMargins(0, 2, 0, 0);
    m_lines->setSpacing(2);
    texts->addLayout(m_lines);
    row->addLayout(texts, 1);
    m_trailing = new QLabel(this);
    m_trailing->setFixedSize(24, 24);
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    setMinimumHeight(72);
    // Has to come after m_trailing is created, because syncLook draws into it.
    syncLook();
}

QLabel *CatalogueCard::addLine(const QString &text, bool error)
{
    auto *line = new QLabel(text, this);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    setTextRole(line, TextRole::BodySmall);
    if (error)
        setTextTone(line, TextTone::Error);
    else
        setMuted(line);
    m_lines->addWidget(line);
    return line;
}

void CatalogueCard::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    // The new state is stored before the accessibility event goes out, so a screen reader that
    // queries the card in response finds the current value.
    m_selected = selected;
    syncLook();
    QAccessible::State changed;
    // This flag names which state changed, not its new value, so it is true for deselecting too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void CatalogueCard::changeEvent(QEvent *event)
{
    TappableCard::changeEvent(event);
    // Enabling or disabling a parent also arrives here, as Qt passes the change on to its
    // children.
    if (event->type() == QEvent::EnabledChange)
        syncLook();
}

void CatalogueCard::syncLook()
{
    const ColorScheme &c = currentTheme().colorScheme;
    const QString card = m_selected ? QStringLiteral("selected") : QStringLiteral("outlined");
    // Restyling is done only when the property really changes, since a style sheet does not
    // re-evaluate a dynamic property by itself.
    if (property("card").toString() != card) {
        setProperty("card", card);
        repolish(this);
    }
    QString icon = QStringLiteral("chevron_right");
    QColor color = c.onSurfaceVariant;
    // Disabled is tested before selected, so a card that is both shows the update icon but keeps
    // the selected style.
    if (!isEnabled()) {
        icon = QStringLiteral("system_update");
    } else if (m_selected) {
        icon = QStringLiteral("check_circle");
        color = c.primary;
    }
    m_trailingName = icon;
    m_trailing->setPixmap(materialPixmap(icon, color, 24, devicePixelRatioF()));
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A disabled card also drops out of the Tab order.
    setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
}

} // namespace ondrel
