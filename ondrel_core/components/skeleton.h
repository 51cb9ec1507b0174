#pragma once
// Draws the real controls of a page as shimmering placeholders while its data loads.
//
//   auto *skel = new Skeletonizer(content, parent);   // takes `content` as its child
//   skel->setLoading(true);    // placeholders over content; input blocked
//   skel->setLoading(false);   // the real content at once, no cross-fade
//
// Text labels become rounded bars (one per line, radius half the line height, full width
// for every line: multi-line text is justified), buttons, fields, pictures and cards
// become rounded boxes; all are painted with the shimmer of the current theme.
//
// While loading, assistive technology meets nothing of the content (its texts are stand-ins
// that only give the bones their shapes): the placeholder is one busy indicator named by
// the skeleton's accessible name, or, without a name, nothing at all. The name says what
// loads and is read only while it loads: loaded (and before its first loading), the
// skeleton is a container without a name, and its content is read in its place.
//
//   skel->setAccessibleName(texts().periphery.livePowerLoading());   // "Reading…"
#include "ondrel_core/theme/skeleton_config.h"

#include <QElapsedTimer>
#include <QGraphicsEffect>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace ondrel {

class SkeletonOverlay;

class Skeletonizer : public QWidget {
    Q_OBJECT
public:
    explicit Skeletonizer(QWidget *content, QWidget *parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    QWidget *content() const { return m_content; }
    /// Overrides the configuration of the current theme.
    void setConfig(const SkeletonConfig &config);
    SkeletonConfig config() const;

    /// True when `widget` lies inside a Skeletonizer that is loading.
    static bool isActiveFor(const QWidget *widget);

    /// Placeholder boxes in content coordinates, with their corner radius (for tests and
    /// painting).
    struct Bone {
        QRectF rect;
        qreal radius;
        bool container;
    };
    QList<Bone> bones() const;

    /// The shimmer phase (0 to 1) now.
    double progress() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_content;
    /// The effect that hides the content while loading (none when it had one of its own).
    QPointer<QGraphicsEffect> m_hidden;
    SkeletonOverlay *m_overlay;
    bool m_loading = false;
    std::optional<SkeletonConfig> m_config;
    QElapsedTimer m_elapsed;
    QTimer m_tick;
    friend class SkeletonOverlay;
};

/// Paints bones with the shimmer of `config` at `progress`.
void paintBones(QPainter &painter, const QList<Skeletonizer::Bone> &bones,
                const SkeletonConfig &config, double progress, const QColor &background);

} // namespace ondrel
