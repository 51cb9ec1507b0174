#include "ondrel_core/components/skeleton.h"

#include "ondrel_core/theme/app_theme.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace ondrel {

class SkeletonOverlay : public QWidget {
public:
    explicit SkeletonOverlay(Skeletonizer *owner) : QWidget(owner), m_owner(owner)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        // Not a Tab stop: a placeholder is nothing to choose and has no focus look.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // No fill: the content is hidden while loading, so the bones lie on whatever
        // is behind the placeholder (the page, or the card it sits on).
        paintBones(p, m_owner->bones(), m_owner->config(), m_owner->progress(), QColor());
    }
    // Input is blocked while loading: the overlay swallows mouse events.
    void mousePressEvent(QMouseEvent *) override {}
    void mouseReleaseEvent(QMouseEvent *) override {}
    void mouseDoubleClickEvent(QMouseEvent *) override {}
    void keyPressEvent(QKeyEvent *) override {}

private:
    Skeletonizer *m_owner;
};

namespace {

/// A skeleton as assistive technology meets it. Loading, it holds nothing (the content's
/// texts are stand-ins: a sample device, "0000 W", a body of filler words) and is a busy
/// indicator when it has a name, else not shown; loaded, it is the plain container of its
/// content, without the name of the loading.
class SkeletonAccessible : public QAccessibleWidget {
public:
    explicit SkeletonAccessible(Skeletonizer *skeleton)
        : QAccessibleWidget(skeleton, QAccessible::Client)
    {}

    QAccessible::Role role() const override
    {
        return placeholder() && named() ? QAccessible::ProgressBar : QAccessible::Client;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (placeholder()) {
            s.busy = true;
            s.focusable = false;
            s.focused = false;
            if (!named())
                s.invisible = true;
        }
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        // "Reading…" around "Couldn't read live power" would tell of a loading that ended.
        if (t == QAccessible::Name && !placeholder())
            return QString();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return placeholder() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface *child(int index) const override
    {
        return placeholder() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return placeholder() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return placeholder() ? nullptr : QAccessibleWidget::childAt(x, y);
    }
    QAccessibleInterface *focusChild() const override
    {
        return placeholder() ? nullptr : QAccessibleWidget::focusChild();
    }

private:
    // The skeleton may be gone while assistive technology still holds this object.
    bool placeholder() const
    {
        auto *skeleton = static_cast<Skeletonizer *>(object());
        return skeleton && skeleton->isLoading();
    }
    bool named() const { return widget() && !widget()->accessibleName().trimmed().isEmpty(); }
};

QAccessibleInterface *skeletonAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ondrel::Skeletonizer") && object && object->isWidgetType())
        if (auto *skeleton = qobject_cast<Skeletonizer *>(object))
            return new SkeletonAccessible(skeleton);
    return nullptr;
}

} // namespace

Skeletonizer::Skeletonizer(QWidget *content, QWidget *parent)
    : QWidget(parent), m_content(content), m_overlay(new SkeletonOverlay(this))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(skeletonAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setProperty("ondrelSkeletonizer", true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    m_overlay->hide();
    m_tick.setInterval(33);
    connect(&m_tick, &QTimer::timeout, m_overlay, qOverload<>(&QWidget::update));
}

void Skeletonizer::setConfig(const SkeletonConfig &config)
{
    m_config = config;
    m_overlay->update();
}

SkeletonConfig Skeletonizer::config() const
{
    return m_config.value_or(skeletonizerConfigFor(currentTheme().colorScheme));
}

void Skeletonizer::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    if (loading) {
        m_elapsed.start();
        m_overlay->setGeometry(rect());
        m_overlay->show();
        m_overlay->raise();
        m_tick.start();
        // The content keeps its place (the bones are read from it) but draws nothing.
        if (!m_content->graphicsEffect()) {
            auto *hidden = new QGraphicsOpacityEffect(m_content);
            hidden->setOpacity(0.0);
            m_content->setGraphicsEffect(hidden);
            m_hidden = hidden;
        }
    } else {
        m_tick.stop();
        m_overlay->hide();
        if (m_hidden && m_content->graphicsEffect() == m_hidden)
            m_content->setGraphicsEffect(nullptr); // deletes it
    }
    // Assistive technology hears that the placeholder came or went, and with it the content.
    QAccessible::State busy;
    busy.busy = true;
    busy.invisible = true;
    QAccessibleStateChangeEvent changed(this, busy);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent reordered(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
    if (!accessibleName().isEmpty()) {
        // The name comes with the loading and goes with it.
        QAccessibleEvent renamed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
    }
    // Controls that look different inside an active skeleton (e.g. vendor logos) redraw.
    const auto children = m_content->findChildren<QWidget *>();
    for (QWidget *w : children)
        w->update();
}

bool Skeletonizer::isActiveFor(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *s = qobject_cast<const Skeletonizer *>(w))
            return s->isLoading();
    }
    return false;
}

