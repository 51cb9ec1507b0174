/*
 * Checks shared widgets for their layout, their texts, their reaction to clicks and what they show
 * while loading. Layout and painting are tested on shown widgets, mostly by waiting or retrying,
 * because sizes settle only as events are processed; text rules are tested by calling the static
 * functions or reading the labels directly. The loading placeholder is looked at from three sides:
 * the rectangles of its bones, the pixels it paints and the accessibility tree it offers. The last
 * two compare the content before, during and after loading, so they show both that it is hidden
 * and that it returns.
 */
#include "ondrel_core/components/fitting_row.h"
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/components/skeleton.h"

#include <QAccessible>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <functional>

using namespace ondrel;

class TstSharedControls : public QObject {
    Q_OBJECT

    static Product product(const QString &name)
    {
        // Only the name is filled in, which is all the tile tests compare.
        HttpProduct p;
        p.name = name;
        return Product::http(p);
    }

private slots:
    // A row of two buttons in a column: side by side only where both get the wider one's
    // preferred width, never wider than the column.
    void fittingRowStacksWhereItsControlsDoNotFit_data()
    {
        QTest::addColumn<bool>("sideBySide");
        QTest::newRow("room for both") << true;
        QTest::newRow("room for one") << false;
    }
    void fittingRowStacksWhereItsControlsDoNotFit()
    {
        QFETCH(bool, sideBySide);
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        // Without margins the row can use the column's full width, so the widths worked out below
        // apply to the row itself.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *row = new FittingRow(8, &column);
        auto *a = new QPushButton(QStringLiteral("Automatic (DHCP)"), row);
        auto *b = new QPushButton(QStringLiteral("Static IP address"), row);
        row->addWidget(a);
        row->addWidget(b);
        layout->addWidget(row);
        layout->addStretch(1);
        // The row's minimum has to be that of the stacked form. If it asked for room for both
        // buttons, the layout would keep the column that wide and the row would never stack.
        QVERIFY(row->minimumSizeHint().width() <= std::max(a->sizeHint().width(), b->sizeHint().width()));
        const int widest = std::max(a->sizeHint().width(), b->sizeHint().width());
        // Both side by side need 2 * widest + 8; one above the other, the widest.
        const int columnWidth = sideBySide ? 2 * widest + 8 : 2 * widest;
        // The two widths lie just either side of the limit: with a widest button of 120 they are
        // 248, which fits exactly, and 240, too narrow by the 8 px gap alone.
        column.resize(columnWidth, 400);
        column.show();
        // Retried while events run, since the row may change its arrangement only after the column
        // has been shown and resized.
        QTRY_COMPARE(row->isSideBySide(), sideBySide);
        QTRY_VERIFY(row->width() <= columnWidth);
        for (QPushButton *button : {a, b}) {
            // QRect::right() is the last pixel inside, x + width - 1, so it must be strictly less
            // than the row's width.
            QVERIFY(button->geometry().right() < row->width());
            QVERIFY(button->width() >= button->minimumSizeHint().width());
        }
        if (sideBySide)
            QCOMPARE(a->y(), b->y());
        else
            QTRY_VERIFY(b->y() > a->geometry().bottom());
    }

    // A long title gives way to the bar's buttons: it is cut with an ellipsis, never the
    // reason for a wider page.
    void appBarTitleGivesWayToItsButtons()
    {
        const QString title = QStringLiteral("A very long page title that does not fit beside the buttons");
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *bar = new AppBar(title, &host);
        bar->setLeading(QStringLiteral("arrow_back"), {});
        QToolButton *action = bar->addAction(QStringLiteral("refresh"), {});
        layout->addWidget(bar);
        // The minimum must not grow with the title. It has to stay well under the 240 px given to
        // the host below, or the host could not become that narrow.
        QVERIFY(bar->minimumSizeHint().width() < 200);
        host.resize(240, 64);
        host.show();
        QTRY_COMPARE(bar->width(), 240);
        QVERIFY(action->geometry().right() < bar->width());
        // Only the painted text is shortened; title() still returns the whole string.
        QCOMPARE(bar->title(), title);
    }

