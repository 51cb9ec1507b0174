/*
 * Drives a four-box IPv4 field with key clicks, inserted text and controller changes, then
 * compares the box texts, the focused box and the addresses reported. The typing tests build a
 * Fixture, wait for its window to become active, since keyboard focus depends on that, and then
 * focus a box. The Fixture collects what the field's change callback delivers, so a test can check
 * the last report, their number or that there was none. The static normalization is tested by
 * itself, without a window.
 */
#include "ondrel_core/components/ip_address_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace ondrel;

class TstIpAddressField : public QObject {
    Q_OBJECT

    struct Fixture {
        // Parent of the field, which Qt therefore deletes together with the window.
        QWidget window;
        IpAddressField *field = nullptr;
        QStringList reported;
        // Label and callback are set here whatever the caller passes, so a test's spec only needs
        // the controller or the initial value. The callback holds `this`, so the fixture has to
        // stay at its address; its QWidget member already rules out copying.
        explicit Fixture(IpAddressFieldSpec spec = {})
        {
            spec.label = QStringLiteral("Address");
            spec.onChanged = [this](const QString &a) { reported.append(a); };
            field = new IpAddressField(spec, &window);
            window.resize(400, 120);
            window.show();
            QApplication::setActiveWindow(&window);
        }
        QStringList boxes() const
        {
            QStringList out;
            for (int i = 0; i < 4; ++i)
                out.append(field->box(i)->text());
            return out;
        }
        // Returns the index of the focused box, or -1 when the focus is in none of the four, as
        // before the window is active.
        int focused() const
        {
            for (int i = 0; i < 4; ++i)
                if (QApplication::focusWidget() == field->box(i))
                    return i;
            return -1;
        }
        void focus(int i)
        {
            field->box(i)->setFocus();
            QCoreApplication::processEvents();
        }
        /// Types into the focused box, following the focus as it moves.
        void type(const QString &keys)
        {
            // The target is looked up again for each character, so once a box is full the next
            // digit lands where the focus went. A box must have the focus before the first key.
            for (QChar c : keys) {
                QWidget *target = QApplication::focusWidget();
                QTest::keyClick(target, c.toLatin1());
            }
        }
        void paste(int i, const QString &text)
        {
            focus(i);
            QLineEdit *b = field->box(i);
            // With everything selected, the insert replaces the box's old text instead of adding
            // to it.
            b->selectAll();
            b->insert(text); // the path of a paste: the whole text arrives at once
        }
    };

private slots:
    void normalizeIpv4_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        // Leading zeros go, so 010 becomes 10, and 999 is clamped to 255.
        QTest::newRow("clamped and trimmed") << "010.0.0.999" << "10.0.0.255";
        // Missing octets are not filled with zeros at this stage; that happens only in the
        // reported address.
        QTest::newRow("two parts stay two") << "1.2" << "1.2";
        QTest::newRow("empty stays empty") << "" << "";
        QTest::newRow("zeros") << "000.00.0.007" << "0.0.0.7";
        // Part by part: 1a9b2 gives 192; 16888 is cut to 168 before any clamping, which would have
        // made it 255; x leaves an empty part whose dot stays.
        QTest::newRow("letters dropped, 4 digits cut") << "1a9b2.16888.x.1" << "192.168..1";
    }
    void normalizeIpv4()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(IpAddressField::normalizeIpv4(in), out);
    }

    void typingAdvancesAfterAFullOctet()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        f.type(QStringLiteral("30"));
        QCOMPARE(f.boxes().at(0), QStringLiteral("30"));
        QCOMPARE(f.focused(), 1); // 30 * 10 > 255: no further digit possible
        f.type(QStringLiteral("25"));
        QCOMPARE(f.boxes().at(1), QStringLiteral("25"));
        QCOMPARE(f.focused(), 1); // 25 could still become 250..255
        f.type(QStringLiteral("5"));
        QCOMPARE(f.boxes().at(1), QStringLiteral("255"));
        QCOMPARE(f.focused(), 2);
        // The last two boxes are still empty and count as 0 in the report.
        QCOMPARE(f.reported.last(), QStringLiteral("30.255.0.0"));
    }

    void lastBoxClampsAndKeepsFocus()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(3);
        // In an earlier box 30 would already pass the focus on. Here there is no next box, so the
        // third digit arrives, makes 300 and is clamped.
        f.type(QStringLiteral("300"));
        QCOMPARE(f.boxes().at(3), QStringLiteral("255"));
        QCOMPARE(f.focused(), 3);
    }

    void leadingZeroFourthDigitAndLetters()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        // A lone 0 must not move the focus, or the 1 would go to the next box; together they read
        // 01, which loses its zero.
        f.type(QStringLiteral("01"));
        QCOMPARE(f.boxes().at(0), QStringLiteral("1"));
        f.focus(2);
        f.type(QStringLiteral("12"));
        // Puts the cursor after the digits and clears any selection, so the next key is appended
        // and does not replace them.
        f.field->box(2)->end(false);
        QTest::keyClick(f.field->box(2), '3');
        QCOMPARE(f.boxes().at(2), QStringLiteral("123"));
        f.focus(2);
        f.field->box(2)->end(false);
        QTest::keyClick(f.field->box(2), '4');
        QCOMPARE(f.boxes().at(2), QStringLiteral("123")); // a fourth digit is cut
        // The count is compared because a repeated report of the same address would not show in
        // the last entry.
        const int before = int(f.reported.size());
        QTest::keyClick(f.field->box(2), 'x');
        QCOMPARE(f.boxes().at(2), QStringLiteral("123"));
        QCOMPARE(f.reported.size(), before); // nothing changed, nothing reported
    }

    void dotMovesToTheNextBox()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        // 19 could still become 190 to 199, so it is the dot that moves the focus, and it leaves
        // no text in the next box.
        f.type(QStringLiteral("19."));
        QCOMPARE(f.boxes().at(0), QStringLiteral("19"));
        QCOMPARE(f.focused(), 1);
        QCOMPARE(f.boxes().at(1), QString());
    }

    // A whole address typed with its dots: a dot right after a full octet (the focus
    // has already moved on) confirms the move instead of skipping a box.
    void typedAddressWithDotsAfterFullOctets()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        // 127 and 140 fill their boxes and move the focus, so the dots after them change nothing;
        // 0 does not, so its dot makes the move.
        f.type(QStringLiteral("127.0.140.30"));
        QCOMPARE(f.boxes(), (QStringList{"127", "0", "140", "30"}));
        QCOMPARE(f.reported.last(), QStringLiteral("127.0.140.30"));
    }

    void pasteSpreadsOverTheBoxes()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.paste(0, QStringLiteral("192.168.001.010"));
        QCOMPARE(f.boxes(), (QStringList{"192", "168", "1", "10"}));
        QCOMPARE(f.focused(), 3);
        QCOMPARE(f.reported.last(), QStringLiteral("192.168.1.10"));

        Fixture g;
        QVERIFY(QTest::qWaitForWindowActive(&g.window));
        // A paste starts at the box it lands in: 10 and 0 fill the third and fourth, and the
        // remaining octets are dropped.
        g.paste(2, QStringLiteral("10.0.0.1"));
        QCOMPARE(g.boxes(), (QStringList{"", "", "10", "0"}));
        QCOMPARE(g.focused(), 3);
        QCOMPARE(g.reported.last(), QStringLiteral("0.0.10.0"));
    }

    void pasteDropsLetters()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.paste(0, QStringLiteral("ip 10.a1.2.3"));
        QCOMPARE(f.boxes(), (QStringList{"10", "1", "2", "3"}));
    }

    void backspaceInAnEmptyBoxGoesBack()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        f.type(QStringLiteral("192"));
        QCOMPARE(f.focused(), 1);
        // One key does two things here: it moves the focus back and deletes the last digit there,
        // 192 becoming 19.
        QTest::keyClick(f.field->box(1), Qt::Key_Backspace);
        QCOMPARE(f.focused(), 0);
        QCOMPARE(f.boxes().at(0), QStringLiteral("19"));
        QCOMPARE(f.reported.last(), QStringLiteral("19.0.0.0"));

        // In the first box backspace is ordinary deletion.
        f.focus(0);
        f.field->box(0)->end(false);
        QTest::keyClick(f.field->box(0), Qt::Key_Backspace);
        QTest::keyClick(f.field->box(0), Qt::Key_Backspace);
        QCOMPARE(f.boxes().at(0), QString());
        // Nothing is left to delete and no box lies before this one, so the focus has to stay.
        QTest::keyClick(f.field->box(0), Qt::Key_Backspace);
        QCOMPARE(f.focused(), 0);
    }

    void reportsEmptyAndZeroFilledAddresses()
    {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        f.focus(0);
        f.type(QStringLiteral("10"));
        QCOMPARE(f.reported.last(), QStringLiteral("10.0.0.0"));
        f.field->box(0)->end(false);
        QTest::keyClick(f.field->box(0), Qt::Key_Backspace);
        QTest::keyClick(f.field->box(0), Qt::Key_Backspace);
        // With all four boxes empty the report is an empty string, not 0.0.0.0.
        QCOMPARE(f.reported.last(), QString());
    }

    void controllerFillsFollowsAndReceivesTheAddress()
    {
        // Declared before the fixture so that it outlives the field pointing to it. The 300 tests
        // that a controller's text is clamped for display as well.
        TextController controller(QStringLiteral("192.168.1.300"));
        Fixture f({.controller = &controller});
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QCOMPARE(f.boxes(), (QStringList{"192", "168", "1", "255"}));
        // A change from outside (a discovered device chosen) is shown, not reported back.
        controller.setText(QStringLiteral("10.0.0.1"));
        QCOMPARE(f.boxes(), (QStringList{"10", "0", "0", "1"}));
        QVERIFY(f.reported.isEmpty());
        f.focus(3);
        f.field->box(3)->end(false);
        QTest::keyClicks(f.field->box(3), QStringLiteral("2"));
        QCOMPARE(controller.text(), QStringLiteral("10.0.0.12"));
        // One keystroke gives exactly one report, although the edit also changes the controller's
        // text; an echo from there would add a second.
        QCOMPARE(f.reported, (QStringList{"10.0.0.12"}));
        controller.setText(QString());
        QCOMPARE(f.boxes(), (QStringList{"", "", "", ""}));
    }

    void initialValueWithoutController()
    {
        Fixture f({.initialValue = QStringLiteral("7.8")});
        QCOMPARE(f.boxes(), (QStringList{"7", "8", "", ""}));
        // The boxes show the partial address as given, while address() fills the gaps with zeros.
        QCOMPARE(f.field->address(), QStringLiteral("7.8.0.0"));
    }
};

QTEST_MAIN(TstIpAddressField)
#include "tst_ip_address_field.moc"
