#pragma once
// The test's side of ondrel_screen_reader (screen_reader_main.cpp): a process of its own on
// the test's X server that reads one rectangle of the screen as often as the server
// answers and counts its pixels against the app's background and a page's colour.
//
//   ScreenReader reader;
//   QVERIFY(reader.start(background, pageColour));
//   reader.read(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()));
//   QTRY_VERIFY(!reader.shots().isEmpty() && reader.shots().last().page > 0);
//   reader.rest();
//
// A program using it names the reader's program in ONDREL_SCREEN_READER (CMake:
// $<TARGET_FILE:ondrel_screen_reader>).
#include <QColor>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTest>

#include <functional>

namespace ondrel::testing {

/// One reading of the screen.
struct Shot {
    long number = 0;
    long ms = 0;
    int area = 0;
    bool covered = false;
    long background = 0;
    long page = 0;
    long white = 0;
    long other = 0;
    QString example;

    bool allBackground() const { return background > 0 && page + white + other == 0; }
    /// All of the area in the page's colour.
    bool allPage() const { return page > 0 && background + white + other == 0; }
    /// White over more than half of the area, without text.
    bool blankWhite() const { return 2 * white > background + page + white + other && other == 0; }
    QString describe() const
    {
        return QStringLiteral("%1 ms, area %2%3: %4 background, %5 page, %6 white, %7 other%8")
            .arg(ms)
            .arg(area)
            .arg(covered ? QStringLiteral(" (covered)") : QString())
            .arg(background)
            .arg(page)
            .arg(white)
            .arg(other)
            .arg(other > 0 ? QStringLiteral(" (e.g. %1)").arg(example) : QString());
    }
};

class ScreenReader : public QObject {
public:
    /// Starts the reader and tells it the two colours it counts.
    bool start(QRgb background, QRgb page)
    {
        m_process.setProgram(QString::fromUtf8(ONDREL_SCREEN_READER));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] { take(); });
        m_process.start();
        if (!m_process.waitForStarted())
            return false;
        if (!QTest::qWaitFor([this] { return m_ready; }, 60000))
            return false;
        send(QStringLiteral("colours %1 %2").arg(QColor(background).name(), QColor(page).name()));
        return m_ready;
    }
    ~ScreenReader() override
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    /// Reads `area` of the screen from now on (when it differs from the one read).
    void read(const QRect &area)
    {
        if (area == m_area)
            return;
        m_area = area;
        ++m_areasGiven;
        send(QStringLiteral("area %1 %2 %3 %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height()));
    }
    void rest()
    {
        m_area = QRect();
        send(QStringLiteral("rest"));
    }
    const QList<Shot> &shots() const { return m_shots; }
    /// The areas given so far (the reader numbers them from 1).
    int areasGiven() const { return m_areasGiven; }
    /// Reads `area` of the screen until a reading of it, not covered, is `wanted` (false after
    /// a minute, with the last reading in `last`), then rests.
    bool shows(const QRect &area, const std::function<bool(const Shot &)> &wanted, QString &last)
    {
        const qsizetype first = m_shots.size();
        read(area);
        const auto seen = [&] {
            for (qsizetype i = first; i < m_shots.size(); ++i)
                if (m_shots[i].area == m_areasGiven && !m_shots[i].covered && wanted(m_shots[i]))
                    return true;
            return false;
        };
        const bool found = QTest::qWaitFor(seen, 60000);
        last = m_shots.size() > first ? m_shots.last().describe() : QStringLiteral("nothing read of the screen");
        rest();
        return found;
    }

private:
    void send(const QString &line) { m_process.write((line + QLatin1Char('\n')).toLatin1()); }
    void take()
    {
        while (m_process.canReadLine()) {
            const QList<QByteArray> f = m_process.readLine().trimmed().split(' ');
            if (f.value(0) == "ready") {
                m_ready = true;
            } else if (f.value(0) == "shot" && f.size() == 10) {
                m_shots.append({f[1].toLong(), f[2].toLong(), f[3].toInt(), f[4] == "1", f[5].toLong(), f[6].toLong(),
                                f[7].toLong(), f[8].toLong(), QString::fromLatin1(f[9])});
            }
        }
    }

    QProcess m_process;
    bool m_ready = false;
    QRect m_area;
    int m_areasGiven = 0;
    QList<Shot> m_shots;
};

} // namespace ondrel::testing
