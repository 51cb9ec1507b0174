/*
 * Checks the theme layer as a Qt Test program: the width limits, the widget that swaps its child
 * at such a limit, the two colour schemes, the skeleton colours and the built-in icons. The runner
 * calls each private slot in turn, and calls breakpoints once for every row that its data slot
 * adds. The class has no fields, so no test leaves anything in it for the next.
 */
#include "ondrel_core/components/responsive.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/theme/breakpoints.h"
#include "ondrel_core/theme/skeleton_config.h"

#include <QApplication>
#include <QTest>

using namespace ondrel;

class TstTheme : public QObject {
    Q_OBJECT
private slots:
    void breakpoints_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("wide");
        // The rows sit on both sides of each limit: 699 is the last mobile width, 700 is neither
        // mobile nor wide, and 1000 is the first wide one.
        QTest::newRow("699") << 699 << true << false;
        QTest::newRow("700") << 700 << false << false;
        QTest::newRow("999") << 999 << false << false;
        QTest::newRow("1000") << 1000 << false << true;
    }
    void breakpoints()
    {
        QFETCH(int, width);
        QFETCH(bool, mobile);
        QFETCH(bool, wide);
        QWidget window;
        // Only the window is resized. The child has no layout and keeps its own size, so the
        // answers must come from the window that holds it.
        auto *child = new QWidget(&window);
        window.resize(width, 400);
        QCOMPARE(ResponsiveExt::mobile(child), mobile);
        QCOMPARE(ResponsiveExt::desktop(child), !mobile);
        QCOMPARE(ResponsiveExt::wide(child), wide);
    }

    void responsiveSwitchesWithTheWindow()
    {
        QWidget window;
        auto *narrow = new QWidget;
        auto *broad = new QWidget;
        auto *r = new Responsive(narrow, broad, &window);
        window.resize(699, 300);
        window.show();
        QCOMPARE(r->currentChild(), narrow);
        window.resize(700, 300);
        // Runs the events the resize has posted, so that the swap is done before the check.
        QCoreApplication::processEvents();
        QCOMPARE(r->currentChild(), broad);
        window.resize(650, 300);
        QCoreApplication::processEvents();
        QCOMPARE(r->currentChild(), narrow);
    }

    void schemesComeFromTheirSeeds()
    {
        const ColorScheme &dark = darkColorScheme();
        const ColorScheme &light = lightColorScheme();
        QVERIFY(dark.dark);
        QVERIFY(!light.dark);
        // Brand secondaries replace the derived ones.
        QCOMPARE(dark.secondary, QColor::fromRgba(0xFF99CC00));
        QCOMPARE(dark.secondaryContainer, QColor::fromRgba(0xFF3E4A0E));
        QCOMPARE(light.secondaryContainer, QColor::fromRgba(0xFFD8E8A0));
        // Tonal derivation: dark surfaces are dark, light ones light; primary is a blue.
        QVERIFY(dark.surface.lightness() < 40);
        QVERIFY(light.surface.lightness() > 230);
        // Hue is in degrees and is -1 for a grey, so a primary without colour fails here too.
        QVERIFY(dark.primary.hue() > 180 && dark.primary.hue() < 220);
        QCOMPARE(darkTheme().appBarBackground, QColor::fromRgba(0xFF006699));
        QCOMPARE(lightTheme().appBarForeground, QColor(Qt::white));
    }

    void skeletonColoursAreCompositedOverTheContainer()
    {
        const ColorScheme &dark = darkColorScheme();
        const SkeletonConfig cfg = skeletonizerConfigFor(dark);
        QCOMPARE(cfg.baseColor, compositeOver(dark.onSurface, 0.12, dark.surfaceContainerHigh));
        QCOMPARE(cfg.highlightColor, compositeOver(dark.onSurface, 0.26, dark.surfaceContainerHigh));
        const SkeletonConfig lightCfg = skeletonizerConfigFor(lightColorScheme());
        QCOMPARE(lightCfg.highlightColor,
                 compositeOver(lightColorScheme().onSurface, 0.02, lightColorScheme().surfaceContainerHigh));
        // A failed check leaves the slot at once, so the size is tested before an element is read.
        QCOMPARE(cfg.stops.size(), 3);
        QCOMPARE(cfg.stops[1].first, 0.3);
        QCOMPARE(cfg.periodMs, 2000);
        // Progress 0 to 1 maps to -0.5 to 1.5, so a sweep starts before the unit range and ends
        // beyond it.
        QCOMPARE(cfg.sweepOffset(0.0), -0.5);
        QCOMPARE(cfg.sweepOffset(1.0), 1.5);
    }

    void iconsAreCompiledIn()
    {
        QVERIFY(!materialPixmap(QStringLiteral("home"), Qt::white).isNull());
        QVERIFY(!materialPixmap(QStringLiteral("feedback_outlined"), Qt::white).isNull());
        QVERIFY(materialPixmap(QStringLiteral("no_such_icon"), Qt::white).isNull());
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
