// Inline rendering: one run of styled text per list of inlines.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>

namespace ondrel {

namespace {

constexpr qreal kInlineImageHeight = 18;
constexpr int kBrokenIconSize = 16;
const QString kBrokenIconName = QStringLiteral("dita-icon:broken");

QImage transparentPixel()
{
    QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Characters a cursor turns into a new document block become line breaks in a flow, so
// that one topic block stays one run.
QString withLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar &ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1)
            ch = QChar::LineSeparator;
    }
    return text;
}

} // namespace

static std::unique_ptr<QTextDocument> newDocument(DitaTextStyle style)
{
    auto doc = std::make_unique<QTextDocument>();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(ditaFont(style));
    doc->setUndoRedoEnabled(false);
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    return doc;
}

static QTextCharFormat baseFormat(DitaTextStyle style, const QColor &color, bool bold)
{
    QTextCharFormat f;
    f.setFont(ditaFont(style));
    f.setForeground(color);
    if (bold)
        f.setFontWeight(700);
    return f;
}

DitaTextWidget *DitaRenderContext::plainText(const QString &content, DitaTextStyle style, const QColor &color)
{
    auto doc = newDocument(style);
    QTextCursor cursor(doc.get());
    cursor.insertText(content, baseFormat(style, color, m_boldDefault));
    auto *w = new DitaTextWidget(std::move(doc), {});
    w->setProperty("textStyle", ditaTextStyleName(style));
    w->setProperty("textColor", color);
    return w;
}

DitaTextWidget *DitaRenderContext::text(const DitaInlines &inlines, DitaTextStyle style, const QColor &color)
{
    auto doc = newDocument(style);
    DitaTextBuild build;
    build.doc = doc.get();
    QTextCursor cursor(doc.get());
    const QTextCharFormat format = baseFormat(style, color, m_boldDefault);
    cursor.setCharFormat(format);
    cursor.setBlockCharFormat(format); // an empty run is one empty line at the style's height
    appendInlines(cursor, inlines, format, build);

    auto *w = new DitaTextWidget(std::move(doc), build.links);
    w->setProperty("textStyle", ditaTextStyleName(style));
    w->setProperty("textColor", color);
    requestImages(w, build);
    return w;
}

void DitaRenderContext::addRun(DitaColumnBuild &c, const DitaInlines &inlines, DitaTextStyle style, const QColor &color,
                               int top, int bottom, const char *kind)
{
    const QTextCharFormat format = baseFormat(style, color, m_boldDefault);
    QTextBlockFormat block;
    block.setLeftMargin(c.indent);
    QTextCursor cursor;
    if (!c.doc) {
        c.doc = newDocument(DitaTextStyle::BodyMedium);
        c.build = DitaTextBuild{};
        c.build.doc = c.doc.get();
        c.build.flow = true;
        c.flowSpaceBefore = c.pending + top;
        cursor = QTextCursor(c.doc.get());
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(format);
    } else {
        // Block margins of a document do not add up (the larger one wins); the space is
        // given whole as the top margin, bottom margins stay 0.
        cursor = QTextCursor(c.doc.get());
        cursor.movePosition(QTextCursor::End);
        block.setTopMargin(c.pending + top);
        cursor.insertBlock(block, format);
    }
    cursor.setCharFormat(format);
    const int number = cursor.blockNumber();
    c.runs.append({QString::fromLatin1(kind), ditaTextStyleName(style), color, number});
    for (DitaTextMarker &marker : c.pendingMarkers) {
        marker.block = number;
        c.markers.append(marker);
    }
    c.pendingMarkers.clear();
    appendInlines(cursor, inlines, format, c.build);
    c.pending = bottom;
}

void DitaRenderContext::closeFlow(DitaColumnBuild &c)
{
    if (!c.doc)
        return;
    auto *w = new DitaTextWidget(std::move(c.doc), c.build.links);
    w->setRuns(std::move(c.runs));
    w->setMarkers(std::move(c.markers));
    requestImages(w, c.build);
    c.items.append({w, c.flowSpaceBefore, true});
    c.doc.reset();
    c.build = DitaTextBuild{};
    c.runs.clear();
    c.markers.clear();
}

