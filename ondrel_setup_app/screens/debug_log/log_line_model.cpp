/*
 * Classifies log lines by level and serves them to a view newest first. Lines stay in arrival
 * order, next to a list of the indices that pass the filter, and rows are reversed only on
 * reading, so a new line costs an append instead of a shift of the indices. Every change keeps
 * both lists in step and then reports the counts.
 */
#include "ondrel_setup_app/screens/debug_log/log_line_model.h"

namespace ondrel {

// "10:15:02 WARN retry" gives Warning; a run of blanks counts as one separator. Levels must be
// upper case, and a single word or an unknown second word gives Normal. The indent is tested
// first, so an indented line is Muted whatever its second word is.
LogLineKind logLineKind(const QString &line)
{
    if (line.startsWith(QStringLiteral("  ")))
        return LogLineKind::Muted;
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return LogLineKind::Normal;
    const QString &level = words.at(1);
    if (level == QLatin1String("ERROR") || level == QLatin1String("FATAL"))
        return LogLineKind::Error;
    if (level == QLatin1String("WARN"))
        return LogLineKind::Warning;
    if (level == QLatin1String("DEBUG") || level == QLatin1String("TRACE"))
        return LogLineKind::Muted;
    return LogLineKind::Normal;
}

QColor LogLineColors::of(LogLineKind kind) const
{
    switch (kind) {
    case LogLineKind::Error:
        return error;
    case LogLineKind::Warning:
        return warning;
    case LogLineKind::Muted:
        return muted;
    case LogLineKind::Normal:
        break;
    }
    return normal;
}

LogLineModel::LogLineModel(LogLineColors colors, QObject *parent)
    : QAbstractListModel(parent), m_colors(std::move(colors)), m_font(QStringLiteral("monospace"))
{
    m_font.setStyleHint(QFont::Monospace);
    m_font.setPixelSize(11);
}

int LogLineModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_visible.size()); }

QString LogLineModel::lineAt(int row) const
{
    if (row < 0 || row >= m_visible.size())
        return {};
    return m_lines.at(m_visible.at(m_visible.size() - 1 - row));
}

QVariant LogLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_visible.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return lineAt(index.row());
    case Qt::ForegroundRole:
        return m_colors.of(logLineKind(lineAt(index.row())));
    case Qt::FontRole:
        return m_font;
    default:
        return {};
    }
}

bool LogLineModel::matches(const QString &line) const
{
    return m_filter.isEmpty() || line.toLower().contains(m_filter);
}

void LogLineModel::rebuildVisible()
{
    m_visible.clear();
    m_visible.reserve(m_lines.size());
    for (int i = 0; i < m_lines.size(); ++i)
        if (matches(m_lines.at(i)))
            m_visible.append(i);
}

void LogLineModel::setLines(const QStringList &lines)
{
    beginResetModel();
    m_lines = lines;
    m_longest = 0;
    for (const QString &l : m_lines)
        m_longest = qMax(m_longest, int(l.size()));
    rebuildVisible();
    endResetModel();
    emit countsChanged();
}

void LogLineModel::append(const QString &line)
{
    m_lines.append(line);
    // Updated before the row is inserted, so a view that asks for sizes during the insertion gets
    // the new width. Lines hidden by the filter count too.
    m_longest = qMax(m_longest, int(line.size()));
    if (matches(line)) {
        // Newest first: a new visible line becomes row 0.
        beginInsertRows({}, 0, 0);
        m_visible.append(int(m_lines.size()) - 1);
        endInsertRows();
    }
    emit countsChanged();
}

void LogLineModel::clear()
{
    beginResetModel();
    m_lines.clear();
    m_visible.clear();
    m_longest = 0;
    endResetModel();
    emit countsChanged();
}

void LogLineModel::setFilter(const QString &filter)
{
    // matches() lowers only the line, so the filter must be stored in lower case. Changing "Err"
    // to "err" therefore returns without a reset.
    const QString lower = filter.toLower();
    if (lower == m_filter)
        return;
    beginResetModel();
    m_filter = lower;
    rebuildVisible();
    endResetModel();
    emit countsChanged();
}

} // namespace ondrel