    void tileTitles_data()
    {
        QTest::addColumn<bool>("withProduct");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("title");
        // A known product supplies the whole title, and the vendor adds nothing to it.
        QTest::newRow("product") << true << "Acme" << "Acme X1";
        QTest::newRow("vendor only") << false << "Acme" << "Other Acme device";
        // With neither product nor vendor a fixed fallback title is used.
        QTest::newRow("nothing") << false << "" << "Other Inverter";
    }
    void tileTitles()
    {
        QFETCH(bool, withProduct);
        QFETCH(QString, vendor);
        QFETCH(QString, title);
        NetworkDevice d;
        d.ip = QStringLiteral("127.0.144.8");
        if (withProduct)
            d.product = product(QStringLiteral("Acme X1"));
        // A missing vendor is left unset instead of being assigned an empty string.
        if (!vendor.isEmpty())
            d.vendor = vendor;
        QCOMPARE(PeripheryListTile::title(d), title);
    }

    void tileSubtitles()
    {
        NetworkDevice full;
        full.ip = QStringLiteral("127.0.144.8");
        full.mac = QStringLiteral("AA:BB:CC:DD:EE:FF");
        full.vendor = QStringLiteral("Acme");
        full.product = product(QStringLiteral("Acme X1"));
        full.modelId = QStringLiteral("X1-10"); // not shown: the product is known
        full.hostname = QStringLiteral("acme.local");
        // IP and MAC address share the first line, joined by a bullet; vendor and host name follow
        // on lines of their own.
        QCOMPARE(PeripheryListTile::subtitleLines(full),
                 (QStringList{QStringLiteral("127.0.144.8  \u2022  AA:BB:CC:DD:EE:FF"), "Acme", "acme.local"}));
        PeripheryListTile fullTile({.device = full});
        QVERIFY(fullTile.isThreeLine());

        NetworkDevice modelOnly;
        modelOnly.ip = QStringLiteral("127.0.144.9");
        modelOnly.vendor = QStringLiteral("Acme");
        modelOnly.modelId = QStringLiteral("X1-10");
        // Without a product the model ID is shown and the vendor is not, as the title already
        // names it: "Other Acme device". The missing MAC address leaves no bullet behind.
        QCOMPARE(PeripheryListTile::subtitleLines(modelOnly), (QStringList{"127.0.144.9", "Model ID: X1-10"}));

        NetworkDevice bare;
        bare.ip = QStringLiteral("127.0.144.10");
        PeripheryListTile bareTile({.device = bare});
        QCOMPARE(bareTile.subtitleLabel()->text(), QStringLiteral("127.0.144.10"));
        // Address only, so a single line; the full device above has three.
        QVERIFY(!bareTile.isThreeLine());
    }

    void tileTapsAndSelection()
    {
        NetworkDevice d;
        d.ip = QStringLiteral("127.0.144.8");
        int taps = 0;
        PeripheryListTile tile({.device = d, .onTap = [&] { ++taps; }, .selected = true,
                                .below = new QLabel(QStringLiteral("details"))});
        tile.resize(400, 200);
        tile.show();
        QVERIFY(tile.isSelected());
        // The selection also shows in the dynamic property `card`, which a Qt style sheet can
        // match on.
        QCOMPARE(tile.property("card").toString(), QStringLiteral("selected"));
        // The point is given because a click goes to the widget's centre by default, and that
        // could fall on the details label instead of the tile.
        QTest::mouseClick(&tile, Qt::LeftButton, {}, QPoint(200, 20));
        QCOMPARE(taps, 1);
    }

