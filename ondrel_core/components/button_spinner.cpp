#include "ondrel_core/components/button_spinner.h"

#include <QEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace ondrel {

namespace {

/// The space the styles put between a button's icon and its text (QPushButton's size
/// hint counts with the same figure).
constexpr int kIconSpacing = 4;

QStyleOptionButton buttonOption(const QPushButton *button, QSize iconSize)
{
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.features = QStyleOptionButton::None;
    if (button->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (button->autoDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    if (button->isDown())
        opt.state |= QStyle::State_Sunken;
    if (button->isChecked())
        opt.state |= QStyle::State_On;
    opt.text = button->text();
    opt.iconSize = iconSize;
    return opt;
}

} // namespace

ButtonSpinner::ButtonSpinner(QAbstractButton *button, int size, qreal strokeWidth) : QObject(button), m_button(button)
{
    setObjectName(QStringLiteral("ButtonSpinner"));
    m_spinner = new Spinner(size, button, strokeWidth);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
    button->installEventFilter(this);
}

QIcon ButtonSpinner::blankIcon() const
{
    const qreal dpr = m_button ? m_button->devicePixelRatioF() : 1.0;
    const QSize size = m_spinner->size();
    QPixmap blank(size * dpr);
    blank.setDevicePixelRatio(dpr);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

void ButtonSpinner::setBusy(bool busy)
{
    if (!m_button || !m_spinner)
        return;
    if (busy && !m_busy) {
        m_idleIcon = m_button->icon();
        m_idleIconSize = m_button->iconSize();
        const QIcon blank = blankIcon();
        m_blankKey = blank.cacheKey();
        m_button->setIconSize(m_spinner->size());
        m_button->setIcon(blank);
    } else if (!busy && m_busy) {
        // The caller may have given the button its idle icon already; only the blank
        // room is handed back.
        if (m_button->icon().cacheKey() == m_blankKey)
            m_button->setIcon(m_idleIcon);
        m_button->setIconSize(m_idleIconSize);
        m_idleIcon = QIcon();
    }
    m_busy = busy;
    m_spinner->setVisible(busy);
    place();
}

QRect ButtonSpinner::iconSlot(const QAbstractButton *abstractButton, QSize iconSize)
{
    const auto *button = qobject_cast<const QPushButton *>(abstractButton);
    if (!button) {
        // A tool button of the app bars shows its icon alone, in its middle.
        QRect slot(QPoint(0, 0), iconSize);
        slot.moveCenter(abstractButton->rect().center());
        return slot;
    }
    // The label's layout of the styles: icon, spacing and text centred together in the
    // contents rectangle; the icon on the leading side.
    QStyleOptionButton opt = buttonOption(button, iconSize);
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
    int labelWidth = iconSize.width();
    if (!opt.text.isEmpty()) {
        const int flags = Qt::AlignVCenter | Qt::TextShowMnemonic;
        labelWidth += opt.fontMetrics.boundingRect(contents, flags, opt.text).width() + kIconSpacing;
    }
    const QRect slot(contents.x() + (contents.width() - labelWidth) / 2,
                     contents.y() + (contents.height() - iconSize.height()) / 2, iconSize.width(), iconSize.height());
    return QStyle::visualRect(button->layoutDirection(), contents, slot);
}

void ButtonSpinner::place()
{
    if (!m_button || !m_spinner || !m_busy)
        return;
    // The ring in the colour of the button's text as the button is now (a busy button is
    // mostly disabled); the ring's own palette does not follow the button's style.
    const QPalette::ColorGroup group = m_button->isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QColor text = m_button->palette().color(group, QPalette::ButtonText);
    if (m_spinner->color() != text)
        m_spinner->setColor(text);
    const QRect slot = iconSlot(m_button, m_spinner->size());
    if (m_spinner->geometry() != slot)
        m_spinner->setGeometry(slot);
}

bool ButtonSpinner::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as objects: a button being destroyed still sends events (its focus leaves
    // it), when it is no longer a button.
    if (watched == parent()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::Polish:
        case QEvent::LayoutDirectionChange:
        case QEvent::DynamicPropertyChange:
        case QEvent::EnabledChange:
        case QEvent::PaletteChange:
        case QEvent::Paint: // the text may have changed since
            place();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ondrel
