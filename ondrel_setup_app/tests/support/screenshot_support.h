#pragma once
// Shared by the small programs that render look review pictures offscreen
// (docs/screenshots/*.png): letting the event loop run, the common start of main(), and
// writing one picture per widget state and window size.
//
//   ScreenshotApp shots(app, argc, argv, darkTheme());   // folder from argv[1], logger, texts, theme
//   for (const QSize size : screenshotSizes()) { ... saveShot(w.grab(), shotPath(shots.out, "wizard-x", size)); }
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/i18n/locale_settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>
#include <array>

namespace ondrel::testing {

/// Lets the event loop run for `ms` milliseconds (timers, replies, layout passes).
inline void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

/// The window dimmed, with `dialog` over its middle as the window system shows it.
inline QPixmap dialogOver(QWidget &window, QWidget *dialog)
{
    QPixmap shot = window.grab();
    QPainter p(&shot);
    p.fillRect(shot.rect(), QColor(0, 0, 0, 140));
    const QPixmap d = dialog->grab();
    const QSizeF dsize = d.deviceIndependentSize();
    p.drawPixmap(QPointF((shot.deviceIndependentSize().width() - dsize.width()) / 2,
                         (shot.deviceIndependentSize().height() - dsize.height()) / 2),
                 d);
    p.end();
    return shot;
}

/// Lets the event loop run until `done()` holds or `ms` milliseconds have passed; says
/// whether it holds.
template <typename Pred>
bool settleUntil(Pred done, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

/// The window sizes every screen is shown at: wide (desktop) and narrow (phone-like).
inline constexpr std::array<QSize, 2> screenshotSizes() { return {QSize(1280, 800), QSize(600, 800)}; }

/// The folder named by the first argument (docs/screenshots without one), created if missing.
inline QString screenshotFolder(int argc, char *argv[])
{
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    return out;
}

/// `out/STEM-WxH.png`.
inline QString shotPath(const QString &out, const QString &stem, QSize size)
{
    return QStringLiteral("%1/%2-%3x%4.png").arg(out, stem).arg(size.width()).arg(size.height());
}

/// Writes `shot` to `file`; warns when it could not be written.
inline bool saveShot(const QPixmap &shot, const QString &file)
{
    if (shot.save(file))
        return true;
    qWarning("Could not write %s", qPrintable(file));
    return false;
}

/// Grabs `widget` as it stands and writes it to `out/STEM-WxH.png` (its own size).
inline bool shootWidget(QWidget &widget, const QString &out, const QString &stem)
{
    return saveShot(widget.grab(), shotPath(out, stem, widget.size()));
}

/// The common start of a renderer: output folder from the arguments, a quiet logger, the
/// text tables and the given theme. Lives as long as main().
struct ScreenshotApp {
    const QString out;
    TranslationProvider translations;

    ScreenshotApp(QApplication &app, int argc, char *argv[], const AppTheme &theme)
        : out(prepare(argc, argv))
    {
        applyTheme(app, theme);
    }

private:
    static QString prepare(int argc, char *argv[])
    {
        const QString out = screenshotFolder(argc, argv);
        AppLogger::init(nullptr, nullptr);
        return out;
    }
};

} // namespace ondrel::testing