    void infoRowValueAreaReactsOnlyWithAnAction()
    {
        int taps = 0;
        InfoRow tappable({.label = QStringLiteral("IP"), .value = QStringLiteral("127.0.144.1"),
                          .onTap = [&] { ++taps; }, .trailingIcon = QStringLiteral("open_in_new"),
                          .hint = QStringLiteral("opens the web page")});
        tappable.resize(300, 80);
        tappable.show();
        // Sent to the value's label, not the row, since this is the area that has to react to the
        // tap.
        QTest::mouseClick(tappable.valueLabel(), Qt::LeftButton);
        QCOMPARE(taps, 1);
        QVERIFY(tappable.hintLabel());
        QCOMPARE(tappable.hintLabel()->text(), QStringLiteral("opens the web page"));
        // The spec does not mention a divider, so this checks that there is one by default; the
        // plain row below turns it off.
        QVERIFY(tappable.hasDivider());

        InfoRow plain({.label = QStringLiteral("Serial"), .value = QStringLiteral("123"), .divider = false});
        // Without a tap action a click has no other use, so the value can be selected with the
        // mouse.
        QVERIFY(plain.valueLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // With no hint in the spec there is no label at all, and the accessor returns null.
        QVERIFY(!plain.hintLabel());
        QVERIFY(!plain.hasDivider());
    }

    void separatorAndBanner()
    {
        LabelledSeparator sep(QStringLiteral("Not discovered?"));
        QCOMPARE(sep.label()->text(), QStringLiteral("Not discovered?"));
        InfoBanner banner(QStringLiteral("hint"));
        QCOMPARE(banner.textLabel()->text(), QStringLiteral("hint"));
    }

    void skeletonBonesFollowTheControls()
    {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *title = new QLabel(QStringLiteral("Live power"), content);
        // Sixty times five characters make 300, far too many for one line at a width of 300 px, so
        // the text must wrap into several bars.
        auto *longText = new QLabel(QStringLiteral("word ").repeated(60), content);
        longText->setWordWrap(true);
        layout->addWidget(title);
        layout->addWidget(longText);
        Skeletonizer skeleton(content);
        skeleton.resize(300, 300);
        skeleton.show();
        QCoreApplication::processEvents();
        const auto bones = skeleton.bones();
        QVERIFY(bones.size() >= 3); // one bar for the title, several for the wrapped text
        for (const auto &bone : bones)
            QCOMPARE(bone.radius, bone.rect.height() / 2.0); // text bars are fully rounded
        // Multi-line text is justified: its bars share one width.
        QList<qreal> widths;
        // The title sits above the long text in the column, so comparing the top edge leaves only
        // the bars of the long text.
        for (const auto &bone : bones)
            if (bone.rect.top() >= longText->y())
                widths.append(bone.rect.width());
        QVERIFY(widths.size() >= 2);
        // This includes the last bar, although the last line of a wrapped text is usually shorter
        // than the others.
        for (qreal w : widths)
            QCOMPARE(w, widths.first());

        QVERIFY(!skeleton.isLoading());
        skeleton.setLoading(true);
        // Asked about a label inside the content, not the placeholder itself: the loading state
        // has to be found from a descendant too.
        QVERIFY(Skeletonizer::isActiveFor(title));
        skeleton.setLoading(false);
        QVERIFY(!Skeletonizer::isActiveFor(title));
    }

    // A placeholder on a card shows the card round its bones, not the page's colour, and
    // none of the content it stands for; the content is back, whole, once loaded.
    void skeletonLiesOnWhatIsBehindIt()
    {
        // A strong red of the test's own choosing, so a placeholder painting some other background
        // would show at once.
        const QColor card(200, 40, 40);
        QWidget host;
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, card);
        host.setPalette(palette);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *content = new QWidget;
        auto *contentLayout = new QHBoxLayout(content);
        auto *value = new QLabel(QStringLiteral("1234 W"), content);
        // Keeps the value, and with it its bar, at the right, so the left edge shows only the
        // background when its pixel is read.
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumHeight(40);
        QPalette ink = value->palette();
        ink.setColor(QPalette::WindowText, Qt::green);
        value->setPalette(ink);
        contentLayout->addWidget(value);
        auto *skeleton = new Skeletonizer(content);
        layout->addWidget(skeleton);
        host.resize(300, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        // Counts pixels close to pure green, the value's ink. The card (200, 40, 40) does not
        // count, nor does an antialiased edge half way between the two, about (100, 148, 20). The
        // comparison adds 0 or 1 for each pixel.
        auto greenPixels = [&](const QImage &image) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += c.green() > 150 && c.red() < 100 && c.blue() < 100;
                }
            return n;
        };
        // Proves that the ink can be found at all; without this, the count of zero while loading
        // would mean nothing.
        QVERIFY(greenPixels(host.grab().toImage()) > 0);

        skeleton->setLoading(true);
        const QImage loading = host.grab().toImage();
        QCOMPARE(loading.pixelColor(QPoint(4, loading.height() / 2)), card); // left of the value's bar
        QCOMPARE(greenPixels(loading), 0);                                   // the value itself is hidden

