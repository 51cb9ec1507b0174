/*
 * Renders DITA snippets and whole manuals into real widgets and checks what a reader would see:
 * texts, styles, spacing, images, links and tables. Most slots pass XML to show(), which builds a
 * DitaView, settles its layout and returns it; the helpers then find text runs or widgets by
 * content or by their "ditaKind" property. A local ManualServer supplies images and manuals, and
 * one image loader is shared by the slots. Tapped links gather in m_tapped, which is emptied
 * before each test function. Image loading and sliced layout run on the event loop, so such
 * results are awaited with the QTRY macros.
 */
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/components/spinner.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_dita/dita_parser.h"
#include "ondrel_dita/map/dita_map_loader.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/tests/support/manual_server.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTest>
#include <QtMath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextTable>
#include <QAbstractTextDocumentLayout>
#include <memory>

using namespace ondrel;
using ondrel::testing::ManualServer;

namespace {

// Default base for show(). It points to a loopback address, so relative image references in the
// snippets stay on this machine.
const QString kTopicUrl = QStringLiteral("http://127.0.136.1:9/docs/m/en/topics/t.dita");

// Widgets below `root` (itself included) whose "ditaKind" is `kind`, in tree order.
QList<QWidget *> ofKind(QWidget *root, const QString &kind)
{
    QList<QWidget *> out;
    if (root->property("ditaKind").toString() == kind)
        out << root;
    // Recurses through the direct children, so a parent comes before its descendants and siblings
    // keep their order. Children that are not widgets, such as layouts, are passed over.
    for (QObject *child : root->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            out << ofKind(w, kind);
    return out;
}

// Searches below root but, unlike textWidgets(), does not consider root itself.
template <class T>
QList<T *> all(QWidget *root)
{
    return root->findChildren<T *>();
}

// The text widgets below `root`, itself included.
QList<DitaTextWidget *> textWidgets(QWidget *root)
{
    QList<DitaTextWidget *> out;
    // findChildren leaves out the object it is called on, yet a table cell of plain text is itself
    // the text widget, so root has to be tested separately.
    if (auto *t = qobject_cast<DitaTextWidget *>(root))
        out << t;
    return out + root->findChildren<DitaTextWidget *>();
}

// Every shown text block in order: the runs of flows, the whole text of other texts.
QStringList texts(QWidget *root)
{
    QStringList out;
    for (auto *t : textWidgets(root))
        out << t->runTexts();
    return out;
}

// A run of a flow (or a whole single text, index -1).
struct Run {
    // Not owned: it is valid as long as the view it was found in. Null means that nothing was
    // found, which the bool conversion reports.
    DitaTextWidget *widget = nullptr;
    int index = -1;
    explicit operator bool() const { return widget; }
    // For index -1, value() falls back to a default-constructed run, so style and colour tell
    // something only for runs of a flow.
    DitaTextRun info() const { return widget->runs().value(index); }
    // The document blocks of the run (one in a flow, all of a single text).
    QList<QTextBlock> blocks() const
    {
        QList<QTextBlock> out;
        QTextDocument *doc = widget->document();
        if (index >= 0)
            return {doc->findBlockByNumber(widget->runs()[index].block)};
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            out << b;
        return out;
    }
};

// Returns the first run in tree order whose text satisfies pred, or an empty Run. The lookups by
// exact text and by prefix are built on it, so with repeated texts they find the first one.
template <class Pred>
Run findRun(QWidget *root, Pred pred)
{
    for (auto *t : textWidgets(root)) {
        const QStringList runs = t->runTexts();
        // runTexts() and runs() share their indexes in a flow. A single text has no runs but still
        // gives its text, and is marked by -1.
        for (int i = 0; i < runs.size(); ++i)
            if (pred(runs[i]))
                return Run{t, t->runs().isEmpty() ? -1 : i};
    }
    return {};
}

Run runWith(QWidget *root, const QString &text)
{
    return findRun(root, [&](const QString &t) { return t == text; });
}

DitaTextWidget *textStarting(QWidget *root, const QString &prefix)
{
    return findRun(root, [&](const QString &t) { return t.startsWith(prefix); }).widget;
}

DitaTextWidget *textWith(QWidget *root, const QString &text)
{
    return runWith(root, text).widget;
}

// Looks at the runs of flows alone; a single text has no run and cannot show up here, whatever its
// kind.
QList<Run> runsOfKind(QWidget *root, const QString &kind)
{
    QList<Run> out;
    for (auto *t : textWidgets(root))
        for (int i = 0; i < t->runs().size(); ++i)
            if (t->runs()[i].kind == kind)
                out << Run{t, i};
    return out;
}

// The wrapper adds a title, so "Topic" is the first text of every view built this way.
QString topic(const QString &body)
{
    return QStringLiteral("<topic id='t'><title>Topic</title><body>%1</body></topic>").arg(body);
}

} // namespace

// Runs in one process with one server and one image loader for all slots. Counters kept by those
// two therefore add up over the whole run, while views belong to the slot that creates them.
class TestDitaView : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualServer> m_docs;
    // Declared after m_docs, so it is destroyed before the server it loads from.
    std::unique_ptr<DitaImageLoader> m_images;
    // Targets in the order they were tapped, written by the handler that show() installs.
    QStringList m_tapped;

    // Builds a view without a parent, owned by the caller, and brings it to its final size. The
    // height of 400 is provisional: the texts must be laid out at the given width before
    // heightForWidth() is exact. The second resize uses that height, and the last finishLayout()
    // completes whatever the resize queued.
    std::unique_ptr<DitaView> show(const QString &xml, int width = 800, const QString &base = kTopicUrl)
    {
        std::unique_ptr<DitaView> v(DitaView::fromXml(xml, {}, [this](const QString &h) { m_tapped << h; }, base,
                                                      nullptr, m_images.get()));
        v->resize(width, 400);
        v->show();
        QCoreApplication::processEvents();
        v->finishLayout();
        v->resize(width, v->heightForWidth(width));
        QCoreApplication::processEvents();
        v->finishLayout();
        return v;
    }

    // Address of a file in the test manual's image folder on the running server, usable as an
    // absolute href.
    QString img(const QString &file) const { return m_docs->docsUrl(QStringLiteral("voltaris/images/") + file); }

private slots:
    void initTestCase()
    {
        // The theme is set before any view exists, as the tests compare with its colours. The cast
        // relies on QTEST_MAIN creating a QApplication in a program that uses widgets.
        applyTheme(*static_cast<QApplication *>(QCoreApplication::instance()), darkTheme());
        m_docs = std::make_unique<ManualServer>();
        // When this check fails, Qt Test does not run the test functions, which need the server.
        QVERIFY(m_docs->listen());
        m_images = std::make_unique<DitaImageLoader>();
    }

    // Qt Test calls this before each test function and each data row, so taps do not carry over.
    void init() { m_tapped.clear(); }

