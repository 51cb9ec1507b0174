/*
 * Tests the topic parser by comparing the text dump of its block tree with an expected string.
 * Most cases are table rows: a data function lists XML and expectation, and the test function of
 * the same name runs once per row with a fixed key store. The later tests cover limits: malformed
 * and very deep XML, fragments that refer back to themselves, and fragments that multiply. Those
 * on fragments build a WarningLog before parsing, so that the number of logged warnings can be
 * checked as well.
 */
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_dita/dita_parser.h"

#include <QElapsedTimer>
#include <QTest>

using namespace ondrel;

namespace {
// `topic` and `body` point into `blocks`, which therefore has to live until the dump is made. Only
// the inner blocks are dumped, so the expected strings leave out the two enclosing sections.
QString parseBody(const QString &bodyXml, const DitaKeyStore &keys = {})
{
    // The body of a topic without title: Section(null, [Section(null, [...])]).
    const DitaBlocks blocks = DitaParser::parse(QStringLiteral("<topic><body>") + bodyXml + QStringLiteral("</body></topic>"), keys);
    auto *topic = blocks.first()->as<DitaSection>();
    auto *body = topic->blocks.first()->as<DitaSection>();
    return dumpDita(body->blocks);
}
// The warning lines logged while it lives.
struct WarningLog {
    QStringList lines;
    WarningLog()
    {
        // An empty console sink keeps expected warnings out of the test output.
        AppLogger::setConsoleSink([](const QString &) {});
        // The callback holds `this`, so the object must stay where it is and the logger must let
        // go of it before `lines` is destroyed; the destructor sees to that.
        AppLogger::init({}, [this](LogLevel level, const QStringList &record) {
            // Keeps the first line of a record, so one warning counts as one entry however many
            // lines it has.
            if (level == LogLevel::Warning)
                lines << record.first();
        });
    }
    ~WarningLog()
    {
        AppLogger::resetForTests();
        AppLogger::setConsoleSink({});
    }
};

// Nodes of the tree as the view would build it: shared fragments count at every use.
qint64 countNodes(const DitaInlines &inlines);
// Descends into sections, notes, unknown blocks and paragraphs; any other block counts as one
// node. That is enough for the fanOut trees, which are made of notes and paragraphs.
qint64 countNodes(const DitaBlocks &blocks)
{
    qint64 n = 0;
    for (const DitaBlockPtr &b : blocks) {
        ++n;
        // The title is optional, and its inlines count as nodes too.
        if (auto *s = b->as<DitaSection>())
            n += countNodes(s->blocks) + (s->title ? countNodes(*s->title) : 0);
        else if (auto *note = b->as<DitaNote>())
            n += countNodes(note->blocks);
        else if (auto *u = b->as<DitaUnknown>())
            n += countNodes(u->blocks);
        else if (auto *p = b->as<DitaParagraph>())
            n += countNodes(p->inlines);
    }
    return n;
}
qint64 countNodes(const DitaInlines &inlines)
{
    // Adds this level in one go, then descends only into styled runs, which have children.
    qint64 n = inlines.size();
    for (const DitaInlinePtr &i : inlines)
        if (auto *s = i->as<DitaStyled>())
            n += countNodes(s->children);
    return n;
}

// `levels` fragments "k/f0".."k/f<levels-1>", each a note holding `width` notes that
// refer to the next one; the last holds a paragraph.
DitaKeyStore fanOut(int levels, int width)
{
    DitaKeyStore keys;
    // Full expansion holds width to the power of levels leaves: fanOut(2, 5) gives 25 for each use
    // of "k/f0".
    for (int i = 0; i < levels; ++i) {
        QString inner;
        for (int w = 0; w < width; ++w)
            inner += QStringLiteral("<note conkeyref='k/f%1'/>").arg(i + 1);
        // `inner` goes in with the last arg(), after the level number has filled both places of
        // %1.
        keys.fragments.insert(QStringLiteral("k/f%1").arg(i), QStringLiteral("<note id='f%1'><p>level %1</p>%2</note>").arg(i).arg(inner));
    }
    // Ends the chain: without this entry the last references would point to a missing fragment.
    keys.fragments.insert(QStringLiteral("k/f%1").arg(levels), QStringLiteral("<note id='f%1'><p>leaf</p></note>").arg(levels));
    return keys;
}

} // namespace

