/*
 * Draws a card whose header button opens and closes a body of controls. A click on the header goes
 * to setExpanded(), which builds the controls through the owner's callback or discards them, then
 * updates the header and emits expandedChanged(). m_expanded holds the state; the button's check
 * mark and arrow are copies that syncHeader() renews. The header paints itself, and its size hint
 * and painting share the same font helpers so that measured and drawn text agree.
 */
#include "ondrel_setup_app/components/form/advanced_section.h"

#include "ondrel_core/theme/app_theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

namespace ondrel {

namespace {

/// The section's header: an optional icon, its title with an optional subtitle, and the
/// open/closed arrow at the far end.
class SectionHeaderButton final : public QAbstractButton {
public:
    SectionHeaderButton(QString subtitle, QString leadingIcon, QWidget *parent)
        : QAbstractButton(parent), m_subtitle(std::move(subtitle)), m_leadingIcon(std::move(leadingIcon))
    {
    }

    // The width adds 64 pixels to the wider text, and 36 more with an icon. Font heights of 19 and
    // 16 give a height of 19 + 16 + 22 = 57 with a subtitle; without one, 19 + 24 = 43 is raised
    // to 48.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(titleFont());
        int w = fm.horizontalAdvance(text()) + 24 + 40 + leadWidth();
        int h = qMax(48, fm.height() + 24);
        if (!m_subtitle.isEmpty()) {
            const QFontMetrics sm(subtitleFont());
            w = qMax(w, sm.horizontalAdvance(m_subtitle) + 24 + 40 + leadWidth());
            h = qMax(56, fm.height() + sm.height() + 2 + 20);
        }
        return {w, h};
    }
    // The header may become narrower than its texts, since paintEvent() elides them.
    QSize minimumSizeHint() const override { return {96, sizeHint().height()}; }

protected:
    // paintEvent() asks underMouse() for the hover wash, so entering and leaving must each cause a
    // repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = palette().color(QPalette::WindowText);
        if (underMouse()) {
            QColor wash = fg;
            wash.setAlphaF(0.08);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(path, wash);
        }
        if (hasFocus())
            paintFocusRing(p, QRectF(rect()), 8);
        const int s = 24;
        if (!m_leadingIcon.isEmpty())
            materialIcon(m_leadingIcon, fg).paint(&p, QRect(12, (height() - s) / 2, s, s));
        const QFont f = titleFont();
        const QFontMetrics fm(f);
        // On the right, 44 pixels hold the arrow (24), its margin (12) and a gap of 8. On the
        // left, text starts at 12, or at 48 behind an icon.
        const QRect textRect = rect().adjusted(12 + leadWidth(), 0, -44, 0);
        p.setFont(f);
        p.setPen(fg);
        if (m_subtitle.isEmpty()) {
            p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, fm.elidedText(text(), Qt::ElideRight, textRect.width()));
        } else {
            const QFont sf = subtitleFont();
            const QFontMetrics sm(sf);
            // The two lines are centred as one block: heights 19 and 16 make 37 with the gap, so
            // in a header 57 high the title starts at 10.
            const int total = fm.height() + 2 + sm.height();
            const int top = (height() - total) / 2;
            p.drawText(QRect(textRect.left(), top, textRect.width(), fm.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       fm.elidedText(text(), Qt::ElideRight, textRect.width()));
            QColor muted = fg;
            muted.setAlphaF(0.7);
            p.setFont(sf);
            p.setPen(muted);
            p.drawText(QRect(textRect.left(), top + fm.height() + 2, textRect.width(), sm.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, sm.elidedText(m_subtitle, Qt::ElideRight, textRect.width()));
        }
        // The arrow is the button's own icon, which syncHeader() swaps on each change of state.
        icon().paint(&p, QRect(width() - 12 - s, (height() - s) / 2, s, s));
    }

private:
    int leadWidth() const { return m_leadingIcon.isEmpty() ? 0 : 24 + 12; }
    QFont titleFont() const
    {
        QFont f = font();
        f.setPixelSize(16);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    QFont subtitleFont() const
    {
        QFont f = font();
        f.setPixelSize(13);
        return f;
    }

    QString m_subtitle;
    QString m_leadingIcon;
};

} // namespace

AdvancedSection::AdvancedSection(AdvancedSectionSpec spec, QWidget *parent) : QWidget(parent), m_spec(std::move(spec))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new QFrame(this);
    markCard(card);
    outer->addWidget(card);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(0);
    m_header = new SectionHeaderButton(m_spec.subtitle, m_spec.leadingIcon, card);
    m_header->setObjectName(QStringLiteral("AdvancedSectionHeader"));
    m_header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_header->setFocusPolicy(Qt::StrongFocus);
    m_header->setCheckable(true);
    m_header->setAccessibleName(m_spec.title);
    if (!m_spec.subtitle.isEmpty())
        m_header->setAccessibleDescription(m_spec.subtitle);
    column->addWidget(m_header);
    m_body = new QWidget(card);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(12, 0, 12, 12);
    m_bodyLayout->setSpacing(8);
    column->addWidget(m_body);
    // A checkable button has already toggled itself when clicked() arrives, so the new state is
    // derived from m_expanded and not from the check mark.
    connect(m_header, &QAbstractButton::clicked, this, [this] { setExpanded(!m_expanded); });
    setFocusProxy(m_header);
    m_body->hide();
    // An initially open section emits expandedChanged() here, before an owner can have connected
    // to it.
    if (m_spec.initiallyExpanded)
        setExpanded(true);
    else
        syncHeader();
}

void AdvancedSection::setExpanded(bool expanded)
{
    // Nothing is rebuilt or emitted when the state is unchanged, but the header is renewed in case
    // its check mark has drifted from m_expanded.
    if (expanded == m_expanded) {
        syncHeader();
        return;
    }
    m_expanded = expanded;
    if (expanded) {
        // Without a callback the section opens with an empty body.
        m_children = m_spec.buildChildren ? m_spec.buildChildren() : QList<QWidget *>{};
        for (QWidget *w : std::as_const(m_children)) {
            m_bodyLayout->addSpacing(4);
            m_bodyLayout->addWidget(w);
        }
        m_body->show();
    } else {
        m_body->hide();
        // The list is emptied first, so children() no longer hands out controls that are about to
        // go.
        const QList<QWidget *> old = std::exchange(m_children, {});
        while (QLayoutItem *item = m_bodyLayout->takeAt(0))
            delete item; // spacers; widgets are deleted below
        // Deletion waits for the event loop, so a control whose own signal closed the section
        // outlives that signal's delivery.
        for (QWidget *w : old)
            w->deleteLater();
        for (QWidget *w : old)
            w->hide();
    }
    syncHeader();
    // Emitted last, when children() and the header already match the new state.
    emit expandedChanged(expanded);
}

void AdvancedSection::syncHeader()
{
    m_header->setText(m_spec.title);
    m_header->setChecked(m_expanded);
    m_header->setIcon(materialIcon(m_expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                   palette().color(QPalette::WindowText)));
}

} // namespace ondrel