    void titlesAndSections()
    {
        auto v = show(QStringLiteral("<topic><title>Main</title><body><section><p>only</p></section>"
                                     "<title>Later</title><shortdesc>Short</shortdesc></body></topic>"));
        // The topic's title is a level-3 title (medium), a later title element level 2 (large).
        QCOMPARE(runWith(v.get(), QStringLiteral("Main")).info().style, QStringLiteral("titleMedium"));
        QCOMPARE(runWith(v.get(), QStringLiteral("Later")).info().style, QStringLiteral("titleLarge"));
        const Run shortDesc = runWith(v.get(), QStringLiteral("Short"));
        QCOMPARE(shortDesc.info().style, QStringLiteral("bodyLarge"));
        QCOMPARE(shortDesc.info().color, currentTheme().colorScheme.onSurfaceVariant);
        // The untitled section shows only its paragraph: no title text besides the two.
        QCOMPARE(runsOfKind(v.get(), QStringLiteral("Title")).size(), 2);
        QCOMPARE(texts(v.get()), (QStringList{"Main", "only", "Later", "Short"}));
        // All text: one flow, the whole topic.
        QCOMPARE(textWidgets(v.get()).size(), 1);
        // The flow is the view's one and only descendant widget: sections and titles add no
        // containers of their own.
        QCOMPARE(v->findChildren<QWidget *>().size(), 1);
        // Spacing adds up as the blocks' margins: the topic's body is a section (4 above and
        // below), a title has 16 above and 8 below, a paragraph 4 and 4, a short description
        // 8 and 8.
        DitaTextWidget *flow = shortDesc.widget;
        // Space above the first block and below the last one becomes the widget's margin, 20 and
        // 16 here, while space between blocks is the top margin of the lower block.
        QCOMPARE(flow->contentsMargins(), QMargins(0, 4 + 16, 0, 8 + 4 + 4));
        // The sum is 20: 8 below the title, 4 for each of the two nested sections and the
        // paragraph's own 4. "Later" gets 4 below the paragraph, 4 closing the inner section and
        // its own 16, which makes 24.
        QCOMPARE(runWith(v.get(), QStringLiteral("only")).blocks().first().blockFormat().topMargin(), 8 + 4 + 4 + 4);
        QCOMPARE(runWith(v.get(), QStringLiteral("Later")).blocks().first().blockFormat().topMargin(), 4 + 4 + 16);
        QCOMPARE(shortDesc.blocks().first().blockFormat().topMargin(), 8 + 8);
        // The widget is as high as its text and spacing.
        QCOMPARE(flow->height(), qCeil(flow->document()->size().height()) + 20 + 16);
    }