class TestDitaParser : public QObject {
    Q_OBJECT
private slots:
    void blocks_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("expected");
        // A run of whitespace becomes one blank and is kept at the paragraph's ends, so the line
        // break before "Press" turns into a leading blank.
        QTest::newRow("paragraph whitespace")
            << "<p>\n  Press <b>OK</b>\n</p>"
            << R"([Paragraph([Text(" Press "), Styled(b, [Text("OK")]), Text(" ")])])";
        // A block image cannot stay inside a paragraph, so the paragraph is split around it and
        // the three parts are held together by a section without title.
        QTest::newRow("break image splits paragraph")
            << R"(<p>Before<image href="a.png" placement="break"/>After</p>)"
            << R"([Section(null, [Paragraph([Text("Before")]), Figure("a.png", null, null, null, null), Paragraph([Text("After")])])])";
        // With a single part left there is no wrapping section and no empty paragraph around the
        // figure.
        QTest::newRow("only break image") << R"(<p><image href="a.png" placement="break"/></p>)"
                                          << R"([Figure("a.png", null, null, null, null)])";
        QTest::newRow("empty p") << "<p/>" << "[Paragraph([])]";
        QTest::newRow("image placement not exactly break stays inline")
            << R"(<p><image href="a.png" placement="Break"/></p>)" << R"([Paragraph([InlineImage("a.png")])])";
        // Once an item has a block child, loose text next to it is lost.
        QTest::newRow("li text beside block child is dropped")
            << "<ul><li>loose<p>kept</p></li></ul>" << R"([UnorderedList([[Paragraph([Text("kept")])]])])";
        // An empty item still yields an empty paragraph, so it keeps its place in the list.
        QTest::newRow("li with text and empty li")
            << "<ol><li>one</li><li/></ol>" << R"([OrderedList([[Paragraph([Text("one")])], [Paragraph([])]])])";
        // The blank between the two controls gives way to the separator and does not appear beside
        // it.
        QTest::newRow("menucascade")
            << "<p><menucascade><uicontrol>File</uicontrol> <uicontrol>Save</uicontrol></menucascade></p>"
            << "[Paragraph([Styled(-, [Styled(b, [Text(\"File\")]), Text(\" \u203A \"), Styled(b, [Text(\"Save\")])])])]";
        // The keyword's own text is the fallback for an unknown key, and it is trimmed.
        QTest::newRow("keyword without key keeps own text")
            << R"(<p><keyword keyref="missing"> Own </keyword></p>)" << R"([Paragraph([Text("Own")])])";
        QTest::newRow("keyword with key text") << R"(<p><keyword keyref="prod">x</keyword></p>)"
                                                << R"([Paragraph([Text("Brenvo 9s")])])";
        QTest::newRow("attention in any case is warning") << R"(<note type="ATTENTION">x</note>)"
                                                           << R"([Note(warning, [Paragraph([Text("x")])])])";
        // Both an unknown type and a missing one end up as "note".
        QTest::newRow("unlisted note type") << R"(<note type="odd">x</note><note/>)"
                                            << R"([Note(note, [Paragraph([Text("x")])]), Note(note, [])])";
        // The fragment stands in for the whole element, so its type "tip" beats the "warning" of
        // the referring note.
        QTest::newRow("conkeyref fragment keeps its own note type")
            << R"(<note type="warning" conkeyref="warn/tip1"/>)" << R"([Note(tip, [Paragraph([Text("Hint")])])])";
        QTest::newRow("conkeyref without fragment") << R"(<note conkeyref="none/x"/>)" << "[Note(note, [])]";
        // A fragment without markup has no type of its own, so here the referring note's "danger"
        // stays. The blanks around the text are trimmed.
        QTest::newRow("plain text fragment") << R"(<note type="danger" conkeyref="warn/plain"/>)"
                                             << R"([Note(danger, [Paragraph([Text("Mains voltage")])])])";
        // Line break and indentation must survive here, unlike in a paragraph. The expected string
        // is raw, so its \n is the escape written by the dump.
        QTest::newRow("cdata code block keeps its text")
            << "<codeblock><![CDATA[a < b\n  c]]></codeblock>" << R"([CodeBlock("a < b\n  c")])";
        // The prolog vanishes with its content, while an unknown element loses its loose text but
        // keeps the blocks it knows.
        QTest::newRow("prolog dropped, unknown keeps known children")
            << "<prolog><p>x</p></prolog><dl>lost<p>kept</p></dl>" << R"([Unknown([Paragraph([Text("kept")])])])";
        // A stepsection becomes an entry of its own among the steps, with neither info nor result.
        // Bare text in "info" gets a paragraph around it.
        QTest::newRow("steps")
            << "<steps><stepsection>Prepare</stepsection><step><cmd>Open</cmd><info>Careful</info><stepresult><p>Done</p></stepresult></step></steps>"
            << R"([Steps([Step(section [Text("Prepare")], info=null, result=null), Step([Text("Open")], info=[Paragraph([Text("Careful")])], result=[Paragraph([Text("Done")])])])])";
        // The second head row is dropped; it must not slip into the body.
        QTest::newRow("thead keeps first row only")
            << "<table><tgroup><thead><row><entry>H1</entry></row><row><entry>H2</entry></row></thead><tbody><row><entry>B</entry></row></tbody></tgroup></table>"
            << R"([Table(header=[[Paragraph([Text("H1")])]], [[[Paragraph([Text("B")])]]])])";
        QTest::newRow("simpletable sthead")
            << "<simpletable><sthead><stentry>H</stentry></sthead><strow><stentry>V</stentry></strow></simpletable>"
            << R"([Table(header=[[Paragraph([Text("H")])]], [[[Paragraph([Text("V")])]]])])";
        // A table whose cells hold nothing but images is treated as layout: one row of three
        // images becomes one figure row.
        QTest::newRow("image table row becomes figure row")
            << R"(<table><tgroup><tbody><row><entry><image href="a"/></entry><entry><image href="b"/></entry><entry><image href="c"/></entry></row></tbody></tgroup></table>)"
            << R"([FigureRow([Figure("a", null, null, null, null), Figure("b", null, null, null, null), Figure("c", null, null, null, null)])])";
        // The column width of 1in is 96 pixels and fills in for the first image, while the second
        // keeps its own 10. Two rows of one image each become figures stacked in a section.
        QTest::newRow("image table colspec fills missing width only")
            << R"(<table><tgroup><colspec colwidth="1in"/><tbody><row><entry><image href="a"/></entry></row><row><entry><image href="b" width="10"/></entry></row></tbody></tgroup></table>)"
            << R"([Section(null, [Figure("a", null, null, 96, null), Figure("b", null, null, 10, null)])])";
        // A single empty cell is enough to keep it a table, and that cell gets an empty paragraph.
        QTest::newRow("image table with empty cell stays table")
            << R"(<table><tgroup><tbody><row><entry><image href="a"/></entry><entry/></row></tbody></tgroup></table>)"
            << R"([Table(header=null, [[[Figure("a", null, null, null, null)], [Paragraph([])]]])])";
        // The title becomes the caption as inlines, while the alt text is trimmed to a plain
        // string.
        QTest::newRow("fig with caption and alt child")
            << R"(<fig><title>Wiring</title><image href="w.png"><alt> Terminal </alt></image></fig>)"
            << R"([Figure("w.png", "Terminal", [Text("Wiring")], null, null)])";
        QTest::newRow("image by keyref") << R"(<image keyref="logo"/>)"
                                         << R"([Figure("https://docs.test/img/logo.png", null, null, null, null)])";
        // The escaped ampersand must be decoded once only: "&amp;nbsp;" has to come out as the
        // literal text "&nbsp;".
        QTest::newRow("named html entity mapped, unknown dropped")
            << "<p>a&nbsp;b&bogus;c &amp;nbsp;</p>" << "[Paragraph([Text(\"a b" "c &nbsp;\")])]";
        // Elements are matched by local name, and the prefix needs no namespace declaration.
        QTest::newRow("prefixed names") << "<dita:p>x</dita:p>" << R"([Paragraph([Text("x")])])";
    }
    void blocks()
    {
        QFETCH(QString, xml);
        QFETCH(QString, expected);
        // One store serves all rows, so a key missing here, such as "missing" or "none/x", is
        // missing on purpose.
        DitaKeyStore keys;
        keys.keyTexts.insert(QStringLiteral("prod"), QStringLiteral("Brenvo 9s"));
        keys.fragments.insert(QStringLiteral("warn/tip1"), QStringLiteral(R"(<note type="tip" id="tip1">Hint</note>)"));
        keys.fragments.insert(QStringLiteral("warn/plain"), QStringLiteral("  Mains voltage "));
        keys.imageHrefs.insert(QStringLiteral("logo"), QStringLiteral("https://docs.test/img/logo.png"));
        QCOMPARE(parseBody(xml, keys), expected);
    }

    // The title moves into the section itself, while the short description becomes its first
    // block. A root that is dropped yields an empty list and not an error.
    void topicRoot()
    {
        const DitaBlocks blocks = DitaParser::parse(
            QStringLiteral("<concept id='c'><title>Setup</title><shortdesc>Short</shortdesc><conbody><p>x</p></conbody></concept>"), {});
        QCOMPARE(dumpDita(blocks),
                 QStringLiteral(R"([Section([Text("Setup")], [ShortDesc([Text("Short")]), Section(null, [Paragraph([Text("x")])])])])"));
        QVERIFY(DitaParser::parse(QStringLiteral("<prolog/>"), {}).isEmpty());
    }

    // A negative expectation stands for "no length". Pixels are counted at 96 to the inch, so 12pt
    // is 12 * 96 / 72 = 16.
    void lengths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("pixels");
        QTest::newRow("inches") << "2in" << 192.0;
        QTest::newRow("mm") << "10mm" << 10 * 96 / 25.4;
        QTest::newRow("pt") << "12pt" << 16.0;
        QTest::newRow("bare") << "40" << 40.0;
        QTest::newRow("blanks and upper case") << "  3 CM " << 3 * 96 / 2.54;
        // Relative sizes have no pixel value of their own and must be refused, not read as 50 or
        // 2.
        QTest::newRow("percent") << "50%" << -1.0;
        QTest::newRow("proportional") << "2*" << -1.0;
    }
    void lengths()
    {
        QFETCH(QString, text);
        QFETCH(double, pixels);
        const auto v = DitaParser::parseLength(text);
        if (pixels < 0)
            QVERIFY(!v);
        else
            QVERIFY(v && qAbs(*v - pixels) < 1e-9);
    }

    // An unclosed element, an empty text and a second root are each an error; none may give a
    // partial tree.
    void malformedTopicFails()
    {
        QVERIFY_THROWS_EXCEPTION(XmlException, DitaParser::parse(QStringLiteral("<topic><p></topic>"), {}));
        QVERIFY_THROWS_EXCEPTION(XmlException, DitaParser::parse(QStringLiteral(""), {}));
        QVERIFY_THROWS_EXCEPTION(XmlException, DitaParser::parse(QStringLiteral("<a/><b/>"), {}));
    }

    void deepNestingIsAFormatErrorNotACrash()
    {
        // Deep enough to exhaust the stack of a walk that recurses once per level, so the parser
        // has to refuse the depth with an exception.
        const int deep = 200000;
        QString xml = QStringLiteral("<topic>");
        for (int i = 0; i < deep; ++i)
            xml += QStringLiteral("<ph>");
        for (int i = 0; i < deep; ++i)
            xml += QStringLiteral("</ph>");
        xml += QStringLiteral("</topic>");
        QVERIFY_THROWS_EXCEPTION(XmlException, DitaParser::parse(xml, {}));
        // Ordinary depth still parses, siblings after a deep branch included.
        QString ok = QStringLiteral("<topic>");
        for (int i = 0; i < 100; ++i)
            ok += QStringLiteral("<ph>");
        ok += QStringLiteral("x");
        for (int i = 0; i < 100; ++i)
            ok += QStringLiteral("</ph>");
        ok += QStringLiteral("<p>after</p></topic>");
        // The paragraph stands after the deep branch, so finding it shows that the depth count
        // goes down again when a branch closes.
        QVERIFY(dumpDita(DitaParser::parse(ok, {})).contains(QStringLiteral("after")));
    }

    // A reference that closes a cycle yields no block, while everything before and beside it
    // stays.
    void conkeyrefCycles_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("note is its own fragment") << "<note id='x' conkeyref='k/x'/><p>after</p>"
                                                  << R"([Paragraph([Text("after")])])";
        // a expands to b, and b's reference back to a is dropped, so each text appears once.
        QTest::newRow("two fragments refer to each other")
            << "<note conkeyref='k/a'/>"
            << R"([Note(tip, [Paragraph([Text("A")]), Note(note, [Paragraph([Text("B")])])])])";
        // What counts is whether a fragment is open at the moment, not whether it was used before;
        // a plain list of used keys would break this row.
        QTest::newRow("same fragment twice, side by side, is no cycle")
            << "<note conkeyref='k/leaf'/><note conkeyref='k/leaf'/>"
            << R"([Note(tip, [Paragraph([Text("Leaf")])]), Note(tip, [Paragraph([Text("Leaf")])])])";
        QTest::newRow("cycle through a conref attribute") << "<note conref='k/c'/>" << "[]";
    }
    void conkeyrefCycles()
    {
        QFETCH(QString, body);
        QFETCH(QString, expected);
        DitaKeyStore keys;
        keys.fragments.insert(QStringLiteral("k/x"), QStringLiteral("<note id='x' conkeyref='k/x'/>"));
        keys.fragments.insert(QStringLiteral("k/a"), QStringLiteral("<note id='a' type='tip'><p>A</p><note conkeyref='k/b'/></note>"));
        keys.fragments.insert(QStringLiteral("k/b"), QStringLiteral("<note id='b'><p>B</p><note conkeyref='k/a'/></note>"));
        keys.fragments.insert(QStringLiteral("k/c"), QStringLiteral("<note conref='k/c'/>"));
        keys.fragments.insert(QStringLiteral("k/leaf"), QStringLiteral("<note type='tip'>Leaf</note>"));
        // Must exist before the parse, or the warning would be missed.
        WarningLog log;
        QCOMPARE(parseBody(body, keys), expected);
        // Depends on the row's name: a row without a cycle has to begin with "same".
        const bool cyclic = !QByteArray(QTest::currentDataTag()).startsWith("same");
        QCOMPARE(log.lines.size(), cyclic ? 1 : 0);
        if (cyclic)
            QVERIFY(log.lines.first().contains(QStringLiteral("refers back to itself")));
    }

    void conkeyrefFanOutIsBounded_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<int>("width");
        // Two to the power of 24 is 16,777,216 leaves for one use of the fragment.
        QTest::newRow("24 levels of two") << 24 << 2;
        // Sixteen to the power of 6 gives the same 16,777,216 leaves with little nesting, so a
        // limit on depth alone would not stop it.
        QTest::newRow("6 levels of sixteen") << 6 << 16;
        // 3000 * 3000 makes 9,000,000 leaves from just two levels, the widest case.
        QTest::newRow("2 levels of 3000") << 2 << 3000;
    }
    void conkeyrefFanOutIsBounded()
    {
        QFETCH(int, levels);
        QFETCH(int, width);
        const DitaKeyStore keys = fanOut(levels, width);
        WarningLog log;
        QElapsedTimer timer;
        timer.start();
        // The fragment is used twice, so the second use meets a budget the first has already drawn
        // on; the closing paragraph shows whether parsing goes on afterwards.
        const DitaBlocks blocks = DitaParser::parse(
            QStringLiteral("<topic><body><note conkeyref='k/f0'/><note conkeyref='k/f0'/><p>after</p></body></topic>"), keys);
        // A hang guard only: unbounded, these take minutes and gigabytes.
        QVERIFY2(timer.elapsed() < 120000, qPrintable(QString::number(timer.elapsed())));
        const qint64 nodes = countNodes(blocks);
        // Every node of an expansion was paid for with at least a few characters of
        // fragment text, so the budget bounds the tree.
        QVERIFY2(nodes <= DitaParser::kMaxConrefExpansion / 4, qPrintable(QString::number(nodes)));
        // The outermost level must be there: the limit cuts an expansion short and does not throw
        // all of it away.
        QVERIFY(dumpDita(blocks).contains(QStringLiteral("level 0")));
        // The topic's own content after the refused references must be complete, and the tree
        // properly closed.
        QVERIFY(dumpDita(blocks).endsWith(QStringLiteral("Paragraph([Text(\"after\")])])])]")));
        // Stopped with one warning, whichever limit came first.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines.first().contains(QStringLiteral("not expanded")));
    }

    void conkeyrefExpansionWithinBudgetIsComplete()
    {
        // An honest manual: a warning reused on every step of a long task, nested once.
        const DitaKeyStore keys = fanOut(2, 5);
        // Here the log has to stay empty: hitting a limit would show up as a warning.
        WarningLog log;
        QString body;
        for (int i = 0; i < 20; ++i)
            body += QStringLiteral("<note conkeyref='k/f0'/>");
        const DitaBlocks blocks = DitaParser::parse(QStringLiteral("<topic><body>%1</body></topic>").arg(body), keys);
        // 20 uses, each with 5 notes that hold 5 leaves, make 500; a lower count would mean that
        // something was cut.
        QCOMPARE(dumpDita(blocks).count(QStringLiteral("leaf")), 20 * 5 * 5);
        QVERIFY(log.lines.isEmpty());
    }

    void doctypeIsNeverApplied()
    {
        // Entity x is declared in the DOCTYPE with an external source. The declaration must have
        // no effect, so the reference vanishes like that of an unknown name and "a&x;b" becomes
        // "ab".
        const QString xml = QStringLiteral(
            "<?xml version='1.0'?><!DOCTYPE topic SYSTEM \"file:///etc/passwd\" [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
            "<topic><body><p>a&x;b</p></body></topic>");
        const DitaBlocks blocks = DitaParser::parse(xml, {});
        QVERIFY(dumpDita(blocks).contains(QStringLiteral("Text(\"ab\")")));
    }
};

QTEST_GUILESS_MAIN(TestDitaParser)
#include "tst_dita_parser.moc"
