#pragma once
// The hidden log screen's lines as a list model: every line the screen collected, shown
// newest first, narrowed by a case-insensitive filter. Lines are only ever appended or
// all cleared; the log buffer itself is never touched.
#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QVector>

namespace ondrel {

/// How a log line is coloured: from the level word (the second blank-separated word);
/// lines that start with two blanks are stack-trace lines.
enum class LogLineKind { Normal, Error, Warning, Muted };
LogLineKind logLineKind(const QString &line);

struct LogLineColors {
    QColor normal;
    QColor error;
    QColor warning = QColor(0xE0, 0x86, 0x00);
    QColor muted;
    QColor of(LogLineKind kind) const;
};

class LogLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogLineModel(LogLineColors colors, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void setLines(const QStringList &lines);
    void append(const QString &line);
    void clear();
    void setFilter(const QString &filter);

    const QString &filter() const { return m_filter; }
    int totalCount() const { return int(m_lines.size()); }
    int visibleCount() const { return int(m_visible.size()); }
    /// The visible line in row `row` (row 0 is the newest).
    QString lineAt(int row) const;
    /// The length of the longest line collected so far (for the list's width).
    int longestLine() const { return m_longest; }
    const QFont &font() const { return m_font; }

signals:
    void countsChanged();

private:
    bool matches(const QString &line) const;
    void rebuildVisible();

    LogLineColors m_colors;
    QFont m_font;
    QStringList m_lines;      // oldest first
    QVector<int> m_visible;   // indices into m_lines, oldest first
    QString m_filter;         // lower case
    int m_longest = 0;
};

} // namespace ondrel