    void remoteTextIsNeverMarkup()
    {
        // The entities decode to text that looks like HTML. It has to be shown letter for letter,
        // so it must reach the document as plain text and not through an HTML setter.
        auto v = show(topic(QStringLiteral("<p>&lt;b&gt;bold&lt;/b&gt; &lt;a href=\"https://x.example\"&gt;link&lt;/a&gt; "
                                           "&lt;img src=\"http://x.example/i.png\"&gt;</p><codeblock>&lt;i&gt;code&lt;/i&gt;</codeblock>")));
        const Run run = runWith(v.get(), QStringLiteral("<b>bold</b> <a href=\"https://x.example\">link</a> <img src=\"http://x.example/i.png\">"));
        QVERIFY2(run, qPrintable(texts(v.get()).join(QLatin1Char('|'))));
        DitaTextWidget *p = run.widget;
        QVERIFY(p->links().isEmpty());
        QVERIFY(!p->document()->toHtml().contains(QLatin1String("<img")));
        // Checks the formats as well as the text: an anchor or image format, or a weight other
        // than the normal 400, would mean that some tag had taken effect.
        for (const QTextBlock &b : run.blocks())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isAnchor());
                QVERIFY(!it.fragment().charFormat().isImageFormat());
                QCOMPARE(it.fragment().charFormat().fontWeight(), 400);
            }
        QVERIFY(textWith(v.get(), QStringLiteral("<i>code</i>")));
        // Counts over the shared loader's life. Slots run in the order of their declaration, so a
        // slot that loads images has to stand after this one.
        QCOMPARE(m_images->fetchCount(), 0);
    }

    void inlineStylesAddUp()
    {
        auto v = show(topic(QStringLiteral("<p>a <b>b <i>c</i></b> <codeph>d</codeph> <u>e</u></p>")));
        const Run run = runWith(v.get(), QStringLiteral("a b c d e"));
        QVERIFY(run);
        // Each differently formatted stretch is a fragment of its own. Keys are trimmed because
        // neighbouring spaces may belong to the fragment, and the unformatted spaces between share
        // the empty key.
        QHash<QString, QTextCharFormat> formats;
        for (auto it = run.blocks().first().begin(); !it.atEnd(); ++it)
            formats.insert(it.fragment().text().trimmed(), it.fragment().charFormat());
        // c stands in both b and i, so it must be bold and italic at once, while b alone stays
        // upright.
        QCOMPARE(formats.value("c").fontWeight(), 700);
        QVERIFY(formats.value("c").fontItalic());
        QCOMPARE(formats.value("b").fontWeight(), 700);
        QVERIFY(!formats.value("b").fontItalic());
        QVERIFY(formats.value("d").fontFamilies().toStringList().contains(QStringLiteral("monospace")));
        QCOMPARE(formats.value("d").background().color(), currentTheme().colorScheme.surfaceContainerHigh);
        QVERIFY(formats.value("e").fontUnderline());
        QCOMPARE(run.info().style, QStringLiteral("bodyMedium"));
    }

    void orderedListsNumberFromOneEvenWhenNested()
    {
        auto v = show(topic(QStringLiteral("<ol><li>one</li><li>two<ol><li>inner</li><li>inner2</li></ol></li></ol>"
                                           "<ul><li>dot</li></ul>")));
        // Text-only lists are runs of the flow, their markers drawn in the margin.
        QCOMPARE(textWidgets(v.get()).size(), 1);
        DitaTextWidget *flow = textWidgets(v.get()).first();
        QStringList markers;
        // Writes a marker as text@left+width. "1.@28+28" is a nested number starting at 28, where
        // the outer list's column of 28 ends.
        for (const DitaTextMarker &m : flow->markers())
            markers << m.text + QLatin1Char('@') + QString::number(m.left) + QLatin1Char('+') + QString::number(m.width);
        // Markers come in document order. The inner list starts again at 1, and a bullet takes a
        // column of 16 instead of 28.
        QCOMPARE(markers, (QStringList{"1.@0+28", "2.@0+28", "1.@28+28", "2.@28+28", "•@0+16"}));
        // Each marker sits on its item's first line, in the margin left of the item's text.
        // (Text beside a nested list in an item is not kept: the second item begins with the
        // nested one, both markers on its first line.)
        const QStringList itemTexts{"one", "inner", "inner", "inner2", "dot"};
        for (int i = 0; i < itemTexts.size(); ++i) {
            const Run item = runWith(v.get(), itemTexts[i]);
            QCOMPARE(item.widget, flow);
            const QTextBlock block = item.blocks().first();
            QCOMPARE(flow->markers()[i].block, block.blockNumber());
            const QRect marker = flow->markerRect(i);
            const QTextLine line = block.layout()->lineAt(0);
            // The layout's position is in document coordinates; adding the widget's left margin
            // gives a position comparable with markerRect().
            const qreal textX = block.layout()->position().x() + line.x() + flow->contentsMargins().left();
            // The second item's marker stands left of its nested list's first marker.
            const int right = i == 1 ? flow->markerRect(2).left() : qRound(textX);
            // QRect::right() is the last pixel inside the rectangle, so one more gives the edge
            // where the text or the next marker begins.
            QCOMPARE(marker.right() + 1, right);
            QCOMPARE(marker.top(), qRound(block.layout()->position().y() + line.y()) + flow->contentsMargins().top());
        }
        // A marker is drawn: the margin left of the first item is not empty.
        const QImage shot = flow->grab().toImage();
        bool inked = false;
        const QRect first = flow->markerRect(0);
        // Looks for any painted pixel inside the marker's rectangle, since the expected rectangles
        // alone would not show that something is drawn there.
        for (int x = first.left(); x <= first.right() && !inked; ++x)
            for (int y = first.top(); y <= first.bottom() && !inked; ++y)
                inked = shot.pixelColor(x, y).alpha() > 0;
        QVERIFY(inked);

        // A list item holding more than text keeps a marker widget beside its column.
        auto mixed = show(topic(QStringLiteral("<ol><li>one</li><li><note>careful</note></li></ol>")));
        QStringList markerWidgets;
        for (auto *t : all<DitaTextWidget>(mixed.get()))
            if (t->property("ditaMarker").isValid())
                markerWidgets << t->property("ditaMarker").toString() + QLatin1Char('@') + QString::number(t->width());
        // One item with a note is enough to turn the markers of both items into widgets, each as
        // wide as the number column in a flow.
        QCOMPARE(markerWidgets, (QStringList{"1.@28", "2.@28"}));
        QVERIFY(textWith(ofKind(mixed.get(), QStringLiteral("ListItem")).last(), QStringLiteral("careful")));
    }

    void stepsNumberSkippingSections()
    {
        auto v = show(topic(QStringLiteral("<steps><step><cmd>A</cmd></step><stepsection>Part two</stepsection>"
                                           "<step><cmd>B</cmd><stepresult>done</stepresult></step><step><cmd>C</cmd></step></steps>")));
        QList<int> numbers;
        for (auto *b : all<DitaStepBadge>(v.get()))
            numbers << b->number();
        // The section between the steps neither takes a number nor restarts the count, so B is 2
        // and C is 3.
        QCOMPARE(numbers, (QList<int>{1, 2, 3}));
        const auto sections = runsOfKind(v.get(), QStringLiteral("StepSection"));
        QCOMPARE(sections.size(), 1);
        QCOMPARE(sections.first().widget->runText(sections.first().index), QStringLiteral("Part two"));
        QCOMPARE(sections.first().info().style, QStringLiteral("titleSmall"));
        // The section's flow hangs in a container without a kind, so it stands between the steps
        // and not inside one.
        QVERIFY(!sections.first().widget->parentWidget()->property("ditaKind").isValid());
        QCOMPARE(ofKind(v.get(), QStringLiteral("Step")).size(), 3);
        auto results = v->findChildren<DitaBox *>(QStringLiteral("DitaStepResult"));
        QCOMPARE(results.size(), 1);
        // The result is a box with a bar 3 wide on its left and a background that is nearly
        // transparent, 12 of 255.
        QCOMPARE(results.first()->look().leftBorder, 3);
        QCOMPARE(results.first()->look().background.alpha(), 12);
        QVERIFY(textWith(results.first(), QStringLiteral("done")));
    }

    void notes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("accent");
        const ColorScheme &c = darkTheme().colorScheme;
        // A null type makes the slot leave the attribute out altogether, which tests the default
        // look.
        QTest::newRow("none") << QString() << "info_outlined" << c.primary;
        QTest::newRow("tip") << "tip" << "dita_lightbulb" << c.tertiary;
        QTest::newRow("remember") << "remember" << "dita_lightbulb" << c.tertiary;
        QTest::newRow("important") << "important" << "dita_priority_high" << c.primary;
        // Upper case on purpose: it must give the same icon and accent as the lower-case warning
        // types.
        QTest::newRow("ATTENTION") << "ATTENTION" << "dita_warning_amber" << QColor::fromRgba(0xFFFF9800);
        QTest::newRow("caution") << "caution" << "dita_warning_amber" << QColor::fromRgba(0xFFFF9800);
        QTest::newRow("danger") << "danger" << "dita_danger" << c.error;
    }
    void notes()
    {
        QFETCH(QString, type);
        QFETCH(QString, icon);
        QFETCH(QColor, accent);
        const QString attr = type.isNull() ? QString() : QStringLiteral(" type='%1'").arg(type);
        auto v = show(topic(QStringLiteral("<note%1/>").arg(attr)));
        auto notes = ofKind(v.get(), QStringLiteral("Note"));
        QCOMPARE(notes.size(), 1);
        // The note's widget is itself the DitaBox, so the icon name and the border can be read
        // from it directly.
        auto *box = qobject_cast<DitaBox *>(notes.first());
        QVERIFY(box);
        QCOMPARE(box->property("noteIcon").toString(), icon);
        QCOMPARE(box->look().borderColor, accent);
        QCOMPARE(box->look().leftBorder, 4);
        QCOMPARE(box->look().background.alpha(), 30);
        // An empty body: the icon alone in the box.
        QVERIFY(all<DitaTextWidget>(box).isEmpty());
        QVERIFY(box->findChild<QLabel *>(QStringLiteral("DitaNoteIcon")));
        QVERIFY(!box->findChild<QLabel *>(QStringLiteral("DitaNoteIcon"))->pixmap().isNull());
    }

    void codeBlockKeepsCdataAndSpacing()
    {
        // The CDATA holds an angle bracket, a line break, four leading spaces and a double space;
        // a paragraph's white-space handling would lose some of these.
        auto v = show(topic(QStringLiteral("<codeblock><![CDATA[line <1>\n    indented  twice]]></codeblock>")));
        auto *code = v->findChild<DitaTextWidget *>(QStringLiteral("DitaCode"));
        QVERIFY(code);
        QCOMPARE(code->plainText(), QStringLiteral("line <1>\n    indented  twice"));
        QVERIFY(code->isSelectable());
        QVERIFY(code->document()->defaultFont().families().contains(QStringLiteral("monospace")));
    }

    void figureSizes_data()
    {
        QTest::addColumn<QString>("attrs");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("expected");
        // The image is four times as wide as high and is limited to 420, hence 105 high. A
        // requested width of 600 meets the same limit, while 200 is below it and gives 50.
        QTest::newRow("natural 1000 wide") << "" << "panorama.png" << QSize(420, 105);
        QTest::newRow("width 600") << "width='600'" << "panorama.png" << QSize(420, 105);
        QTest::newRow("width 200") << "width='200px'" << "panorama.png" << QSize(200, 50);
        // display.png is 320 x 180, so a height of 100 gives a width of 177.8, cut to 177.
        QTest::newRow("height 100") << "height='100'" << "display.png" << QSize(177, 100);
        // A requested width can shrink an image but not enlarge it: 12 stays 12 when 300 is asked
        // for.
        QTest::newRow("small not enlarged") << "width='300'" << "led.png" << QSize(12, 12);
    }
    void figureSizes()
    {
        QFETCH(QString, attrs);
        QFETCH(QString, file);
        QFETCH(QSize, expected);
        auto v = show(topic(QStringLiteral("<image href='%1' %2/>").arg(img(file), attrs)));
        auto *image = v->findChild<DitaFigureImage *>();
        QVERIFY(image);
        // The image arrives asynchronously, and its natural size is needed for the sizes checked
        // next.
        QTRY_COMPARE(image->state(), DitaFigureImage::State::Image);
        QCOMPARE(image->imageSizeFor(800), expected);
        // A narrow view scales the image down further.
        QVERIFY(image->imageSizeFor(100).width() <= 100);
    }

    void figureWithoutUsableImageShowsPlaceholder_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("alt");
        QTest::newRow("missing file, alt") << "<image href='missing.png' alt='Clamp'/>" << "Clamp";
        QTest::newRow("missing file, no alt") << "<image href='missing.png'/>" << "Image";
        // The figure's title does not stand in for the alternative text; the generic word is
        // shown.
        QTest::newRow("no reference") << "<fig><title>Only a caption</title></fig>" << "Image";
        // From en/topics the three steps up lead back to the docs root, so this asks for the key
        // map. The server sends it as XML, which cannot be decoded as an image.
        QTest::newRow("not an image") << "<image href='../../../voltaris/keys.ditamap'><alt>Keys</alt></image>" << "Keys";
        QTest::newRow("file scheme is never read") << "<image href='file:///etc/hostname' alt='Local'/>" << "Local";
    }
    void figureWithoutUsableImageShowsPlaceholder()
    {
        QFETCH(QString, xml);
        QFETCH(QString, alt);
        // The base lies on the test server, so missing.png is answered with a 404.
        auto v = show(topic(xml), 800, m_docs->docsUrl(QStringLiteral("voltaris/en/topics/x.dita")));
        auto *image = v->findChild<DitaFigureImage *>();
        QTRY_COMPARE(image->state(), DitaFigureImage::State::Placeholder);
        auto *altText = image->findChild<DitaTextWidget *>(QStringLiteral("DitaImageAlt"));
        QVERIFY(altText);
        QCOMPARE(altText->plainText(), alt);
        // The file reference must not be turned into a request for the same path on the server
        // either.
        QVERIFY(!m_docs->fetchedPaths().contains(QStringLiteral("/etc/hostname")));
    }

    void loadingShowsSpinnerBox()
    {
        // The delay of 300 ms keeps the image in its loading state long enough to be checked; the
        // 404 then ends it in the placeholder.
        m_docs->server().route("GET", "/slow.png", [](const ondrel::testing::TestHttpRequest &) {
            ondrel::testing::TestHttpResponse r = ondrel::testing::TestHttpResponse::bytes(404, "x");
            r.delayMs = 300;
            return r;
        });
        auto v = show(topic(QStringLiteral("<image href='%1/slow.png'/>").arg(m_docs->server().origin())));
        auto *image = v->findChild<DitaFigureImage *>();
        QCOMPARE(image->state(), DitaFigureImage::State::Loading);
        // While loading, the box has a fixed height of 80, as the image's own size is not known
        // yet.
        QCOMPARE(image->heightForWidth(800), 80);
        QVERIFY(image->findChild<Spinner *>());
        QTRY_COMPARE(image->state(), DitaFigureImage::State::Placeholder);
    }

    void relativeImageReferences_data()
    {
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        const QString base = QStringLiteral("https://h.example/docs/m/en/topics/t.dita");
        QTest::newRow("sub-folder") << "img/a.png" << base << "https://h.example/docs/m/en/topics/img/a.png";
        // The base's file name drops out first, then the two steps up leave topics and en, which
        // gives docs/m/images.
        QTest::newRow("parent") << "../../images/a.png" << base << "https://h.example/docs/m/images/a.png";
        QTest::newRow("absolute") << "http://other.example/a.png" << base << "http://other.example/a.png";
        // When the base or the reference cannot be parsed, the reference comes back unchanged
        // instead of being lost.
        QTest::newRow("invalid base") << "a.png" << "http://[bad" << "a.png";
        QTest::newRow("invalid ref") << "http://[bad/a.png" << base << "http://[bad/a.png";
    }
    void relativeImageReferences()
    {
        QFETCH(QString, ref);
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(DitaView::resolveImageRef(ref, base), std::optional<QString>(expected));
        // An empty reference and an absent one both give no address, whatever the base is.
        QCOMPARE(DitaView::resolveImageRef(QString(), base), std::nullopt);
        QCOMPARE(DitaView::resolveImageRef(std::nullopt, base), std::nullopt);
    }

    void inlineImages()
    {
        auto v = show(topic(QStringLiteral("<p>LED <image href='%1'/> and <image href='missing.png'/> and <image/>.</p>")
                                .arg(img(QStringLiteral("display.png")))),
                      800, m_docs->docsUrl(QStringLiteral("voltaris/en/topics/x.dita")));
        const Run run = findRun(v.get(), [](const QString &t) { return t.startsWith(QLatin1String("LED")); });
        auto *p = run.widget;
        // The inline images of a text are numbered from 0, and each has a property with its state.
        QTRY_COMPARE(p->property("inlineImage:dita-img:0").toString(), QStringLiteral("loaded"));
        QTRY_COMPARE(p->property("inlineImage:dita-img:1").toString(), QStringLiteral("broken"));
        // Read once both loads have ended, because loading changes the formats. The third image
        // has no reference, so it has nothing to wait for and shows the broken icon.
        QList<QSizeF> sizes;
        for (auto it = run.blocks().first().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                const QTextImageFormat f = it.fragment().charFormat().toImageFormat();
                sizes << QSizeF(f.width(), f.height());
            }
        // display.png is 320 x 180: 18 high keeps the aspect ratio; broken icons are 16.
        QCOMPARE(sizes, (QList<QSizeF>{QSizeF(32, 18), QSizeF(16, 16), QSizeF(16, 16)}));
    }

    void figureRowSideBySideOrStacked()
    {
        const QString xml = topic(QStringLiteral("<table><tgroup cols='3'><tbody><row><entry><image href='a.png'/></entry>"
                                                 "<entry><image href='b.png'/></entry><entry><image href='c.png'/></entry></row></tbody></tgroup></table>"));
        // Three figures of 420 and two gaps of 12 need 1284, the narrowest width that still fits
        // them side by side; 1283 is already too little.
        auto wide = show(xml, 3 * 420 + 2 * 12);
        QWidget *rowWrap = ofKind(wide.get(), QStringLiteral("FigureRow")).first();
        auto *layout = dynamic_cast<DitaFigureRowLayout *>(rowWrap->layout());
        QVERIFY(layout);
        QVERIFY(layout->fitsSideBySide(3 * 420 + 2 * 12));
        QVERIFY(!layout->fitsSideBySide(3 * 420 + 2 * 12 - 1));
        auto figures = ofKind(ofKind(wide.get(), QStringLiteral("FigureRow")).first(), QStringLiteral("Figure"));
        QCOMPARE(figures.size(), 3);
        QCOMPARE(figures[0]->geometry().top(), figures[2]->geometry().top());
        // The second figure starts after the first one's 420 and a single gap.
        QCOMPARE(figures[1]->geometry().left(), 420 + 12);

        // 900 is less than 1284, so the figures are stacked and each takes the full width.
        auto narrow = show(xml, 900);
        auto stacked = ofKind(ofKind(narrow.get(), QStringLiteral("FigureRow")).first(), QStringLiteral("Figure"));
        QVERIFY(stacked[1]->geometry().top() > stacked[0]->geometry().top());
        QCOMPARE(stacked[1]->geometry().width(), 900);
    }

    void links()
    {
        auto v = show(topic(QStringLiteral("<p><xref href='../other.dita#x'/> and <xref>no target</xref> and "
                                           "<xref href='https://v.example/a'>site</xref></p>")));
        // A reference without text of its own shows its target, so the paragraph begins with the
        // href.
        auto *p = textStarting(v.get(), QStringLiteral("../"));
        QVERIFY(p);
        QVERIFY(runWith(v.get(), QStringLiteral("../other.dita#x and no target and site")));
        // The reference without a target looks like a link but is not counted as one.
        QCOMPARE(p->links().size(), 2);
        // Both look like links, with or without a target.
        for (auto it = runWith(v.get(), QStringLiteral("../other.dita#x and no target and site")).blocks().first().begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.text() == QLatin1String("no target") || f.text() == QLatin1String("site")) {
                QCOMPARE(f.charFormat().foreground().color(), currentTheme().colorScheme.primary);
                QVERIFY(f.charFormat().fontUnderline());
            }
        }
        QTest::mouseClick(p, Qt::LeftButton, {}, p->linkPosition(0));
        QTest::mouseClick(p, Qt::LeftButton, {}, p->linkPosition(1));
        // The text of the link without a target does nothing.
        const QPoint plain = p->linkPosition(0) + QPoint(QFontMetrics(p->document()->defaultFont()).horizontalAdvance(QStringLiteral("../other.dita#x and no t")), 0);
        QTest::mouseClick(p, Qt::LeftButton, {}, plain);
        QCOMPARE(m_tapped, (QStringList{"../other.dita#x", "https://v.example/a"}));
        // Sent directly as a move without buttons, so the check does not depend on where the real
        // pointer is.
        QMouseEvent move(QEvent::MouseMove, QPointF(p->linkPosition(1)), p->mapToGlobal(QPointF(p->linkPosition(1))),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(p, &move);
        QCOMPARE(p->cursor().shape(), Qt::PointingHandCursor);
    }

    void failingLinkHandlerIsContained()
    {
        std::unique_ptr<DitaView> v(DitaView::fromXml(topic(QStringLiteral("<p><xref href='x'/></p>")), {},
                                                      [](const QString &) { throw StateError(QStringLiteral("boom")); },
                                                      kTopicUrl, nullptr, m_images.get()));
        // Calls the handler without a mouse event. If its exception got out of tap(), it would
        // leave this slot and the test would fail.
        v->recognizers().front()->tap(); // logs, does not throw
    }

    void rebuildKeepsOnlyCurrentRecognizers()
    {
        // The count is global to the process, so the test works with differences from this
        // starting value.
        const int before = DitaLinkRecognizer::liveCount();
        {
            auto v = show(topic(QStringLiteral("<p><xref href='a'/> <xref>none</xref></p><ul><li><xref href='b'>b</xref></li></ul>"
                                               "<table><tgroup><thead><row><entry><xref href='c'/></entry></row></thead></tgroup></table>")));
            // The three targets a, b and c come from a paragraph, a list item and a table header;
            // "none" has no target and gets no recognizer.
            QCOMPARE(DitaLinkRecognizer::liveCount() - before, 3);
            for (int i = 0; i < 50; ++i)
                v->rebuild();
            // Each rebuild must release the recognizers of the former content; if they piled up,
            // 50 rounds would leave 153.
            QCOMPARE(DitaLinkRecognizer::liveCount() - before, 3);
            QCOMPARE(int(v->recognizers().size()), 3);
        }
        // The view has been destroyed at the end of the block, and its recognizers must have gone
        // with it.
        QCOMPARE(DitaLinkRecognizer::liveCount(), before);
    }

    void tables()
    {
        // A table without rows leaves no widget behind, not even an empty frame.
        auto empty = show(topic(QStringLiteral("<table><tgroup/></table><p>after</p>")));
        QVERIFY(ofKind(empty.get(), QStringLiteral("Table")).isEmpty());

        // The last row has one entry where the others have three. This ragged table is built from
        // cell widgets, whereas the regular text tables in the next slot become part of the text
        // flow.
        auto v = show(topic(QStringLiteral("<table><tgroup><thead><row><entry>H1</entry><entry>H2</entry><entry><i>H3</i></entry></row></thead>"
                                           "<tbody><row><entry>a</entry><entry/><entry>c</entry></row><row><entry>short</entry></row></tbody></tgroup></table>")));
        auto *table = v->findChild<DitaTableWidget *>();
        QVERIFY(table);
        QVERIFY(table->hasHeader());
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        // Header cells are bold by default; body cells are not.
        auto *h1 = textWith(table->cell(0, 0), QStringLiteral("H1"));
        // Reads the first fragment of the cell's first block, which carries the character format
        // to check.
        QCOMPARE(h1->document()->begin().begin().fragment().charFormat().fontWeight(), 700);
        QCOMPARE(textWith(table->cell(1, 0), QStringLiteral("a"))->document()->begin().begin().fragment().charFormat().fontWeight(), 400);
        // An empty entry is an empty paragraph; a short row leaves empty grid space,
        // bordered like a cell.
        QCOMPARE(runsOfKind(table->cell(1, 1), QStringLiteral("Paragraph")).size(), 1);
        QVERIFY(!table->cell(2, 1));
        const QImage shot = table->grab().toImage();
        // No widget exists in the short row's third column, so the border has to be painted by the
        // table itself. It is probed at that column's centre, one pixel outside the row's cell on
        // both sides.
        const int x = table->cell(1, 2)->geometry().center().x();
        const QRect shortRow = table->cell(2, 0)->geometry();
        QCOMPARE(shot.pixelColor(x, shortRow.bottom() + 1), DitaColors::current().outlineVariant);
        QCOMPARE(shot.pixelColor(x, shortRow.top() - 1), DitaColors::current().outlineVariant);
        // Columns share the width equally.
        QVERIFY(qAbs(table->cell(1, 0)->width() - table->cell(1, 2)->width()) <= 1);
        // A cell of text is its flow: 8 around it, 4 more above and below its paragraph.
        QCOMPARE(table->cell(1, 0), textWith(table->cell(1, 0), QStringLiteral("a")));
        QCOMPARE(table->cell(1, 0)->contentsMargins(), QMargins(8, 12, 8, 12));
        QCOMPARE(table->cell(1, 0)->property("ditaKind").toString(), QStringLiteral("Cell"));
    }

    void regularTextTablesJoinTheFlow()
    {
        auto v = show(topic(QStringLiteral("<p>before</p><table><tgroup><thead><row><entry>H1</entry><entry>H2</entry></row></thead>"
                                           "<tbody><row><entry>a</entry><entry><xref href='x.dita'>see</xref></entry></row>"
                                           "<row><entry><p>one</p><p>two</p></entry><entry/></row></tbody></tgroup></table><p>after</p>")));
        // Text before, the table and text after: one flow, no table widget.
        QVERIFY(!v->findChild<DitaTableWidget *>());
        QCOMPARE(textWidgets(v.get()).size(), 1);
        DitaTextWidget *flow = textWidgets(v.get()).first();
        // The empty string is the empty entry: it keeps its place among the texts as an empty run.
        QCOMPARE(texts(v.get()), (QStringList{"Topic", "before", "H1", "H2", "a", "see", "one", "two", "", "after"}));
        const auto frames = flow->document()->rootFrame()->childFrames();
        QCOMPARE(frames.size(), 1);
        auto *table = qobject_cast<QTextTable *>(frames.first());
        QVERIFY(table);
        QCOMPARE(table->rows(), 3);
        QCOMPARE(table->columns(), 2);
        const QTextTableFormat tf = table->format();
        QCOMPARE(tf.border(), 1.0);
        QCOMPARE(tf.borderBrush().color(), DitaColors::current().outlineVariant);
        QVERIFY(tf.borderCollapse());
        QCOMPARE(tf.columnWidthConstraints(), (QList<QTextLength>(2, QTextLength(QTextLength::PercentageLength, 50))));
        // Header cells bold on the raised colour; body cells plain. Padding: 8 and the
        // paragraphs' own 4 above and below.
        const QTextTableCellFormat header = table->cellAt(0, 0).format().toTableCellFormat();
        QCOMPARE(header.background().color(), DitaColors::current().raised);
        QCOMPARE(runWith(v.get(), QStringLiteral("H1")).blocks().first().begin().fragment().charFormat().fontWeight(), 700);
        QCOMPARE(runWith(v.get(), QStringLiteral("a")).blocks().first().begin().fragment().charFormat().fontWeight(), 400);
        const QTextTableCellFormat body = table->cellAt(1, 0).format().toTableCellFormat();
        QCOMPARE(body.background().style(), Qt::NoBrush);
        QCOMPARE(QMargins(body.leftPadding(), body.topPadding(), body.rightPadding(), body.bottomPadding()), QMargins(8, 12, 8, 12));
        // 4 below the first paragraph and 4 above the second add up inside a cell as they do
        // elsewhere in the flow.
        QCOMPARE(runWith(v.get(), QStringLiteral("two")).blocks().first().blockFormat().topMargin(), 4 + 4);
        // The text after the table keeps its spacing (6 below the table, 4 above the
        // paragraph) and Qt's empty block behind the table takes no height.
        const QTextBlock after = runWith(v.get(), QStringLiteral("after")).blocks().first();
        QCOMPARE(after.blockFormat().topMargin(), 6 + 4);
        // The block just before is the empty last cell, so "after" stands directly behind the
        // table with no blank block in between.
        QCOMPARE(after.previous().blockNumber(), runWith(v.get(), QStringLiteral("")).blocks().first().blockNumber());
        const QRectF tableRect = flow->document()->documentLayout()->frameBoundingRect(table);
        const QRectF afterRect = flow->document()->documentLayout()->blockBoundingRect(after);
        // Spacing of 6 and 4 plus one pixel for rounding; an extra blank line would exceed this.
        QVERIFY2(afterRect.top() - tableRect.bottom() <= 6 + 4 + 1, qPrintable(QStringLiteral("%1 %2").arg(tableRect.bottom()).arg(afterRect.top())));
        // A link in a cell is tapped like any other.
        QTest::mouseClick(flow, Qt::LeftButton, {}, flow->linkPosition(0));
        QCOMPARE(m_tapped, (QStringList{"x.dita"}));

        // A table starting a column (after a note) opens a flow of its own without a blank
        // line above it; a cell holding more than text keeps the widget table.
        auto first = show(topic(QStringLiteral("<note>n</note><table><tgroup><tbody><row><entry>x</entry></row></tbody></tgroup></table>")));
        DitaTextWidget *tableFlow = textWith(first.get(), QStringLiteral("x"));
        QVERIFY(tableFlow);
        auto *t = qobject_cast<QTextTable *>(tableFlow->document()->rootFrame()->childFrames().value(0));
        QVERIFY(t);
        // Its top border is the flow's first row of pixels (give or take Qt's rounding).
        const QImage shot = tableFlow->grab().toImage();
        int borderRow = -1;
        // Scans down the middle of the picture for the first pixel in the border colour; a blank
        // line above the table would push it beyond row 2.
        for (int y = 0; y < shot.height() && borderRow < 0; ++y)
            if (shot.pixelColor(shot.width() / 2, y) == DitaColors::current().outlineVariant)
                borderRow = y;
        QVERIFY2(borderRow >= 0 && borderRow <= 2, qPrintable(QString::number(borderRow)));
        auto mixed = show(topic(QStringLiteral("<table><tgroup><tbody><row><entry><note>n</note></entry></row></tbody></tgroup></table>")));
        QVERIFY(mixed->findChild<DitaTableWidget *>());
    }

    void raggedTableCostsItsEntries()
    {
        // One row of 2000 entries, then 2000 rows of one entry: padding every row to the
        // widest would make four million cells.
        QString wide;
        for (int i = 0; i < 2000; ++i)
            wide += QStringLiteral("<entry>w%1</entry>").arg(i);
        QString rows;
        for (int i = 0; i < 2000; ++i)
            rows += QStringLiteral("<row><entry>r%1</entry></row>").arg(i);
        auto v = show(topic(QStringLiteral("<table><tgroup><tbody><row>%1</row>%2</tbody></tgroup></table>").arg(wide, rows)));
        auto *table = v->findChild<DitaTableWidget *>();
        QVERIFY(table);
        // The numbers below need a column limit that divides 2000 evenly. With 50, for example,
        // the wide row would fill 40 grid rows, w50 would start the second, w1999 would end the
        // fortieth and r0 would follow in row 40, counted from 0.
        const int columns = DitaTableWidget::kMaxColumns;
        QCOMPARE(table->columnCount(), columns);
        // The wide row goes on over further grid rows; every entry is shown once.
        QCOMPARE(table->rowCount(), 2000 / columns + 2000);
        QVERIFY(textWith(table->cell(0, 0), QStringLiteral("w0")));
        QVERIFY(textWith(table->cell(1, 0), QStringLiteral("w%1").arg(columns)));
        QVERIFY(textWith(table->cell(2000 / columns - 1, columns - 1), QStringLiteral("w1999")));
        QVERIFY(textWith(table->cell(2000 / columns, 0), QStringLiteral("r0")));
        // The unused places of a short row stay null instead of being filled with empty cells.
        QVERIFY(!table->cell(2000 / columns, 1));
        // Widgets grow with the entries (a cell of text is one widget), not with rows times
        // columns.
        const qsizetype cells = table->findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size();
        // 2000 entries from the wide row and 2000 single ones, each a direct child of the table.
        QCOMPARE(cells, 4000);
        QVERIFY2(table->findChildren<QWidget *>().size() <= 4 * 4000, qPrintable(QString::number(table->findChildren<QWidget *>().size())));
    }

    void hostileManualFromTheServer()
    {
        // A manual whose topic pulls in itself and a chain of fragments that each pull
        // in the next one twice, served like any manual and shown like one.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Writes one file of the manual. The QFile closes when the helper returns, so the text is
        // on disk before the server reads it.
        auto write = [&](const QString &name, const QString &text) {
            QFile f(folder.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text.toUtf8());
        };
        write(QStringLiteral("root.ditamap"),
              QStringLiteral("<map><keydef keys='k' href='t.dita'/><topicref href='t.dita'/></map>"));
        // Each note f0 to f23 pulls in the next one twice, so expanding everything from f0 would
        // reach the leaf 2^24 times, about 16.8 million. The first arg() fills both %1 places with
        // i, the second fills the two %2 places with the next number.
        QString chain;
        for (int i = 0; i < 24; ++i)
            chain += QStringLiteral("<note id='f%1'><p>level %1</p><note conkeyref='k/f%2'/><note conkeyref='k/f%2'/></note>").arg(i).arg(i + 1);
        chain += QStringLiteral("<note id='f24'><p>leaf</p></note>");
        // The note x names itself as its source, the simplest cycle; the paragraph "end" behind
        // the chain shows later that the rest of the topic is still rendered.
        write(QStringLiteral("t.dita"), QStringLiteral("<topic id='t' deliveryTarget='app'><title>Hostile</title><body>"
                                                       "<note id='x' conkeyref='k/x'/>%1<p>end</p></body></topic>")
                                            .arg(chain));
        // A separate server on its own loopback address, so the shared server's folder and request
        // list are not touched.
        ManualServer server(folder.path(), QHostAddress(QStringLiteral("127.0.136.2")));
        QVERIFY(server.listen());
        DocumentationApiOptions o;
        o.docsBaseUrl = server.docsBase();
        auto api = std::make_shared<DocumentationApi>(o);
        DitaMapLoader loader([api](QString url) { return api->fetchManual(std::move(url)); });
        QStringList warnings;
        AppLogger::setConsoleSink([](const QString &) {});
        // Collects the first line of each warning for the checks below and ignores the other
        // levels.
        AppLogger::init({}, [&warnings](LogLevel level, const QStringList &lines) {
            if (level == LogLevel::Warning)
                warnings << lines.first();
        });
        const DitaMap map = waitForTask(loader.load(api->resolveUrl(QStringLiteral("root.ditamap")), QStringLiteral("en"), {}));
        QCOMPARE(map.topics.size(), 1);
        QVERIFY(map.keyStore.fragments.contains(QStringLiteral("k/x")));
        QVERIFY(map.keyStore.fragments.contains(QStringLiteral("k/f23")));
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(DitaView::fromXml(map.topics.first().xml, map.keyStore, [](const QString &) {}, map.topics.first().url,
                                            &page, m_images.get()));
        page.resize(900, 600);
        page.show();
        QCoreApplication::processEvents();
        // The log handler refers to the local list of warnings, so it is removed before that list
        // goes out of scope.
        AppLogger::resetForTests();
        AppLogger::setConsoleSink({});
        QVERIFY(texts(&page).contains(QStringLiteral("end")));
        // The innermost level is present because f23 also stands in the topic itself, independent
        // of how far the references are followed.
        QVERIFY(texts(&page).contains(QStringLiteral("level 23")));
        // A generous bound, yet far below the millions of widgets that a full expansion would
        // create.
        QVERIFY2(page.findChildren<QWidget *>().size() < 40000, qPrintable(QString::number(page.findChildren<QWidget *>().size())));
        // One warning for the cycle, and one for each limit the fan-out reached.
        QCOMPARE(warnings.filter(QStringLiteral("refers back to itself")).size(), 1);
        QVERIFY(warnings.filter(QStringLiteral("nested deeper")).size() <= 1);
        QVERIFY(warnings.filter(QStringLiteral("fragments passed")).size() <= 1);
        // At least one reference must have been left unexpanded, or no limit would have stopped
        // the doubling.
        QVERIFY(!warnings.filter(QStringLiteral("not expanded")).isEmpty());
    }

    void longTopicsLayOutTheirTextsInSlices()
    {
        // A topic far longer than its scrolled page.
        QString body;
        // 150 sections with prose, a note and a step each: several separate texts per section and
        // far more height than the window of 500 shows.
        for (int i = 0; i < 150; ++i)
            body += QStringLiteral("<section><title>Part %1</title><p>Connect the meter to the device with a shielded cable "
                                   "of at most 100 m and keep it away from power lines; twist the A and B wires. Connect "
                                   "the shield at one end only, the device end, and put a terminating resistor of 120 ohm "
                                   "at both ends of the bus.</p>"
                                   "<note><p>Switch the inverter off first (%1).</p></note>"
                                   "<steps><step><cmd>Open the menu %1.</cmd><stepresult>It opens.</stepresult></step></steps>"
                                   "</section>")
                        .arg(i);
        QWidget window;
        auto *outer = new QVBoxLayout(&window);
        auto *scroll = new QScrollArea;
        // Makes the page follow the width of the scroll area, so that resizing the window below
        // forces the texts to wrap anew.
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *view = DitaView::fromXml(topic(body), {}, [](const QString &) {}, kTopicUrl, nullptr, m_images.get());
        layout->addWidget(view);
        layout->addStretch(1);
        scroll->setWidget(page);
        window.resize(800, 500);
        // Collected once and used to the end. This works because resizing keeps the text widgets
        // and just lays them out again.
        const QList<DitaTextWidget *> all = textWidgets(view);
        QVERIFY(all.size() > 300);
        DitaTextWidget *first = all.first();
        DitaTextWidget *last = all.last();

        // Heights hold for every text once the queue is through, and the page is as high as
        // its content: no text is left at an estimate.
        auto exact = [&] {
            QCoreApplication::sendPostedEvents();
            for (DitaTextWidget *t : all) {
                if (!t->isLaidOut())
                    return QStringLiteral("not laid out: ") + t->runTexts().join(QLatin1Char('|'));
                const QMargins m = t->contentsMargins();
                // The expected height is the document's, rounded up, plus the margins; a text
                // still at its estimate would usually differ.
                if (t->height() != qCeil(t->document()->size().height()) + m.top() + m.bottom())
                    return QStringLiteral("height %1 of %2").arg(t->height()).arg(t->runTexts().join(QLatin1Char('|')));
            }
            if (view->height() != view->heightForWidth(view->width()))
                return QStringLiteral("view %1, content %2").arg(view->height()).arg(view->heightForWidth(view->width()));
            return QString();
        };

        // The first turn of the event loop lays out the text on screen; the end of the topic
        // waits for later slices.
        window.show();
        // Exactly one turn: waiting longer here would let later slices run and lay out the end of
        // the topic too.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(first->isLaidOut());
        QVERIFY(!last->isLaidOut());
        QVERIFY(view->layoutPending());
        // Keeps the event loop running until the queue is empty; the heights are compared after
        // that.
        QTRY_VERIFY(!view->layoutPending());
        QTRY_COMPARE(exact(), QString());
        // Kept to show further down that the same content gets higher on a narrower page.
        const int tall = view->height();

        // A narrower page scrolled to the middle: again the text on screen first, the rest
        // (the top and the end of the topic too) in later slices, and then exact heights
        // (narrower text takes more lines).
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        // A new width makes the earlier layouts outdated, so even the first text, finished before,
        // has to wait again.
        window.resize(500, 500);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        DitaTextWidget *middle = nullptr;
        // Picks the first text in order with any part on screen. It must differ from the topic's
        // first text, or the scrolling would have had no effect.
        for (DitaTextWidget *t : all)
            if (!t->visibleRegion().isEmpty() && !middle)
                middle = t;
        QVERIFY(middle && middle != first);
        QVERIFY(middle->isLaidOut());
        QVERIFY(!first->isLaidOut());
        QVERIFY(!last->isLaidOut());
        QTRY_VERIFY(!view->layoutPending());
        QTRY_COMPARE(exact(), QString());
        QVERIFY2(view->height() > tall, qPrintable(QStringLiteral("%1 %2 %3").arg(view->height()).arg(tall).arg(view->width())));
        QCOMPARE(view->height(), view->heightForWidth(view->width()));

        // finishLayout does the rest at once.
        window.resize(700, 500);
        QCoreApplication::sendPostedEvents();
        // Work must be pending here, or the following call would have nothing to prove.
        QVERIFY(view->layoutPending());
        view->finishLayout();
        QVERIFY(!view->layoutPending());
        QVERIFY(last->isLaidOut());
    }

    void wholeManualFromTheServer()
    {
        DocumentationApiOptions o;
        o.docsBaseUrl = m_docs->docsBase();
        auto api = std::make_shared<DocumentationApi>(o);
        DitaMapLoader loader([api](QString url) { return api->fetchManual(std::move(url)); });
        // The device already goes into loading, while the vendor x300 and the mode are applied to
        // each topic's XML by filterDita before it is rendered.
        const DitaMap map = waitForTask(loader.load(api->resolveUrl(QStringLiteral("voltaris/root.ditamap")),
                                                    QStringLiteral("en"), {QStringLiteral("brenvo")}));
        QStringList titles;
        QWidget page;
        auto *layout = new QVBoxLayout(&page);
        for (const DitaMapTopic &t : map.topics) {
            const QString xml = filterDita(t.xml, {QStringLiteral("brenvo")}, QStringList{QStringLiteral("x300")},
                                           QStringLiteral("modbus-tcp-read"));
            layout->addWidget(DitaView::fromXml(xml, map.keyStore, [](const QString &) {}, t.url, &page, m_images.get()));
        }
        page.resize(900, 600);
        page.show();
        QCoreApplication::processEvents();
        const QStringList shown = texts(&page);
        // Texts are collected right after a single turn of the event loop: they are available
        // before the images have loaded and before the layout is complete.
        QVERIFY(shown.contains(QStringLiteral("Before you start")));
        QVERIFY(shown.contains(QStringLiteral("Wiring the Brenvo")));
        QVERIFY(!shown.contains(QStringLiteral("Wiring the Kestro")));
        QVERIFY(!shown.contains(QStringLiteral("Only on the website")));
        // Key texts, the conkeyref note, the menu cascade and the CDATA code block.
        QVERIFY(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Connect your Voltaris X200 / X300 so that")));
        QVERIFY(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Settings › Communication › Modbus TCP")));
        QVERIFY(shown.join(QLatin1Char('\n')).contains(QStringLiteral("Parts inside carry dangerous voltage for up to 5 minutes.")));
        QVERIFY(shown.contains(QStringLiteral("GET 40083 (2 registers)\n  -> 0x0000 0x1F40   <8000 W>")));
        // The selection names x300, so the sentence about the X300 stays and the one about the
        // X200 is gone.
        QVERIFY(shown.contains(QStringLiteral("The X300 answers on unit ID 3.")));
        QVERIFY(!shown.contains(QStringLiteral("The X200 needs firmware 2.4 for Modbus TCP.")));
        // Every figure loads from the server except the one the manual names wrongly.
        const auto images = page.findChildren<DitaFigureImage *>();
        QVERIFY(images.size() >= 5);
        for (auto *image : images) {
            // Waits for each figure in turn, so the verdict below is about a final state and not
            // about one still loading.
            QTRY_VERIFY(image->state() != DitaFigureImage::State::Loading);
            const QString url = image->url().value_or(QStringLiteral("(none)"));
            const auto expected = url.endsWith(QLatin1String("/voltaris/images/missing.png")) ? DitaFigureImage::State::Placeholder
                                                                                              : DitaFigureImage::State::Image;
            QVERIFY2(image->state() == expected, qPrintable(url));
        }
        // Images are fetched once however often they are shown.
        QCOMPARE(m_docs->fetchCount(QStringLiteral("voltaris/images/wiring.svg")), 1);
    }
};

// Unlike the guiless variant, this main creates a full QApplication, which widgets require.
QTEST_MAIN(TestDitaView)
#include "tst_dita_view.moc"
