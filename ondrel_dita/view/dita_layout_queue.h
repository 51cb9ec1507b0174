#pragma once
// Text laid out after the fact. A view's texts answer their layouts with estimated heights
// and queue here when they get a new width; the queue lays out first the texts on screen
// (a turn of the event loop of their own), then the others, nearest to the screen first, in
// slices of a few milliseconds each, so that showing or resizing a long topic never holds
// the window up for the whole text. A text whose height was off asks its layout again (one
// pass for all the texts of a slice).
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace ondrel {

class DitaTextWidget;

class DitaLayoutQueue : public QObject {
    Q_OBJECT
public:
    /// The time one slice may take.
    static constexpr int kSliceMs = 8;

    explicit DitaLayoutQueue(QObject *parent = nullptr);
    ~DitaLayoutQueue() override;

    /// Queues a text (once) for a layout at its width.
    void add(DitaTextWidget *text);
    /// Whether texts wait for their layout.
    bool isEmpty() const { return m_waiting.isEmpty(); }
    int size() const { return int(m_waiting.size()); }
    /// Lays out every text waiting, now.
    void flush();

signals:
    /// Every queued text has been laid out.
    void drained();

private:
    void runSlice();
    /// Hands the heights of the texts laid out off screen to their layouts.
    void askLayouts();

    QList<QPointer<DitaTextWidget>> m_waiting;
    QList<QPointer<DitaTextWidget>> m_laidOutQuietly;
    bool m_sorted = false; // m_waiting is in order of distance from the screen
    QTimer m_timer;
};

} // namespace ondrel
