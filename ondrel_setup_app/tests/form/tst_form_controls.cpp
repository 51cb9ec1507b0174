// The wizard's input controls: what they show, what they filter and what they report.
#include "ondrel_core/components/switch.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/components/form/int_field.h"
#include "ondrel_setup_app/components/form/modifier_switch.h"
#include "ondrel_setup_app/components/int_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractItemView>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <numeric>

using namespace ondrel;

namespace {

// The order None, Even, Odd differs from the orders handed to the choice controls below, so a
// control that sorted by enumerator value would fail.
enum class Parity { None, Even, Odd };

// The switch has no default, which lets a compiler warn when an enumerator is added without a
// label. A value outside the enum gives a null string.
QString parityLabel(Parity p)
{
    switch (p) {
    case Parity::None:
        return QStringLiteral("None");
    case Parity::Even:
        return QStringLiteral("Even");
    case Parity::Odd:
        return QStringLiteral("Odd");
    }
    return {};
}

// Goes through the clipboard and the platform's paste shortcut, so the text takes the same path as
// a user's paste. It replaces the clipboard's content, and it inserts at the cursor unless the
// caller has selected the old text first.
void paste(QLineEdit *edit, const QString &text)
{
    QApplication::clipboard()->setText(text);
    edit->setFocus();
    QTest::keySequence(edit, QKeySequence::Paste);
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data fills the rows for the slot of
// the same name. The controls are driven with simulated keys and clicks, and their callbacks write
// into locals captured by reference. Those locals are declared before the control so that they
// outlive it. Comparing whole lists checks the number and order of reports as well as their
// values.
class TstFormControls : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots, so the controls are all built under the same theme.
    void initTestCase() { applyTheme(*qApp, lightTheme()); }

    // The reported column holds one entry per key that leaves a number in the field. For "0012"
    // the texts 0, 00, 001 and 0012 give 0, 0, 1 and 12.
    void formIntFieldFiltersAndReports_data()
    {
        QTest::addColumn<bool>("allowNegative");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QList<qint64>>("reported");
        QTest::newRow("minus dropped without sign") << false << "-5" << "5" << QList<qint64>{5};
        QTest::newRow("lone minus reports nothing") << true << "-" << "-" << QList<qint64>{};
        // The minus is refused because it is not at the start, so that key changes nothing and
        // reports nothing: 1, 12, then 123.
        QTest::newRow("minus typed inside dropped") << true << "12-3" << "123" << QList<qint64>{1, 12, 123};
        // The minus alone is not a number yet, so the first report comes with the 4.
        QTest::newRow("negative number") << true << "-40" << "-40" << QList<qint64>{-4, -40};
        QTest::newRow("leading zeros") << false << "0012" << "0012" << QList<qint64>{0, 0, 1, 12};
        QTest::newRow("letter first") << true << "a5" << "5" << QList<qint64>{5};
        // Twenty nines are typed but only eighteen reports are expected. The largest qint64 is
        // 9223372036854775807, so eighteen nines fit and nineteen do not. The last two digits
        // still show in the field.
        QTest::newRow("beyond 64 bits") << false << "99999999999999999999" << "99999999999999999999"
                                        << QList<qint64>{9, 99, 999, 9999, 99999, 999999, 9999999, 99999999, 999999999,
                                                         9999999999, 99999999999, 999999999999, 9999999999999,
                                                         99999999999999, 999999999999999, 9999999999999999,
                                                         99999999999999999, 999999999999999999};
    }
    // The callback only records and never calls setValue, so the text stays as typed, leading
    // zeros included.
    void formIntFieldFiltersAndReports()
    {
        QFETCH(bool, allowNegative);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QList<qint64>, reported);
        QList<qint64> got;
        form::IntField field({.label = "Register", .value = 0, .onChanged = [&](qint64 v) { got.append(v); },
                              .allowNegative = allowNegative});
        // A report caused by clearing would land in got too, so the expected lists also require
        // that emptying the field is silent.
        field.lineEdit()->clear();
        QTest::keyClicks(field.lineEdit(), typed);
        QCOMPARE(field.lineEdit()->text(), shown);
        QCOMPARE(got, reported);
    }

