#include "ondrel_dita/view/dita_layout_queue.h"

#include "ondrel_dita/view/dita_text_widget.h"

#include <algorithm>

namespace ondrel {

DitaLayoutQueue::DitaLayoutQueue(QObject *parent) : QObject(parent)
{
    // A timer of the event loop, not a posted call: input and painting go between slices.
    m_timer.setInterval(0);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DitaLayoutQueue::runSlice);
}

DitaLayoutQueue::~DitaLayoutQueue()
{
    for (const QPointer<DitaTextWidget> &text : std::as_const(m_waiting))
        if (text)
            text->m_queued = false;
}

void DitaLayoutQueue::add(DitaTextWidget *text)
{
    if (!text || text->m_queued)
        return;
    text->m_queued = true;
    m_waiting.append(text);
    m_sorted = false;
    if (!m_timer.isActive())
        m_timer.start();
}

void DitaLayoutQueue::flush()
{
    m_timer.stop();
    const QList<QPointer<DitaTextWidget>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<DitaTextWidget> &text : waiting) {
        if (!text)
            continue;
        text->m_queued = false;
        text->ensureLaidOut();
    }
    askLayouts();
    if (!waiting.isEmpty())
        emit drained();
}

void DitaLayoutQueue::askLayouts()
{
    for (const QPointer<DitaTextWidget> &text : std::exchange(m_laidOutQuietly, {}))
        if (text)
            text->ensureLaidOut();
}

void DitaLayoutQueue::runSlice()
{
    // The texts on screen first, all of them: what the user sees is laid out exactly.
    QList<QPointer<DitaTextWidget>> later;
    later.reserve(m_waiting.size());
    bool onScreen = false;
    for (const QPointer<DitaTextWidget> &text : std::exchange(m_waiting, {})) {
        if (!text)
            continue;
        if (text->isVisible() && !text->visibleRegion().isEmpty()) {
            text->m_queued = false;
            text->ensureLaidOut();
            onScreen = true;
        } else {
            later.append(text);
        }
    }
    if (onScreen) {
        // That frame first; the rest from the next turn of the event loop on.
        m_sorted = false;
        later.append(m_waiting);
        m_waiting = std::move(later);
        if (!m_waiting.isEmpty())
            m_timer.start();
        else
            emit drained();
        return;
    }
    // Then the others, nearest to the part on screen first (layouts resize in no
    // particular order), as long as the slice lasts. Their heights go to the layout once,
    // when the queue is through: a layout pass per slice would cost the whole view each
    // time.
    if (auto *view = qobject_cast<QWidget *>(parent()); view && later.size() > 1 && !m_sorted) {
        const QRect seen = view->visibleRegion().boundingRect();
        struct Entry {
            int distance;
            qsizetype index;
        };
        QList<Entry> byDistance;
        byDistance.reserve(later.size());
        for (qsizetype i = 0; i < later.size(); ++i) {
            if (!later[i])
                continue;
            const int top = later[i]->mapTo(view, QPoint(0, 0)).y();
            const int bottom = top + later[i]->height();
            const int distance = seen.isEmpty() ? top : qMax(0, qMax(top - seen.bottom(), seen.top() - bottom));
            byDistance.append({distance, i});
        }
        std::sort(byDistance.begin(), byDistance.end(), [](const Entry &a, const Entry &b) {
            return a.distance != b.distance ? a.distance < b.distance : a.index < b.index;
        });
        QList<QPointer<DitaTextWidget>> sorted;
        sorted.reserve(byDistance.size());
        for (const Entry &entry : std::as_const(byDistance))
            sorted.append(later[entry.index]);
        later = std::move(sorted);
        m_sorted = true;
    }
    QElapsedTimer clock;
    clock.start();
    qsizetype done = 0;
    while (done < later.size() && clock.elapsed() < kSliceMs) {
        if (DitaTextWidget *text = later[done]) {
            text->m_queued = false;
            text->layOutQuietly();
            if (text->m_heightOff)
                m_laidOutQuietly.append(text);
        }
        ++done;
    }
    later.remove(0, done);
    // Texts queued while this slice ran come after the rest.
    later.append(m_waiting);
    m_waiting = std::move(later);
    if (!m_waiting.isEmpty()) {
        m_timer.start();
        return;
    }
    askLayouts();
    emit drained();
}

} // namespace ondrel
