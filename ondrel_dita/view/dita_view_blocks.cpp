// Block rendering of the documentation view.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace ondrel {

DitaRenderContext::DitaRenderContext(DitaLinkHandler onLinkTap, QString baseUrl,
                                     std::vector<std::unique_ptr<DitaLinkRecognizer>> &recognizers,
                                     DitaImageLoader &images)
    : m_onLinkTap(std::move(onLinkTap)), m_baseUrl(std::move(baseUrl)), m_recognizers(recognizers), m_images(images),
      m_colors(DitaColors::current())
{
}

QWidget *DitaRenderContext::padded(QWidget *inner, int top, int bottom, const char *kind)
{
    auto *wrap = new QWidget;
    auto *l = new QVBoxLayout(wrap);
    l->setContentsMargins(0, top, 0, bottom);
    l->setSpacing(0);
    l->addWidget(inner);
    wrap->setProperty("ditaKind", QString::fromLatin1(kind));
    return wrap;
}

DitaTextWidget *DitaRenderContext::spaced(DitaTextWidget *text, int top, int bottom, const char *kind)
{
    // Text blocks keep their vertical space inside the text widget: no wrapper widget.
    text->setSpacing(top, bottom);
    text->setProperty("ditaKind", QString::fromLatin1(kind));
    return text;
}

QWidget *DitaRenderContext::column(const DitaBlocks &blocks)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (const DitaBlockPtr &b : blocks)
        if (QWidget *w = renderBlock(b))
            l->addWidget(w);
    return col;
}

QWidget *DitaRenderContext::renderBlock(const DitaBlockPtr &block)
{
    if (!block)
        return nullptr;
    switch (block->kind()) {
    case DitaKind::Section: return padded(section(*block->as<DitaSection>()), 4, 4, "Section");
    case DitaKind::Title: {
        const auto *t = block->as<DitaTitle>();
        return spaced(title(t->level, t->inlines), 16, 8, "Title");
    }
    case DitaKind::ShortDesc:
        return spaced(text(block->as<DitaShortDesc>()->inlines, DitaTextStyle::BodyLarge, m_colors.muted), 8, 8,
                      "ShortDesc");
    case DitaKind::Paragraph:
        return spaced(text(block->as<DitaParagraph>()->inlines, DitaTextStyle::BodyMedium, m_colors.text), 4, 4,
                      "Paragraph");
    case DitaKind::Unknown: {
        const auto *u = block->as<DitaUnknown>();
        if (u->blocks.isEmpty())
            return nullptr;
        return padded(column(u->blocks), 0, 0, "Unknown");
    }
    case DitaKind::OrderedList: return padded(list(block->as<DitaOrderedList>()->items, true), 4, 4, "OrderedList");
    case DitaKind::UnorderedList:
        return padded(list(block->as<DitaUnorderedList>()->items, false), 4, 4, "UnorderedList");
    case DitaKind::Steps: return padded(steps(*block->as<DitaSteps>()), 6, 6, "Steps");
    case DitaKind::Note: return padded(note(*block->as<DitaNote>()), 6, 6, "Note");
    case DitaKind::CodeBlock: return padded(codeBlock(*block->as<DitaCodeBlock>()), 6, 6, "CodeBlock");
    case DitaKind::Table: {
        QWidget *t = table(*block->as<DitaTable>());
        return t ? padded(t, 6, 6, "Table") : nullptr;
    }
    case DitaKind::Figure: return padded(figure(*block->as<DitaFigure>()), 8, 8, "Figure");
    case DitaKind::FigureRow: return padded(figureRow(*block->as<DitaFigureRow>()), 0, 0, "FigureRow");
    default: return nullptr;
    }
}

QWidget *DitaRenderContext::section(const DitaSection &s)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (s.title)
        l->addWidget(spaced(title(3, *s.title), 16, 8, "Title"));
    for (const DitaBlockPtr &b : s.blocks)
        if (QWidget *w = renderBlock(b))
            l->addWidget(w);
    return col;
}

DitaTextWidget *DitaRenderContext::title(int level, const DitaInlines &inlines)
{
    DitaTextStyle style = DitaTextStyle::TitleSmall;
    if (level == 1)
        style = DitaTextStyle::HeadlineSmall;
    else if (level == 2)
        style = DitaTextStyle::TitleLarge;
    else if (level == 3)
        style = DitaTextStyle::TitleMedium;
    return text(inlines, style, m_colors.text);
}