    // Here the owner writes the stored number back from inside the callback, so setValue runs
    // while the field is still handling the edit. That must neither loop nor disturb the text
    // being typed.
    void formIntFieldPasteAndRedraw()
    {
        qint64 stored = 7;
        // The callback needs the field's address before the field exists, so it goes through this
        // pointer. It is null until construction is over, which means the constructor must not
        // report.
        form::IntField *fieldPtr = nullptr;
        form::IntField field({.label = "Unit", .value = stored, .onChanged = [&](qint64 v) {
                                  stored = v;
                                  fieldPtr->setValue(stored); // the owner draws again with what it stored
                              }});
        fieldPtr = &field;
        // With the old text selected the paste replaces the 7; without the selection the 7 would
        // stay next to the pasted digits.
        field.lineEdit()->selectAll();
        paste(field.lineEdit(), QStringLiteral("1a2"));
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("12"));
        QCOMPARE(stored, 12);

        // With a sign allowed, only the leading number of a pasted text survives.
        form::IntField signedField({.label = "Offset", .value = 0, .allowNegative = true});
        signedField.lineEdit()->selectAll();
        paste(signedField.lineEdit(), QStringLiteral("12-3"));
        QCOMPARE(signedField.lineEdit()->text(), QStringLiteral("12"));