void DitaRenderContext::requestImages(DitaTextWidget *w, const DitaTextBuild &build)
{
    // Inline images arrive later; the line shows nothing where they go until then.
    QPointer<DitaTextWidget> guard(w);
    for (const auto &[name, url] : build.images) {
        const QString resource = name;
        auto apply = [guard, resource, outline = m_colors.outline](const QImage &image) {
            if (!guard)
                return;
            if (image.isNull() || image.height() <= 0) {
                const QImage icon = materialPixmap(QStringLiteral("dita_broken_image"), outline, kBrokenIconSize, 2.0).toImage();
                guard->setInlineImage(resource, icon, QSizeF(kBrokenIconSize, kBrokenIconSize));
                guard->setProperty(("inlineImage:" + resource).toUtf8().constData(), QStringLiteral("broken"));
                return;
            }
            const qreal w = kInlineImageHeight * image.width() / image.height();
            guard->setInlineImage(resource, image, QSizeF(w, kInlineImageHeight));
            guard->setProperty(("inlineImage:" + resource).toUtf8().constData(), QStringLiteral("loaded"));
        };
        if (auto cached = m_images.cached(url))
            apply(*cached);
        else
            m_images.request(url, w, apply);
    }
}

void DitaRenderContext::appendInlines(QTextCursor &cursor, const DitaInlines &inlines, const QTextCharFormat &format,
                                      DitaTextBuild &build)
{
    for (const DitaInlinePtr &in : inlines) {
        if (!in)
            continue;
        switch (in->kind()) {
        case DitaKind::Text:
            // Plain text into the document: nothing in it is read as markup.
            if (build.flow)
                cursor.insertText(withLineBreaks(in->as<DitaText>()->text), format);
            else
                cursor.insertText(in->as<DitaText>()->text, format);
            break;
        case DitaKind::Styled: {
            const auto *s = in->as<DitaStyled>();
            QTextCharFormat f = format;
            if (s->bold)
                f.setFontWeight(700);
            if (s->italic)
                f.setFontItalic(true);
            if (s->underline)
                f.setFontUnderline(true);
            if (s->code) {
                f.setFontFamilies(QStringList{QStringLiteral("monospace"), QStringLiteral("Courier"), QStringLiteral("monospace")});
                f.setFontStyleHint(QFont::TypeWriter);
                f.setFontFixedPitch(true);
                f.setBackground(m_colors.raised);
            }
            appendInlines(cursor, s->children, f, build);
            break;
        }
        case DitaKind::XRef: {
            const auto *x = in->as<DitaXRef>();
            QTextCharFormat f = format;
            f.setForeground(m_colors.primary);
            f.setFontUnderline(true);
            if (x->href) {
                m_recognizers.push_back(std::make_unique<DitaLinkRecognizer>(*x->href, m_onLinkTap));
                f.setAnchor(true);
                f.setAnchorHref(QStringLiteral("dita-link:%1").arg(build.links.size()));
                build.links.append(m_recognizers.back().get());
            }
            if (!x->children.isEmpty())
                appendInlines(cursor, x->children, f, build);
            else if (x->href)
                cursor.insertText(build.flow ? withLineBreaks(*x->href) : *x->href, f);
            break;
        }
        case DitaKind::InlineImage: {
            const auto *img = in->as<DitaInlineImage>();
            const std::optional<QString> url = DitaView::resolveImageRef(img->href, m_baseUrl);
            QTextImageFormat f;
            f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            if (!url) {
                if (!build.brokenIconAdded) {
                    build.doc->addResource(QTextDocument::ImageResource, QUrl(kBrokenIconName),
                                           materialPixmap(QStringLiteral("dita_broken_image"), m_colors.outline,
                                                          kBrokenIconSize, 2.0).toImage());
                    build.brokenIconAdded = true;
                }
                f.setName(kBrokenIconName);
                f.setWidth(kBrokenIconSize);
                f.setHeight(kBrokenIconSize);
            } else {
                const QString name = QStringLiteral("dita-img:%1").arg(build.images.size());
                build.doc->addResource(QTextDocument::ImageResource, QUrl(name), transparentPixel());
                f.setName(name);
                f.setWidth(0.01);
                f.setHeight(0.01);
                build.images.append({name, *url});
            }
            cursor.insertImage(f);
            break;
        }
        default: break;
        }
    }
}

} // namespace ondrel
