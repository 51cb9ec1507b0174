/*
 * Builds a page as a fixed-height bar above a body that takes the remaining height. The bar is one
 * horizontal row in which the title has the only stretch, so an optional leading button sits
 * before it and action buttons line up after it in the order they are added. Button icons take the
 * theme's bar colour at the moment they are created.
 */
#include "ondrel_core/components/page_scaffold.h"

#include "ondrel_core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace ondrel {

namespace {

/// The bar's title: one line, cut with an ellipsis where the bar is too narrow for it
/// (the buttons keep their room), the whole title in its tooltip then.
class AppBarTitle : public QLabel {
public:
    using QLabel::QLabel;
    // A plain one-line label asks for the width of its whole text, which would keep a window with
    // a long title from getting narrow. Three ellipsis widths let the layout shrink the title
    // instead.
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 3, QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QRect box = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, box.width());
        setToolTip(shown == text() ? QString() : text());
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        p.drawText(box, int(alignment()), shown);
    }
};

} // namespace

AppBar::AppBar(const QString &title, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("AppBar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(64);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 8, 8, 8);
    m_row->setSpacing(8);
    m_title = new AppBarTitle(title, this);
    m_title->setObjectName(QStringLiteral("AppBarTitle"));
    m_row->addWidget(m_title, 1);
}

void AppBar::setTitle(const QString &title) { m_title->setText(title); }
QString AppBar::title() const { return m_title->text(); }

QToolButton *AppBar::setLeading(const QString &icon, std::function<void()> action)
{
    // Deleting the old button also takes it out of the row, so pointers returned by earlier calls
    // become invalid. On the first call the pointer is null and the delete does nothing.
    delete m_leading;
    m_leadingIcon = icon;
    m_leading = new QToolButton(this);
    m_leading->setIcon(materialIcon(icon, currentTheme().appBarForeground));
    m_leading->setIconSize(QSize(24, 24));
    m_leading->setCursor(Qt::PointingHandCursor);
    connect(m_leading, &QToolButton::clicked, this, [action] {
        if (action)
            action();
    });
    m_row->insertWidget(0, m_leading);
    // The left margin drops from 16 to 8 once a button, rather than the title, starts the row.
    m_row->setContentsMargins(8, 8, 8, 8);
    m_leading->show(); // at once, also when the bar is already on screen
    return m_leading;
}

QSize AppBar::minimumSizeHint() const
{
    QSize size = QFrame::minimumSizeHint();
    // The layout leaves out hidden widgets, so their width and one spacing are added back: a 40
    // pixel button adds 48. isHidden is used because a button in a bar not yet on screen is not
    // visible either, but the layout already counts it.
    if (m_leading && m_leading->isHidden())
        size.rwidth() += m_leading->sizeHint().width() + m_row->spacing();
    return size;
}

QToolButton *AppBar::addAction(const QString &icon, std::function<void()> action, const QString &toolTip)
{
    auto *button = new QToolButton(this);
    button->setIcon(materialIcon(icon, currentTheme().appBarForeground));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this, [action] {
        if (action)
            action();
    });
    m_row->addWidget(button);
    return button;
}

PageScaffold::PageScaffold(const QString &title, QWidget *body, QWidget *parent)
    : QWidget(parent), m_appBar(new AppBar(title, this)), m_body(body)
{
    setProperty("page", true);
    setAttribute(Qt::WA_StyledBackground, true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    // Without a body the column holds just the bar, and body() returns null.
    if (m_body)
        column->addWidget(m_body, 1);
}

} // namespace ondrel
