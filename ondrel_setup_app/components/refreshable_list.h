#pragma once
// The scrolling page list with pull-to-refresh, and timed toasts.
//
//   auto *list = new RefreshableList(this);
//   list->column()->addWidget(header);
//   list->setOnRefresh([this] { rescan(); });      // pull down 80 px, or F5
//   showTimedToast(this, ToastKind::info, text, 6s);
#include "ondrel_core/components/toast.h"

#include <QScrollArea>
#include <chrono>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace ondrel {

/// A vertical scrolling list. Dragging the content down by 80 px or more while it is
/// scrolled to the top (mouse or touch), or pressing F5, runs the refresh action; the
/// refresh indicator closes at once.
class RefreshableList : public QScrollArea {
    Q_OBJECT
public:
    explicit RefreshableList(QWidget *parent = nullptr);
    QVBoxLayout *column() const { return m_column; }
    QWidget *content() const { return m_content; }
    void setOnRefresh(std::function<void()> onRefresh) { m_onRefresh = std::move(onRefresh); }
    /// What a completed pull does.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *m_content;
    QVBoxLayout *m_column;
    std::function<void()> m_onRefresh;
    std::optional<QPointF> m_pressAt;
};

/// A toast with its own duration (through the window's toast host).
void showTimedToast(const QWidget *context, ToastKind kind, const QString &text, std::chrono::milliseconds duration,
                    ToastPlacement placement = ToastPlacement::BottomCentre);

} // namespace ondrel
