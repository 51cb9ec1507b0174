// Tables and task steps of the documentation view.
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ondrel {

QWidget *DitaRenderContext::tableCell(const DitaCell &cell)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(8, 8, 8, 8);
    l->setSpacing(0);
    for (const DitaBlockPtr &b : cell)
        if (QWidget *block = renderBlock(b))
            l->addWidget(block);
    l->addStretch(1);
    w->setProperty("ditaKind", QStringLiteral("Cell"));
    return w;
}

QWidget *DitaRenderContext::table(const DitaTable &t)
{
    if (!t.header && t.rows.isEmpty())
        return nullptr;
    QList<QList<QWidget *>> rows;
    if (t.header) {
        // Header cells are bold unless their content says otherwise.
        const bool saved = m_boldDefault;
        m_boldDefault = true;
        QList<QWidget *> cells;
        for (const DitaCell &c : *t.header)
            cells.append(tableCell(c));
        m_boldDefault = saved;
        rows.append(cells);
    }
    for (const DitaRow &r : t.rows) {
        QList<QWidget *> cells;
        for (const DitaCell &c : r)
            cells.append(tableCell(c));
        rows.append(cells);
    }
    return new DitaTableWidget(rows, t.header.has_value());
}

QWidget *DitaRenderContext::steps(const DitaSteps &s)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    int number = 0;
    for (const DitaStep &step : s.steps) {
        if (step.isSection) {
            l->addWidget(padded(text(step.cmd, DitaTextStyle::TitleSmall, m_colors.text), 8, 2, "StepSection"));
            continue;
        }
        ++number;
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto *bl = new QVBoxLayout;
        bl->setContentsMargins(0, 2, 12, 0);
        bl->setSpacing(0);
        bl->addWidget(new DitaStepBadge(number));
        bl->addStretch(1);
        h->addLayout(bl);

        auto *content = new QWidget;
        auto *cl = new QVBoxLayout(content);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(0);
        cl->addWidget(text(step.cmd, DitaTextStyle::BodyMedium, m_colors.text));
        if (step.info)
            for (const DitaBlockPtr &b : *step.info)
                if (QWidget *w = renderBlock(b))
                    cl->addWidget(w);
        if (step.result) {
            QColor bg = m_colors.primary;
            bg.setAlpha(12);
            QColor border = m_colors.primary;
            border.setAlpha(100);
            auto *box = new DitaBox({bg, 3, border, 0, 6}, QMargins(10, 4, 10, 4));
            box->setObjectName(QStringLiteral("DitaStepResult"));
            box->layout()->addWidget(column(*step.result));
            cl->addSpacing(6);
            cl->addWidget(box);
        }
        h->addWidget(content, 1);
        l->addWidget(padded(row, 4, 4, "Step"));
    }
    return col;
}

} // namespace ondrel