QWidget *DitaRenderContext::list(const QList<DitaListItem> &items, bool ordered)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    int number = 0;
    for (const DitaListItem &item : items) {
        ++number;
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        const QString markerText = ordered ? QStringLiteral("%1.").arg(number) : QStringLiteral("•");
        DitaTextWidget *marker = plainText(markerText, DitaTextStyle::BodyMedium, m_colors.muted);
        marker->setFixedWidth(ordered ? 28 : 16);
        marker->setProperty("ditaMarker", markerText);
        h->addWidget(marker, 0, Qt::AlignTop);
        h->addWidget(column(item.blocks), 1);
        l->addWidget(padded(row, 2, 2, "ListItem"));
    }
    return col;
}

QWidget *DitaRenderContext::note(const DitaNote &n)
{
    QString icon;
    QColor accent;
    switch (n.type) {
    case DitaNoteType::note: icon = QStringLiteral("info_outlined"); accent = m_colors.primary; break;
    case DitaNoteType::info:
    case DitaNoteType::tip: icon = QStringLiteral("dita_lightbulb"); accent = m_colors.tertiary; break;
    case DitaNoteType::important: icon = QStringLiteral("dita_priority_high"); accent = m_colors.primary; break;
    case DitaNoteType::warning:
    case DitaNoteType::caution: icon = QStringLiteral("dita_warning_amber"); accent = QColor::fromRgba(kDitaWarningColor); break;
    case DitaNoteType::danger: icon = QStringLiteral("dita_danger"); accent = m_colors.error; break;
    }
    QColor bg = accent;
    bg.setAlpha(30);
    auto *box = new DitaBox({bg, 4, accent, 0, 6}, QMargins(12, 12, 12, 12));
    box->setProperty("noteType", toString(n.type));
    box->setProperty("noteIcon", icon);
    box->setProperty("accent", accent);
    auto *h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto *iconLabel = new QLabel;
    iconLabel->setObjectName(QStringLiteral("DitaNoteIcon"));
    iconLabel->setPixmap(this->icon(icon, accent, 20));
    iconLabel->setFixedSize(20, 20);
    h->addWidget(iconLabel, 0, Qt::AlignTop);
    h->addWidget(column(n.blocks), 1);
    static_cast<QVBoxLayout *>(box->layout())->addLayout(h);
    return box;
}

QPixmap DitaRenderContext::icon(const QString &name, const QColor &color, int size)
{
    const QString key = QStringLiteral("%1/%2/%3").arg(name, color.name(QColor::HexArgb)).arg(size);
    auto it = m_icons.constFind(key);
    if (it == m_icons.constEnd())
        it = m_icons.insert(key, materialPixmap(name, color, size, 2.0));
    return it.value();
}

QWidget *DitaRenderContext::codeBlock(const DitaCodeBlock &c)
{
    auto *box = new DitaBox({m_colors.raised, 0, {}, 6, 6}, QMargins(12, 12, 12, 12));
    DitaTextWidget *t = plainText(c.text, DitaTextStyle::BodyMedium, m_colors.text);
    QFont mono = t->document()->defaultFont();
    mono.setFamilies({QStringLiteral("monospace"), QStringLiteral("Courier"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::TypeWriter);
    mono.setFixedPitch(true);
    t->document()->setDefaultFont(mono);
    t->setSelectable(true);
    t->setObjectName(QStringLiteral("DitaCode"));
    box->layout()->addWidget(t);
    return box;
}

QWidget *DitaRenderContext::figure(const DitaFigure &f)
{
    auto *col = new QWidget;
    auto *l = new QVBoxLayout(col);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto *image = new DitaFigureImage(DitaView::resolveImageRef(f.href, m_baseUrl), f.alt, f.width, f.height, m_images);
    l->addWidget(image);
    if (f.caption) {
        DitaTextWidget *caption = text(*f.caption, DitaTextStyle::BodySmall, m_colors.outline);
        caption->setObjectName(QStringLiteral("DitaCaption"));
        l->addSpacing(4);
        l->addWidget(caption);
    }
    return col;
}

QWidget *DitaRenderContext::figureRow(const DitaFigureRow &r)
{
    auto *row = new QWidget;
    auto *layout = new DitaFigureRowLayout(row);
    for (const DitaFigurePtr &f : r.figures) {
        QWidget *w = padded(figure(*f), 8, 8, "Figure");
        w->setParent(row);
        layout->addFigure(w, f->width.value_or(kDitaMaxFigureWidth));
    }
    return row;
}

} // namespace ondrel
