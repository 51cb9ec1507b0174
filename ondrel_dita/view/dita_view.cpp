/*
 * Turns a list of topic blocks into one column of child widgets and owns the recognizers that
 * links in it tap. A build deletes the old widgets, then the old recognizers, and has a
 * DitaRenderContext fill the recognizer list while it makes the new column. Text widgets keep raw
 * pointers to those recognizers, so the same order holds in rebuild and in the destructor. Texts
 * get their layout through the view's queue, and a tap hands the href to the view's handler.
 */
#include "ondrel_dita/view/dita_view.h"

#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/errors.h"
#include "ondrel_dita/dita_parser.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_layout_queue.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QUrl>
#include <QVBoxLayout>

// Kept outside the namespace because Q_INIT_RESOURCE declares a global function and does not work
// inside one.
static void initDitaIcons() { Q_INIT_RESOURCE(dita_icons); }

namespace ondrel {

namespace {
int g_liveRecognizers = 0;
}

DitaLinkRecognizer::DitaLinkRecognizer(QString href, DitaLinkHandler handler)
    : m_href(std::move(href)), m_handler(std::move(handler))
{
    ++g_liveRecognizers;
}

DitaLinkRecognizer::~DitaLinkRecognizer() { --g_liveRecognizers; }

int DitaLinkRecognizer::liveCount() { return g_liveRecognizers; }

void DitaLinkRecognizer::tap() const
{
    if (!m_handler)
        return;
    // Copies: the handler may rebuild or delete the view that owns this recognizer.
    const DitaLinkHandler handler = m_handler;
    const QString href = m_href;
    try {
        handler(href);
    } catch (const std::exception &e) {
        AppLogger::warn(QStringLiteral("Doc link handler failed for ") + href + QStringLiteral(": ") + describeFailure(e));
    } catch (...) {
        AppLogger::warn(QStringLiteral("Doc link handler failed for ") + href);
    }
}

DitaView::DitaView(DitaBlocks blocks, DitaLinkHandler onLinkTap, QString baseUrl, QWidget *parent,
                   DitaImageLoader *images)
    : QWidget(parent), m_blocks(std::move(blocks)), m_onLinkTap(std::move(onLinkTap)), m_baseUrl(std::move(baseUrl)),
      m_ownImages(images ? nullptr : std::make_unique<DitaImageLoader>(DitaImageLoader::defaultOptions())),
      m_images(images ? images : m_ownImages.get()), m_layoutQueue(new DitaLayoutQueue(this))
{
    initDitaIcons();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setObjectName(QStringLiteral("DitaView"));
    rebuild();
}

DitaView::~DitaView()
{
    // Widgets first: they point at the recognizers.
    delete m_content;
    m_content = nullptr;
    m_recognizers.clear();
}

DitaView *DitaView::fromXml(const QString &xml, const DitaKeyStore &keyStore, DitaLinkHandler onLinkTap,
                            QString baseUrl, QWidget *parent, DitaImageLoader *images)
{
    // Parsing comes first, so a topic that throws leaves no half-made view behind.
    DitaBlocks blocks = DitaParser::parse(xml, keyStore);
    return new DitaView(std::move(blocks), std::move(onLinkTap), std::move(baseUrl), parent, images);
}

void DitaView::rebuild()
{
    if (m_content) {
        layout()->removeWidget(m_content);
        delete m_content;
        m_content = nullptr;
    }
    // Has to wait until the old text widgets are gone, as they point at these recognizers; the
    // context then fills the emptied list.
    m_recognizers.clear();
    DitaRenderContext ctx(m_onLinkTap, m_baseUrl, m_recognizers, *m_images, m_layoutQueue);
    m_content = ctx.column(m_blocks);
    m_content->setParent(this);
    m_content->setObjectName(QStringLiteral("DitaContent"));
    layout()->addWidget(m_content);
}

bool DitaView::layoutPending() const { return !m_layoutQueue->isEmpty(); }

void DitaView::finishLayout() { m_layoutQueue->flush(); }

std::optional<QString> DitaView::resolveImageRef(const std::optional<QString> &ref, const QString &baseUrl)
{
    if (!ref || ref->isEmpty())
        return std::nullopt;
    const QUrl r(*ref, QUrl::StrictMode);
    const QUrl base(baseUrl, QUrl::StrictMode);
    if (!r.isValid() || !base.isValid())
        return *ref;
    // An absolute reference skips the base and keeps its spelling, without the re-encoding below.
    if (!r.isRelative())
        return *ref;
    // The last segment of the base path is replaced: ../img/x.png against a base path of
    // /docs/a/topic.dita gives /docs/img/x.png.
    return base.resolved(r).toString(QUrl::FullyEncoded);
}

} // namespace ondrel