        skeleton->setLoading(false);
        // A graphics effect left on the content would go on changing how it is painted after
        // loading, so none may remain.
        QVERIFY(!content->graphicsEffect());
        QVERIFY(greenPixels(host.grab().toImage()) > 0);
    }
    // While loading, a placeholder tells assistive technology nothing of the stand-in
    // content it is drawn from (a sample device of the wizard's search): a named one reads
    // as one busy indicator, an unnamed one not at all; loaded (also before it first
    // loads), the content reads again and the placeholder's name is read nowhere.
    void skeletonReadsAsLoading_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("named") << QStringLiteral("Searching for devices…");
        QTest::newRow("unnamed") << QString();
    }
    void skeletonReadsAsLoading()
    {
        QFETCH(QString, name);
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->addWidget(new QLabel(QStringLiteral("Other SuperCoolVendor device"), content));
        column->addWidget(new QLabel(QStringLiteral("192.168.1.100  \u2022  00:27:02:AA:BB:CC"), content));
        auto *skeleton = new Skeletonizer(content);
        // Set while the placeholder is still idle, which makes the first check below cover the
        // time before it ever loads.
        skeleton->setAccessibleName(name);
        layout->addWidget(skeleton);
        host.resize(320, 120);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // What a screen reader reads: every shown object of the tree, by name.
        const auto read = [&host] {
            QStringList names;
            // A std::function, because the lambda has to call itself for the children.
            std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *a) {
                // An invisible object ends the walk for its whole subtree, so hidden content
                // counts as unread even if it still has interfaces.
                if (!a || !a->isValid() || a->state().invisible)
                    return;
                // Each entry is the role, the name in quotes and, where set, the word busy, as in
                // ProgressBar "Searching for devices…" busy.
                names << QStringLiteral("%1 \"%2\"%3")
                             .arg(qAccessibleRoleString(a->role()), a->text(QAccessible::Name),
                                  a->state().busy ? QStringLiteral(" busy") : QString());
                for (int i = 0; i < a->childCount(); ++i)
                    walk(a->child(i));
            };
            walk(QAccessible::queryAccessibleInterface(&host));
            return names.join(QStringLiteral(", "));
        };
        // The name as the bus reads it: the placeholder's own, and anywhere in the tree.
        const auto nameRead = [&] { return QAccessible::queryAccessibleInterface(skeleton)->text(QAccessible::Name); };
        // The quotes make the search match a complete name. For the unnamed row this is just a
        // pair of quotes, which any nameless widget in the tree would match, so the checks skip
        // the search when the name is empty.
        const QString named = QStringLiteral("\"%1\"").arg(name);
        QVERIFY2(read().contains(QStringLiteral("Other SuperCoolVendor device")), qPrintable(read()));
        QVERIFY2(nameRead().isEmpty() && (name.isEmpty() || !read().contains(named)), qPrintable(read()));

        skeleton->setLoading(true);
        // Holds in both rows: the given name is read while loading, and an empty one stays empty.
        QCOMPARE(nameRead(), name);
        const QString loading = read();
        // One fragment from each of the two labels, so neither of them may get through.
        QVERIFY2(!loading.contains(QStringLiteral("SuperCoolVendor")) && !loading.contains(QStringLiteral("192.168")),
                 qPrintable(loading));
        const QString busy = QStringLiteral("%1 \"%2\" busy").arg(qAccessibleRoleString(QAccessible::ProgressBar), name);
        // Works in both directions: the named row must contain this entry, the unnamed row must
        // not.
        QCOMPARE(loading.contains(busy), !name.isEmpty());
        // Goes further for the unnamed row: no object may read as busy, whatever its role.
        QVERIFY2(!loading.contains(QStringLiteral(" busy")) || !name.isEmpty(), qPrintable(loading));

        skeleton->setLoading(false);
        const QString loaded = read();
        QVERIFY2(loaded.contains(QStringLiteral("Other SuperCoolVendor device")) && !loaded.contains(QStringLiteral(" busy")),
                 qPrintable(loaded));
        // The name set earlier must be gone from the placeholder and from the tree again, as it
        // was before loading.
        QVERIFY2(nameRead().isEmpty() && (name.isEmpty() || !loaded.contains(named)), qPrintable(loaded));
    }
};

QTEST_MAIN(TstSharedControls)
#include "tst_shared_controls.moc"
