/*
 * Builds a title row and swaps its trailing control; the constructor goes through setTrailing too,
 * so both paths share one replacement routine.
 */
#include "ondrel_setup_app/components/section_header.h"

#include "ondrel_core/theme/app_theme.h"

#include <QHBoxLayout>

namespace ondrel {

SectionHeader::SectionHeader(const QString &title, QWidget *trailing, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 16, 0, 8);
    row->setSpacing(8);
    m_title = new QLabel(title, this);
    setTextRole(m_title, TextRole::Title);
    setEmphasised(m_title);
    m_title->setWordWrap(true); // a long title takes a second line rather than widening the page
    row->addWidget(m_title, 1);
    setTrailing(trailing);
}

void SectionHeader::setTrailing(QWidget *trailing)
{
    // Passing the current control again stops here; otherwise it would be scheduled for deletion
    // and then added back.
    if (m_trailing == trailing)
        return;
    if (m_trailing) {
        m_trailing->hide();
        layout()->removeWidget(m_trailing);
        // Deletion waits for the event loop, hence the hide() above.
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    if (trailing)
        static_cast<QHBoxLayout *>(layout())->addWidget(trailing, 0, Qt::AlignVCenter);
}

} // namespace ondrel
