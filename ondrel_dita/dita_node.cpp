/*
 * Writes a node tree as text by walking it depth first. The overload for one block tries the block
 * kinds in turn with as<T>() and hands child lists back to the list overloads, while dumpInline()
 * does the same for inlines. Lists come out in square brackets, and a missing optional value
 * prints as null, so it stays apart from one that is present but empty. The tree is only read, and
 * node pointers are dereferenced without a null check.
 */
#include "ondrel_dita/dita_node.h"

#include <QStringList>

namespace ondrel {

QString toString(DitaNoteType type)
{
    // Indexed by the enum value, so the names must stay in the order of DitaNoteType. A new member
    // needs its name at the same position, or the lookup gives a wrong name or reads past the end.
    static const char *names[] = {"note", "info", "tip", "important", "warning", "caution", "danger"};
    return QStringLiteral("DitaNoteType.") + QLatin1String(names[int(type)]);
}

namespace {

QString quoted(const QString &s)
{
    // Backslashes are doubled first. Done last, that step would also double the backslashes added
    // for quotes and line breaks.
    QString escaped = s;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    escaped.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The missing value has no quotes, so it differs from an empty string ("") and from the text
// "null", which is printed with quotes.
QString opt(const std::optional<QString> &s) { return s ? quoted(*s) : QStringLiteral("null"); }
// Six significant digits hide rounding noise: 10 cm is 377.9527... pixels and prints as 377.953.
QString opt(const std::optional<double> &d) { return d ? QString::number(*d, 'g', 6) : QStringLiteral("null"); }

QString dumpInline(const DitaInlinePtr &node);

QString dumpBlocksOpt(const std::optional<DitaBlocks> &b) { return b ? dumpDita(*b) : QStringLiteral("null"); }

QString dumpInline(const DitaInlinePtr &node)
{
    if (auto *t = node->as<DitaText>())
        return QStringLiteral("Text(%1)").arg(quoted(t->text));
    if (auto *s = node->as<DitaStyled>()) {
        // The letters come in the fixed order b, i, u, c: bold code gives "bc", and no style at
        // all gives "-".
        QString flags;
        if (s->bold) flags += QLatin1Char('b');
        if (s->italic) flags += QLatin1Char('i');
        if (s->underline) flags += QLatin1Char('u');
        if (s->code) flags += QLatin1Char('c');
        return QStringLiteral("Styled(%1, %2)").arg(flags.isEmpty() ? QStringLiteral("-") : flags, dumpDita(s->children));
    }
    if (auto *x = node->as<DitaXRef>())
        return QStringLiteral("XRef(%1, %2)").arg(opt(x->href), dumpDita(x->children));
    if (auto *img = node->as<DitaInlineImage>())
        return QStringLiteral("InlineImage(%1)").arg(opt(img->href));
    return QStringLiteral("?");
}

// A cell is itself a list of blocks, so a row with one cell shows two pairs of brackets, as in
// [[Paragraph([Text("1")])]].
QString dumpRow(const DitaRow &row)
{
    QStringList cells;
    for (const DitaCell &c : row)
        cells << dumpDita(c);
    return QLatin1Char('[') + cells.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString dumpDita(const DitaInlines &inlines)
{
    QStringList parts;
    for (const auto &i : inlines)
        parts << dumpInline(i);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString dumpDita(const DitaBlocks &blocks)
{
    QStringList parts;
    for (const auto &b : blocks)
        parts << dumpDita(b);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString dumpDita(const DitaBlockPtr &block)
{
    const DitaBlock *b = block.get();
    if (auto *p = b->as<DitaParagraph>())
        return QStringLiteral("Paragraph(%1)").arg(dumpDita(p->inlines));
    if (auto *s = b->as<DitaSection>())
        return QStringLiteral("Section(%1, %2)").arg(s->title ? dumpDita(*s->title) : QStringLiteral("null"), dumpDita(s->blocks));
    // The level goes in before the text. With chained arg() calls the other order would let a
    // place marker such as %1 inside the title text be replaced by the level.
    if (auto *t = b->as<DitaTitle>())
        return QStringLiteral("Title(%1, %2)").arg(t->level).arg(dumpDita(t->inlines));
    if (auto *d = b->as<DitaShortDesc>())
        return QStringLiteral("ShortDesc(%1)").arg(dumpDita(d->inlines));
    if (auto *u = b->as<DitaUnknown>())
        return QStringLiteral("Unknown(%1)").arg(dumpDita(u->blocks));
    if (auto *c = b->as<DitaCodeBlock>())
        return QStringLiteral("CodeBlock(%1)").arg(quoted(c->text));
    // 13 is the length of the prefix "DitaNoteType.", so "DitaNoteType.warning" prints as warning.
    if (auto *n = b->as<DitaNote>())
        return QStringLiteral("Note(%1, %2)").arg(toString(n->type).mid(13), dumpDita(n->blocks));
    if (auto *f = b->as<DitaFigure>())
        return QStringLiteral("Figure(%1, %2, %3, %4, %5)")
            .arg(opt(f->href), opt(f->alt), f->caption ? dumpDita(*f->caption) : QStringLiteral("null"), opt(f->width), opt(f->height));
    if (auto *r = b->as<DitaFigureRow>()) {
        QStringList figs;
        // Converts the figure pointer to the base pointer that the overload for one block takes;
        // ownership is shared, and the figure isn't copied.
        for (const auto &f : r->figures)
            figs << dumpDita(DitaBlockPtr(f));
        return QStringLiteral("FigureRow([%1])").arg(figs.join(QStringLiteral(", ")));
    }
    auto items = [](const QList<DitaListItem> &list) {
        QStringList out;
        for (const auto &i : list)
            out << dumpDita(i.blocks);
        return QLatin1Char('[') + out.join(QStringLiteral(", ")) + QLatin1Char(']');
    };
    if (auto *o = b->as<DitaOrderedList>())
        return QStringLiteral("OrderedList(%1)").arg(items(o->items));
    if (auto *u = b->as<DitaUnorderedList>())
        return QStringLiteral("UnorderedList(%1)").arg(items(u->items));
    if (auto *s = b->as<DitaSteps>()) {
        QStringList steps;
        // A heading between steps prints like Step(section [Text("Then")], info=null,
        // result=null).
        for (const DitaStep &st : s->steps)
            steps << QStringLiteral("Step(%1%2, info=%3, result=%4)")
                         .arg(st.isSection ? QStringLiteral("section ") : QString(), dumpDita(st.cmd),
                              dumpBlocksOpt(st.info), dumpBlocksOpt(st.result));
        return QStringLiteral("Steps([%1])").arg(steps.join(QStringLiteral(", ")));
    }
    if (auto *t = b->as<DitaTable>()) {
        QStringList rows;
        for (const DitaRow &r : t->rows)
            rows << dumpRow(r);
        return QStringLiteral("Table(header=%1, [%2])").arg(t->header ? dumpRow(*t->header) : QStringLiteral("null"), rows.join(QStringLiteral(", ")));
    }
    // Reached when no branch above matches. A block kind added to DitaKind needs its own branch
    // here, or its content disappears from the dump behind this mark.
    return QStringLiteral("?");
}

} // namespace ondrel
