// Tables and task steps of the documentation view.
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ondrel {

QWidget *DitaRenderContext::tableCell(const DitaCell &cell)
{
    QWidget *w = column(cell, QMargins(8, 8, 8, 8), true);
    w->setProperty("ditaKind", QStringLiteral("Cell"));
    return w;
}

// Builds the cell widgets row by row, header first, and hands them to the grid widget. The result
// is null when there is neither a header nor a row, so callers must check it; a header alone still
// gives a table.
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
        // Puts back the earlier value, not false, before the body rows are built, so a table
        // nested in a header cell leaves the outer header's setting as it was.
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

void DitaRenderContext::emitSteps(DitaColumnBuild &c, const DitaSteps &s)
{
    c.pending += 6;
    int number = 0;
    for (const DitaStep &step : s.steps) {
        if (step.isSection) {
            addRun(c, step.cmd, DitaTextStyle::TitleSmall, m_colors.text, 8, 2, "StepSection");
            continue;
        }
        // Section titles neither take a number nor restart the count: step, section, step shows 1
        // and 2. The "this->" is needed because the loop variable hides the method.
        addWidget(c, this->step(step, ++number), 4, 4, "Step");
    }
    c.pending += 6;
}

QWidget *DitaRenderContext::step(const DitaStep &step, int number)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto *bl = new QVBoxLayout;
    bl->setContentsMargins(0, 2, 12, 0);
    bl->setSpacing(0);
    bl->addWidget(new DitaStepBadge(number));
    // Takes up the height below the badge, which so stays at the top when the content is taller.
    bl->addStretch(1);
    h->addLayout(bl);

    DitaColumnBuild content;
    addRun(content, step.cmd, DitaTextStyle::BodyMedium, m_colors.text, 0, 0, "StepCommand");
    if (step.info)
        emitBlocks(content, *step.info);
    if (step.result) {
        QColor bg = m_colors.primary;
        // Alpha counts to 255, so the fill is about 5% primary and the border about 39%.
        bg.setAlpha(12);
        QColor border = m_colors.primary;
        border.setAlpha(100);
        auto *box = new DitaBox({bg, 3, border, 0, 6}, QMargins(10, 4, 10, 4));
        box->setObjectName(QStringLiteral("DitaStepResult"));
        box->layout()->addWidget(column(*step.result));
        addWidget(content, box, 6, 0, "StepResult");
    }
    // The stretch of 1 gives the content all the width the badge column leaves.
    h->addWidget(finish(content, {}, false), 1);
    return row;
}

} // namespace ondrel