        // Leading zeros come back as the stored number's form.
        field.lineEdit()->clear();
        // The owner redraws after each report, so the text ends as 12, while the table test above,
        // which has no redraw, keeps 0012.
        QTest::keyClicks(field.lineEdit(), QStringLiteral("0012"));
        QCOMPARE(stored, 12);
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("12"));

        // Clearing reports nothing; the next redraw puts the stored number back.
        field.lineEdit()->selectAll();
        // An empty text is not a number here, so stored keeps its 12 although the field shows
        // nothing.
        QTest::keyClick(field.lineEdit(), Qt::Key_Backspace);
        QCOMPARE(field.lineEdit()->text(), QString());
        QCOMPARE(stored, 12);
        field.setValue(stored);
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("12"));

        // A redraw with the same text keeps the caret of an ongoing edit.
        field.lineEdit()->setCursorPosition(1);
        field.setValue(12);
        QCOMPARE(field.lineEdit()->cursorPosition(), 1);
    }

    // The hint is joined to the label with a spaced dash, and without a hint the label stands
    // alone. The visible label and the accessible name must carry the same joined text.
    void formIntFieldCaption()
    {
        QCOMPARE(form::IntField::caption("Separate feed-in register", QStringLiteral("0 if not present")),
                 QStringLiteral("Separate feed-in register \u2014 0 if not present"));
        QCOMPARE(form::IntField::caption("Register", std::nullopt), QStringLiteral("Register"));
        form::IntField field({.label = "A", .hint = QStringLiteral("b")});
        QCOMPARE(field.label()->text(), QStringLiteral("A \u2014 b"));
        QCOMPARE(field.lineEdit()->accessibleName(), QStringLiteral("A \u2014 b"));
    }

    // This IntField is a different class from form::IntField: an empty field is a value of its
    // own, reported as nullopt, and the hint is shown as placeholder rather than in the caption.
    void nullableIntField()
    {
        QList<std::optional<qint64>> got;
        IntField field({.label = "Minimum power", .hint = QStringLiteral("500–9000"), .suffix = QStringLiteral("W"),
                        .value = 1500, .onChanged = [&](std::optional<qint64> v) { got.append(v); }});
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("1500"));
        QCOMPARE(field.lineEdit()->placeholderText(), QStringLiteral("500–9000"));

        // Clearing reports absent once; a redraw with absent leaves the empty field alone.
        field.lineEdit()->selectAll();
        QTest::keyClick(field.lineEdit(), Qt::Key_Delete);
        QCOMPARE(got, (QList<std::optional<qint64>>{std::nullopt}));
        field.setValue(std::nullopt);
        QCOMPARE(field.lineEdit()->text(), QString());
        QCOMPARE(got.size(), 1);

        // Digits only; a dropped sign or letter reports nothing.
        QTest::keyClicks(field.lineEdit(), QStringLiteral("-2x0"));
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("20"));
        QCOMPARE(got, (QList<std::optional<qint64>>{std::nullopt, 2, 20}));

        // A value set from elsewhere shows.
        field.setValue(9000);
        QCOMPARE(field.lineEdit()->text(), QStringLiteral("9000"));

        // More digits than 64 bits hold: absent.
        QCOMPARE(IntField::parse(QStringLiteral("99999999999999999999")), std::nullopt);
        // Spaces around the number are ignored when parsing.
        QCOMPARE(IntField::parse(QStringLiteral(" 42 ")), std::optional<qint64>(42));

        field.setErrorText(QStringLiteral("Too low"));
        // The field is never shown in this test, so isVisible() would be false either way.
        // isVisibleTo asks whether the label would appear once its parent does.
        QVERIFY(field.errorLabel()->isVisibleTo(&field));
        QCOMPARE(field.lineEdit()->property("error").toBool(), true);
        field.setErrorText(std::nullopt);
        QVERIFY(!field.errorLabel()->isVisibleTo(&field));
    }

    // Rows and segments are matched to values by their position in the given list, not by the
    // enumerator's number. None is 0 in the enum but sits at index 1 in both controls.
    void enumChoicesFollowGivenOrder()
    {
        QList<Parity> got;
        EnumDropdown<Parity> dropdown({.label = "Parity", .value = Parity::Even,
                                       .values = {Parity::Odd, Parity::None, Parity::Even}, .labelOf = parityLabel,
                                       .onChanged = [&](Parity p) { got.append(p); }});
        QCOMPARE(dropdown.comboBox()->count(), 3);
        QCOMPARE(dropdown.comboBox()->itemText(0), QStringLiteral("Odd"));
        QCOMPARE(dropdown.comboBox()->currentText(), QStringLiteral("Even"));
        dropdown.setValue(Parity::None); // a redraw reports nothing
        QVERIFY(got.isEmpty());
        QCOMPARE(dropdown.comboBox()->currentIndex(), 1);
        dropdown.comboBox()->setFocus();
        // Up moves from None at index 1 to Odd at index 0. Unlike setValue, this is a user's
        // choice and is reported once.
        QTest::keyClick(dropdown.comboBox(), Qt::Key_Up);
        QCOMPARE(got, QList<Parity>{Parity::Odd});

        got.clear();
        EnumSegmented<Parity> segmented({.label = "Parity", .value = Parity::None,
                                         .values = {Parity::Even, Parity::None}, .labelOf = parityLabel,
                                         .onChanged = [&](Parity p) { got.append(p); }});
        QCOMPARE(segmented.segmentCount(), 2);
        QCOMPARE(segmented.segment(0)->text(), QStringLiteral("Even"));
        QVERIFY(segmented.segment(1)->isChecked());
        QTest::mouseClick(segmented.segment(1), Qt::LeftButton); // the chosen one: nothing, stays chosen
        QVERIFY(got.isEmpty());
        QVERIFY(segmented.segment(1)->isChecked());
        QTest::mouseClick(segmented.segment(0), Qt::LeftButton);
        QCOMPARE(got, QList<Parity>{Parity::Even});
        // The owner puts the old choice back: the checked segment moves from 0 to 1, and got still
        // holds only the click on Even.
        segmented.setValue(Parity::None);
        QVERIFY(segmented.segment(1)->isChecked());
        QVERIFY(!segmented.segment(0)->isChecked());
        QCOMPARE(got.size(), 1);
    }

    // An open drop-down lists all its members, each row whole, without scrolling; past
    // maxVisibleItems it shows that many and scrolls.
    void openListShowsEveryMember_data()
    {
        // The current row varies between first, middle and last, because an opening list may
        // scroll or place itself by the chosen row.
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<int>("current");
        QTest::newRow("register types") << QStringList{"Int16", "Int32", "Float32"} << 0;
        QTest::newRow("register types, last chosen") << QStringList{"Int16", "Int32", "Float32"} << 2;
        QTest::newRow("scale sources") << QStringList{"None", "SunSpec", "Divide", "Multiply"} << 1;
        QTest::newRow("clamp presets") << QStringList{"75 A", "100 A", "200 A", "400 A", "600 A", "Other"} << 5;
        QTest::newRow("baud rates") << QStringList{"2400", "4800", "9600", "19200", "38400", "57600", "115200"} << 2;
        // This row needs more members than maxVisibleItems to reach the scrolling case. Its
        // current row is 0 so that the list opens at the top, where the first entries are
        // expected.
        QStringList many;
        for (int i = 1; i <= 14; ++i)
            many << QStringLiteral("Entry %1").arg(i);
        QTest::newRow("more than fit") << many << 0;
    }
    void openListShowsEveryMember()
    {
        QFETCH(QStringList, members);
        QFETCH(int, current);
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        std::vector<int> values(size_t(members.size()));
        // Fills 0, 1, 2 and so on, so a value equals its row and current can serve as both.
        std::iota(values.begin(), values.end(), 0);
        // The label callback reads members by reference. The layout hands the dropdown to page,
        // and page is declared after members, so the dropdown is destroyed first.
        auto *dropdown = new EnumDropdown<int>({.label = "Type", .value = current, .values = values,
                                                .labelOf = [&](int i) { return members.value(i); }});
        column->addWidget(dropdown);
        column->addStretch(1);
        page.resize(600, 800);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QComboBox *combo = dropdown->comboBox();
        combo->showPopup();
        QAbstractItemView *list = combo->view();
        // Polled, since the list may become visible only after further events are processed.
        QTRY_VERIFY(list->isVisible());
        const int shown = qMin(int(members.size()), combo->maxVisibleItems());
        QStringList whole; // the rows the open list shows from top to bottom edge
        for (int row = 0; row < members.size(); ++row) {
            // The rectangle is in viewport coordinates, so a row scrolled off the top has a
            // negative top. QRect::bottom() is top plus height minus one: a 30 pixel row at 60
            // ends at 89 and still fits whole in a viewport of 90.
            const QRect r = list->visualRect(list->model()->index(row, 0));
            if (r.height() > 0 && r.top() >= 0 && r.bottom() < list->viewport()->height())
                whole << members.at(row);
        }
        QCOMPARE(whole, members.mid(0, shown));
        // A scroll range of zero is required only when all members fit; with a longer list the
        // range is expected to be larger.
        if (shown == members.size())
            QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        combo->hidePopup();
    }

    // A disabled row must still show its true position, so being disabled may not look like being
    // off.
    void modifierSwitchDisabledShowsPositionAndIgnoresTaps()
    {
        QList<bool> got;
        ModifierSwitch row({.title = "Swap words", .subtitle = "Not supported by this firmware", .value = true,
                            .onChanged = [&](bool on) { got.append(on); }, .enabled = false});
        row.resize(400, 60);
        row.show();
        QVERIFY(row.switchControl()->isChecked());
        // The switch and the row around it both take taps, so both are tried while disabled.
        QTest::mouseClick(row.switchControl(), Qt::LeftButton);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(got.isEmpty());
        QVERIFY(row.switchControl()->isChecked());
        QVERIFY(!row.titleLabel()->isEnabled());

        row.setEnabledSwitch(true);
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 20));
        // The row was on, so the first tap after enabling reports false. The list holds just that
        // one entry, so enabling itself reports nothing.
        QCOMPARE(got, QList<bool>{false});
        row.setValue(true); // a redraw does not report
        QCOMPARE(got.size(), 1);
        QVERIFY(row.switchControl()->isChecked());
        QCOMPARE(row.switchControl()->accessibleName(), QStringLiteral("Swap words"));
    }

    // The content is made by a builder that runs on opening, not on construction, and built counts
    // its runs.
    void advancedSectionKeepsItsOwnOpenState()
    {
        int built = 0;
        // QPointer turns null when the widget is deleted, which lets the test see the section
        // dropping its content.
        QPointer<QLineEdit> typedInto;
        AdvancedSection section({.title = "Battery", .initiallyExpanded = false, .buildChildren = [&] {
                                     ++built;
                                     auto *edit = new QLineEdit;
                                     typedInto = edit;
                                     // The widgets are returned without a parent, and the section
                                     // takes over deleting them.
                                     return QList<QWidget *>{edit, new QLabel("x")};
                                 }});
        section.show();
        QVERIFY(!section.isExpanded());
        QCOMPARE(built, 0);
        QVERIFY(section.children().isEmpty());

        section.header()->setFocus();
        QTest::keyClick(section.header(), Qt::Key_Space);
        QVERIFY(section.isExpanded());
        QCOMPARE(built, 1);
        QCOMPARE(section.children().size(), 2);
        QTest::keyClicks(typedInto.data(), "-");

        // Closing drops the content; reopening builds it afresh (the unreported "-" is gone).
        QTest::mouseClick(section.header(), Qt::LeftButton);
        QVERIFY(!section.isExpanded());
        // Polled, because the deletion may wait for the event loop.
        QTRY_VERIFY(typedInto.isNull());
        QTest::mouseClick(section.header(), Qt::LeftButton);
        QCOMPARE(built, 2);
        // The builder has stored the new edit in typedInto, so this reads the second one, which
        // starts empty.
        QCOMPARE(typedInto->text(), QString());
        QCOMPARE(section.header()->accessibleName(), QStringLiteral("Battery"));
    }
};

// Creates a QApplication, which widgets and the clipboard need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TstFormControls)
#include "tst_form_controls.moc"
