#pragma once
// Displays the blocks of one DITA topic as native widgets in the app's look: text runs,
// lists, notes, code boxes, tables, steps and network images. The view does not scroll;
// put it (one per topic) into a scroll area.
//
//   auto *view = DitaView::fromXml(topic.xml, map.keyStore,
//                                  [url = topic.url](const QString &href) { openDocLink(href, url); },
//                                  topic.url, parent);        // XmlException when malformed
//
// Links are not followed inside the view: a click hands the link target exactly as the
// topic writes it to `onLinkTap`. Image references are resolved against `baseUrl` and
// fetched through the DitaImageLoader given (the app's ditaImageLoaderProvider, shared by
// all views), or through one of the view's own.
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/map/dita_map.h"

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ondrel {

class DitaImageLoader;
class DitaLayoutQueue;

using DitaLinkHandler = std::function<void(const QString &href)>;

/// The tap target of one link with an address, made anew by every build of the view.
class DitaLinkRecognizer {
public:
    DitaLinkRecognizer(QString href, DitaLinkHandler handler);
    ~DitaLinkRecognizer();
    DitaLinkRecognizer(const DitaLinkRecognizer &) = delete;
    DitaLinkRecognizer &operator=(const DitaLinkRecognizer &) = delete;

    /// The link target exactly as written in the topic.
    const QString &href() const { return m_href; }
    /// Hands the target to the handler; a failure of the handler is logged, not thrown.
    void tap() const;

    /// Recognizers alive in the process (for tests of the rebuild rule).
    static int liveCount();

private:
    QString m_href;
    DitaLinkHandler m_handler;
};

class DitaView : public QWidget {
    Q_OBJECT
public:
    /// `images`: the loader of this view's images (not owned); null: a loader of the view's
    /// own (default options, a cache that goes with the view).
    DitaView(DitaBlocks blocks, DitaLinkHandler onLinkTap, QString baseUrl, QWidget *parent = nullptr,
             DitaImageLoader *images = nullptr);
    ~DitaView() override;

    /// Parses a topic with DitaParser and shows it. Throws XmlException when the topic is
    /// not well formed. The caller owns the view unless `parent` is given.
    static DitaView *fromXml(const QString &xml, const DitaKeyStore &keyStore, DitaLinkHandler onLinkTap,
                             QString baseUrl, QWidget *parent = nullptr, DitaImageLoader *images = nullptr);

    const DitaBlocks &blocks() const { return m_blocks; }
    const QString &baseUrl() const { return m_baseUrl; }
    /// Builds the widgets again (after disposing the previous build's recognizers).
    void rebuild();
    /// The recognizers of the links of the latest build.
    const std::vector<std::unique_ptr<DitaLinkRecognizer>> &recognizers() const { return m_recognizers; }

    /// Whether texts of the view still wait for their layout (they are laid out in short
    /// slices after a build or a width change, those on screen first).
    bool layoutPending() const;
    /// Lays out every waiting text now.
    void finishLayout();
    DitaLayoutQueue *layoutQueue() const { return m_layoutQueue; }

    /// An image reference resolved against the topic's address: none for an absent or
    /// empty reference; the reference as written when either text is not a valid URI.
    static std::optional<QString> resolveImageRef(const std::optional<QString> &ref, const QString &baseUrl);

private:
    DitaBlocks m_blocks;
    DitaLinkHandler m_onLinkTap;
    QString m_baseUrl;
    std::unique_ptr<DitaImageLoader> m_ownImages;
    DitaImageLoader *m_images;
    QWidget *m_content = nullptr;
    DitaLayoutQueue *m_layoutQueue = nullptr;
    std::vector<std::unique_ptr<DitaLinkRecognizer>> m_recognizers;
};

} // namespace ondrel