double Skeletonizer::progress() const
{
    const SkeletonConfig cfg = config();
    if (!m_elapsed.isValid() || cfg.periodMs <= 0)
        return 0.0;
    return double(m_elapsed.elapsed() % cfg.periodMs) / cfg.periodMs;
}

void Skeletonizer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
}

QList<Skeletonizer::Bone> Skeletonizer::bones() const
{
    QList<Bone> out;
    QList<QWidget *> widgets = m_content->findChildren<QWidget *>();
    widgets.prepend(m_content);
    for (QWidget *w : std::as_const(widgets)) {
        if ((w != m_content && !w->isVisibleTo(m_content)) || w->width() <= 0 || w->height() <= 0)
            continue;
        const QRectF r(w->mapTo(this, QPoint(0, 0)), w->size());
        const QVariant card = w->property("card");
        if (card.isValid() && !card.toString().isEmpty() && card.toString() != QLatin1String("false")) {
            out.append({r, 12.0, true});
            continue;
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (!label->pixmap().isNull() || label->text().isEmpty()) {
                if (!label->pixmap().isNull())
                    out.append({r, 8.0, false});
                continue;
            }
            const QFontMetricsF fm(label->font());
            const qreal line = fm.height();
            const QRectF cr = QRectF(label->contentsRect()).translated(r.topLeft());
            const int lines = label->wordWrap() ? qMax(1, int(cr.height() / fm.lineSpacing())) : 1;
            qreal textWidth = cr.width();
            if (lines == 1) {
                textWidth = qMin(cr.width(), fm.horizontalAdvance(label->text()) + 1.0);
            }
            qreal left = cr.left();
            if (lines == 1 && (label->alignment() & Qt::AlignRight))
                left = cr.right() - textWidth;
            else if (lines == 1 && (label->alignment() & Qt::AlignHCenter))
                left = cr.center().x() - textWidth / 2;
            const qreal top = cr.top() + (cr.height() - lines * fm.lineSpacing()) / 2.0;
            for (int i = 0; i < lines; ++i) {
                const qreal barHeight = line * 0.8;
                const qreal y = top + i * fm.lineSpacing() + (line - barHeight) / 2.0;
                out.append({QRectF(left, y, textWidth, barHeight), barHeight / 2.0, false});
            }
            continue;
        }
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) ||
            qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractSpinBox *>(w) ||
            w->property("skeletonBone").toBool()) {
            out.append({r, qMin<qreal>(20.0, r.height() / 2.0), false});
        }
    }
    return out;
}

void paintBones(QPainter &p, const QList<Skeletonizer::Bone> &bones, const SkeletonConfig &cfg,
                double progress, const QColor &background)
{
    if (background.isValid())
        p.fillRect(p.viewport(), background);
    for (const auto &bone : bones) {
        if (!bone.container)
            continue;
        QPainterPath path;
        path.addRoundedRect(bone.rect, bone.radius, bone.radius);
        QColor c = cfg.baseColor;
        c.setAlphaF(0.45f);
        p.fillPath(path, c);
    }
    for (const auto &bone : bones) {
        if (bone.container)
            continue;
        QPainterPath path;
        path.addRoundedRect(bone.rect, bone.radius, bone.radius);
        p.fillPath(path, cfg.shimmerGradient(bone.rect, progress));
    }
}

} // namespace ondrel
