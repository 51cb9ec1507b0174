#include "ondrel_core/components/button_spinner.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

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
        // The focus it kept goes on if the button stays disabled: seen once its owner has
        // done what it does now (it enables the button after this, or leaves it disabled).
        if (m_button->hasFocus() && !m_button->isEnabled())
            QTimer::singleShot(0, this, [this] { handFocusOn(); });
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

bool ButtonSpinner::holdsFocus() const
{
    return m_busy && m_button && !m_button->isEnabled() && m_button->isVisible() && m_button->hasFocus();
}

ButtonSpinner::FocusHold ButtonSpinner::focusHold(const QWidget *focus)
{
    const auto *spinner = focus ? focus->findChild<ButtonSpinner *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!spinner || !spinner->holdsFocus())
        return FocusHold::Other;
    return spinner->m_tabbing ? FocusHold::GoOn : FocusHold::Keep;
}

void ButtonSpinner::handFocusOn()
{
    if (!m_button || m_busy || m_button->isEnabled() || !m_button->hasFocus())
        return;
    // As the button is disabled again, Qt hands the focus on to the control the button's
    // container chooses, as from any control disabled under the focus.
    m_button->setEnabled(true);
    m_button->setEnabled(false);
}

bool ButtonSpinner::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as objects: a button being destroyed still sends events (its focus leaves
    // it), when it is no longer a button.
    if (watched != parent())
        return QObject::eventFilter(watched, event);
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && holdsFocus()) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && event->type() == QEvent::KeyPress && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // A disabled button ignores keys, and Qt hands them to its parents: the Tab
            // goes the same way, the container knowing that it leaves the busy button.
            QScopedValueRollback<bool> tabbing(m_tabbing, true);
            if (QWidget *parent = m_button->parentWidget())
                QCoreApplication::sendEvent(parent, event);
            event->accept();
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            // Pressing the busy button again does nothing, and the key goes no further (the
            // page around would take Return for its own: the wizard's Next).
            event->accept();
            return true;
        default:
            break;
        }
    }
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
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ondrel
