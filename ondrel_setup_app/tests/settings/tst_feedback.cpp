// Feedback text and e-mail rule, the controller against the simulated back-end, the
// dialog's validation and toasts, the one-time prompt, the store-review rule with an
// injected clock, and the client description.
#include "ondrel_core/components/toast.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_setup_app/components/feedback/feedback_dialog.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/feedback/feedback_service.h"
#include "ondrel_setup_app/tests/settings/fake_platform.h"
#include "tools/backend-simulator/core/backend_sim.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace ondrel;
using namespace ondrel::sim;
using namespace std::chrono_literals;

namespace {

// The simulator and the client get the same key, in init() and client(); if they differed, the two
// sides would no longer agree on the signing.
const QByteArray kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

/// Waits (event loop running) until `done` holds, up to the tests' deadline floor.
template <class F>
bool waitUntil(F done)
{
    // Handles events while it waits, which the network traffic and the deferred deletions depend
    // on. It returns false on a timeout, so callers wrap it in QVERIFY.
    return QTest::qWaitFor(done, testing::kWaitFloorMs);
}

} // namespace

// Runs the feedback and store-review code against a simulated back-end over local HTTP. For each
// test init() starts a new simulator, empty preferences and a container whose client points at
// that simulator; cleanup() takes them down in reverse. Tests then act on the controller, the
// dialog or the free functions, and check what the simulator received, what the store kept and
// which toasts appeared. Clock and sleeper are fakes shared by the client and the tests.
class TstFeedback : public QObject {
    Q_OBJECT

    FakeClock m_clock{QDateTime(QDate(2026, 3, 1), QTime(12, 0))};
    // The client gets plain pointers to this and to the clock. Both are declared before the
    // container, so they outlive it.
    FakeSleeper m_sleeper;
    std::unique_ptr<BackendSimulator> m_sim;
    std::shared_ptr<MemoryPreferencesStore> m_prefs;
    std::unique_ptr<ProviderContainer> m_container;
    // Made once in initTestCase and kept for all tests, because the expected messages are read
    // through texts().
    std::unique_ptr<TranslationProvider> m_texts;

    // Needs a simulator that is already listening, since the address is read from it here.
    std::shared_ptr<OndrelCloudClient> client()
    {
        OndrelCloudClientOptions o;
        o.baseUrl = m_sim->httpUrl();
        o.hmacKey = kKey;
        o.clock = &m_clock;
        o.sleeper = &m_sleeper;
        o.connectTimeout = 2000ms;
        o.receiveTimeout = 2000ms;
        return std::make_shared<OndrelCloudClient>(o);
    }
    // Read from the container on each call, so the tests see the same store as the code under
    // test, and the new one after each init().
    std::shared_ptr<SettingsStore> store() { return m_container->read(settingsStoreProvider); }

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
    }

    void init()
    {
        // The order matters: the simulator must exist and listen before client() asks for its URL,
        // and the container takes the finished client as an override.
        m_sim = std::make_unique<BackendSimulator>(BackendSimConfig{.hmacKey = kKey}, &m_clock);
        QVERIFY(m_sim->listenHttp(QHostAddress(QStringLiteral("127.0.138.41"))));
        // New preferences for each test, so flags such as "prompt shown" or "wizard visited" do
        // not carry over.
        m_prefs = std::make_shared<MemoryPreferencesStore>();
        m_container = std::make_unique<ProviderContainer>(
            QList<Override>{sharedPreferencesProvider.overrideWithValue(
                                std::static_pointer_cast<PreferencesStore>(m_prefs)),
                            ondrelCloudClientProvider.overrideWithValue(client())});
    }

    void cleanup()
    {
        // The container goes first: it holds the client that talks to the simulator.
        m_container.reset();
        m_sim.reset();
    }

    // ---------------------------------------------------------------- composition

    void composeFeedback_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("serial");
        // A text column cannot say "no serial at all", so this flag tells a missing serial from an
        // empty one.
        QTest::addColumn<bool>("hasSerial");
        QTest::addColumn<QString>("expected");
        QTest::newRow("message only") << "Works well" << "" << "" << false << "Works well";
        // A serial that is present but blank is treated like a missing one, and so is a blank
        // e-mail: no label without a value appears.
        QTest::newRow("blank serial") << "Works well" << "  " << " " << true << "Works well";
        // Each part is trimmed on its own and the parts are joined by an empty line: "  Great app
        // \n" becomes "Great app", followed by the labelled e-mail and serial.
        QTest::newRow("all, trimmed") << "  Great app \n" << "  a@b.de " << " 1234567 " << true
                                      << "Great app\n\nEmail: a@b.de\n\nSerial: 1234567";
        QTest::newRow("serial without e-mail") << "Hi" << "" << "99" << true << "Hi\n\nSerial: 99";
    }
    void composeFeedback()
    {
        QFETCH(QString, message);
        QFETCH(QString, email);
        QFETCH(QString, serial);
        QFETCH(bool, hasSerial);
        QFETCH(QString, expected);
        const std::optional<QString> sn = hasSerial ? std::optional<QString>(serial) : std::nullopt;
        // The namespace is needed: inside the class the plain name means this slot, which hides
        // the free function.
        QCOMPARE(ondrel::composeFeedback(message, email, sn), expected);
        const Json body = feedbackBody(message, email, sn);
        // The request body has the one field; e-mail and serial travel inside its text and not as
        // fields of their own.
        QCOMPARE(body.size(), size_t(1));
        QCOMPARE(QString::fromStdString(body.at("feedback").get<std::string>()), expected);
    }

    void emailRule_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("accepted");
        // The address is optional, so an empty field passes, and so does one that is empty after
        // trimming.
        QTest::newRow("empty") << "" << true;
        QTest::newRow("blanks only") << "   " << true;
        // The shortest accepted form: something before the at sign, then something on both sides
        // of a point.
        QTest::newRow("plain") << "a@b.c" << true;
        QTest::newRow("blanks around") << "  max@example.org  " << true;
        QTest::newRow("subdomain") << "max.m@mail.example.co.uk" << true;
        // The rejected rows each break one part of the rule. A point counts only behind the at
        // sign and needs text on both sides; blanks inside and a second at sign are refused.
        QTest::newRow("no point after at") << "max@example" << false;
        QTest::newRow("point only before at") << "max.m@example" << false;
        QTest::newRow("nothing after point") << "max@example." << false;
        QTest::newRow("nothing before point") << "max@.de" << false;
        QTest::newRow("blank inside") << "max m@example.org" << false;
        QTest::newRow("second at") << "max@ex@ample.org" << false;
        QTest::newRow("no local part") << "@example.org" << false;
        QTest::newRow("no at") << "example.org" << false;
    }
    void emailRule()
    {
        QFETCH(QString, email);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableFeedbackEmail(email), accepted);
    }

    // ---------------------------------------------------------------- controller

    void controllerPostsWithLastSerial()
    {
        // The stored serial has blanks around it, so the expected text below also shows that it is
        // trimmed on the way.
        waitForTask(store()->saveLastProvision(ProvisionSummary{QStringLiteral("brenvo"), QStringLiteral(" 2401001 "),
                                                                QStringLiteral("1.0.0+1"), QStringLiteral("x")}));
        store()->preferences(); // the consent is not consulted: switch it off to show it
        waitForTask(store()->setTelemetryEnabled(false));
        // The controller fetches the serial of the last provisioning from the store by itself; the
        // caller passes just the message and the address.
        waitForTask(m_container->notifier(feedbackControllerProvider)->submit(QStringLiteral(" Nice "),
                                                                               QStringLiteral("a@b.de")));
        QCOMPARE(m_sim->feedback().size(), 1);
        QCOMPARE(QString::fromStdString(m_sim->feedback().first().at("feedback").get<std::string>()),
                 QStringLiteral("Nice\n\nEmail: a@b.de\n\nSerial: 2401001"));
    }

    void controllerRaisesOnRefusal()
    {
        // Scripted before the call, so the submission meets status 500 instead of the simulator's
        // normal answer.
        m_sim->scriptNext(QStringLiteral("/api/v1/feedback"), BackendSimAnswer{500, "no", "text/plain", {}});
        bool threw = false;
        try {
            // waitForTask passes on the exception of the coroutine, so a refused submission
            // arrives here as an ordinary throw.
            waitForTask(m_container->notifier(feedbackControllerProvider)->submit(QStringLiteral("x"), {}));
        } catch (const Exception &) {
            threw = true;
        }
        QVERIFY(threw);
        // A scripted refusal is not recorded as received feedback.
        QVERIFY(m_sim->feedback().isEmpty());
    }

    // ---------------------------------------------------------------- dialog

    void dialogValidatesAndSends()
    {
        QWidget window;
        window.resize(800, 600);
        ToastHost toasts(&window);
        window.show();
        auto *dialog = new FeedbackDialog(&window, *m_container);
        // The dialog deletes itself after closing. The guarded pointer turns null then, which the
        // test uses as its sign that the dialog is done.
        QPointer<FeedbackDialog> guard(dialog);

        // Blanks only: nothing happens, no error.
        dialog->messageField()->setPlainText(QStringLiteral("   \n "));
        // The message counts as empty after trimming, so the call ends before anything is sent and
        // before the address is looked at.
        dialog->submit();
        QVERIFY(!dialog->isSending());
        QVERIFY(dialog->emailError().isEmpty());

        // A bad address is refused under the field; nothing is sent.
        dialog->messageField()->setPlainText(QStringLiteral("Setup was easy"));
        dialog->emailField()->setText(QStringLiteral("max@example"));
        // Return in the address field submits just like the button does.
        QTest::keyClick(dialog->emailField(), Qt::Key_Return);
        QCOMPARE(dialog->emailError(), texts().feedback.emailInvalid());
        QVERIFY(!dialog->isSending());

        // A good one: sending, then closed with the success toast.
        dialog->emailField()->setText(QStringLiteral(" max@example.org "));
        dialog->submitButton()->click();
        // Sending is asynchronous, so the state in between can be seen right after the click: both
        // buttons are locked and the old address error is gone.
        QVERIFY(dialog->isSending());
        QVERIFY(!dialog->submitButton()->isEnabled());
        QVERIFY(!dialog->cancelButton()->isEnabled());
        QVERIFY(dialog->emailError().isEmpty());
        // From here on the dialog pointer must not be used; the remaining checks look at the toast
        // and the simulator.
        QVERIFY(waitUntil([&] { return guard.isNull(); }));
        QCOMPARE(toasts.visibleTexts(), QStringList{texts().feedback.success()});
        QCOMPARE(m_sim->feedback().size(), 1);
        // The blanks typed around the address are gone, and no serial line appears because this
        // test stored no provisioning.
        QCOMPARE(QString::fromStdString(m_sim->feedback().first().at("feedback").get<std::string>()),
                 QStringLiteral("Setup was easy\n\nEmail: max@example.org"));
    }

    void dialogStaysOpenOnFailure()
    {
        QWidget window;
        window.resize(800, 600);
        ToastHost toasts(&window);
        window.show();
        // Set up before the dialog sends, so the submission runs into status 503.
        m_sim->scriptNext(QStringLiteral("/api/v1/feedback"), BackendSimAnswer{503, "busy", "text/plain", {}}, 10);
        auto *dialog = new FeedbackDialog(&window, *m_container);
        dialog->messageField()->setPlainText(QStringLiteral("Hello"));
        dialog->submit();
        // The dialog may be used after this wait, since a failure does not close it.
        QVERIFY(waitUntil([&] { return !dialog->isSending(); }));
        QCOMPARE(toasts.visibleTexts(), QStringList{texts().feedback.error()});
        QVERIFY(dialog->isVisible());
        // The typed text survives and the button works again, so the user can try once more.
        QCOMPARE(dialog->messageField()->toPlainText(), QStringLiteral("Hello"));
        QVERIFY(dialog->submitButton()->isEnabled());
        dialog->close();
    }

    void closingWhileSendingShowsNoToast()
    {
        QWidget window;
        window.resize(800, 600);
        ToastHost toasts(&window);
        window.show();
        auto *dialog = new FeedbackDialog(&window, *m_container);
        dialog->messageField()->setPlainText(QStringLiteral("Bye"));
        // Returns while the request is still under way, so the click that follows closes a dialog
        // that is sending.
        dialog->submit();
        // A click beside the card closes it, also while sending.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
        // Closing does not call the request back: the feedback still arrives at the simulator.
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->feedback().size(), 1, 5000);
        // Leaves time for the answer to travel back; a toast for the closed dialog would appear in
        // this span.
        QTest::qWait(50);
        QVERIFY(toasts.visibleTexts().isEmpty());
    }

    void messageIsCutAt1000()
    {
        QWidget window;
        window.resize(800, 600);
        auto *dialog = new FeedbackDialog(&window, *m_container);
        dialog->messageField()->setPlainText(QString(1200, QLatin1Char('x')));
        // Of the 1200 characters set at once the field keeps 1000, so the limit also holds for
        // text that is not typed.
        QCOMPARE(dialog->messageField()->toPlainText().size(), 1000);
        dialog->close();
    }

    // ---------------------------------------------------------------- prompt

    void promptOnlyOnceAfterWizard()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Wizard not visited: nothing.
        waitForTask(maybeShowFeedbackPrompt(&window, *m_container));
        // A call that shows nothing must not use up the one prompt either.
        QVERIFY(!store()->feedbackPromptShown());
        QVERIFY(!window.findChild<FeedbackDialog *>());

        waitForTask(store()->markProvisioningWizardVisited());
        // Kept and not waited for: the task ends when the dialog is answered, and waiting here
        // would block before the test can press Cancel.
        auto first = maybeShowFeedbackPrompt(&window, *m_container);
        QVERIFY(waitUntil([&] { return window.findChild<FeedbackDialog *>() != nullptr; }));
        // Stored before the dialog opened; dismissing counts as shown.
        QVERIFY(store()->feedbackPromptShown());
        window.findChild<FeedbackDialog *>()->cancelButton()->click();
        // Cancel has been pressed, so the task can finish now.
        waitForTask(std::move(first));
        // Gives the closed dialog time to be deleted; otherwise the search below could still find
        // the first one.
        QTest::qWait(10);

        // The wizard still counts as visited, so it is the stored flag that keeps the second
        // prompt away.
        waitForTask(maybeShowFeedbackPrompt(&window, *m_container));
        QVERIFY(!window.findChild<FeedbackDialog *>());
    }

    // ---------------------------------------------------------------- store review

    void storeReview_data()
    {
        QTest::addColumn<int>("goodRuns");
        // Age of the last request in milliseconds before the clock's current time; a negative
        // value leaves the store without one.
        QTest::addColumn<qint64>("lastRequestAgoMs"); // -1: never requested
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("expected");
        // 86,400,000 ms, computed in 64 bits.
        const qint64 day = 24LL * 3600 * 1000;
        QTest::newRow("no good runs") << 0 << qint64(-1) << true << false;
        QTest::newRow("first time") << 1 << qint64(-1) << true << true;
        // One hour short of 21 days, which shows that the age is not rounded up to whole days.
        QTest::newRow("20 days 23 hours") << 3 << (20 * day + 23 * 3600 * 1000LL) << true << false;
        QTest::newRow("21 days less 1 ms") << 3 << (21 * day - 1) << true << false;
        // The limit itself is included: 21 days allow a request, one millisecond less does not.
        QTest::newRow("exactly 21 days") << 3 << (21 * day) << true << true;
        QTest::newRow("21 days, unavailable") << 3 << (21 * day) << false << false;
    }
    void storeReview()
    {
        QFETCH(int, goodRuns);
        QFETCH(qint64, lastRequestAgoMs);
        QFETCH(bool, available);
        QFETCH(bool, expected);
        for (int i = 0; i < goodRuns; ++i)
            waitForTask(store()->recordGoodProvision());
        // Taken once from the fake clock, which the test does not move, so the age is exact to the
        // millisecond.
        const QDateTime now = m_clock.now();
        if (lastRequestAgoMs >= 0)
            waitForTask(store()->markStoreReviewRequested(now.addMSecs(-lastRequestAgoMs)));
        test::FakePlatform platform;
        platform.reviewAvailable = available;
        // The result says whether the request was made, and the platform's own count has to agree
        // with it.
        QCOMPARE(waitForTask(maybeRequestStoreReview(store(), m_clock, platform)), expected);
        QCOMPARE(platform.reviewRequests, expected ? 1 : 0);
        // The time stored is that of the injected clock; the next 21 days are counted from it.
        if (expected)
            QCOMPARE(store()->lastStoreReviewRequest()->toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
    }

    void storeReviewFailureGivesFalse()
    {
        waitForTask(store()->recordGoodProvision());
        test::FakePlatform platform;
        platform.reviewThrows = true;
        QCOMPARE(waitForTask(maybeRequestStoreReview(store(), m_clock, platform)), false);
        // A request that failed leaves no time behind, so it does not start the 21-day pause.
        QVERIFY(!store()->lastStoreReviewRequest());
        // A failing preferences save is no request either.
        platform.reviewThrows = false;
        platform.reviewAvailable = true;
        // With saves failing the platform is not asked at all: a request whose time cannot be kept
        // would be repeated too early.
        m_prefs->setFailSaves(true);
        QCOMPARE(waitForTask(maybeRequestStoreReview(store(), m_clock, platform)), false);
        QCOMPARE(platform.reviewRequests, 0);
    }

    // ---------------------------------------------------------------- client description

    void clientInfo()
    {
        // The texts are compared whole, so the order of the fields matters too. A value that is
        // not known leaves its field out instead of giving an empty one.
        const QString noPackage = QString::fromUtf8(
            "{\"buildMode\":\"release\",\"platform\":\"windows\",\"osVersion\":\"Windows 11 (10.0.22631)\"}");
        const QString noOs = QString::fromUtf8(
            "{\"buildMode\":\"release\",\"appVersion\":\"1.4.2\",\"appBuild\":\"57\",\"platform\":\"windows\"}");
        const QString all = QString::fromUtf8(
            "{\"buildMode\":\"release\",\"appVersion\":\"1.4.2\",\"appBuild\":\"57\","
            "\"installerStore\":\"Microsoft Store\",\"platform\":\"windows\",\"osVersion\":\"10\"}");
        // The fake has no package data at first, so version and build are both absent from the
        // result.
        test::FakePlatform platform;
        platform.os = QStringLiteral("Windows 11 (10.0.22631)");
        QCOMPARE(QString::fromStdString(collectClientInfo(platform).dump()), noPackage);

        // Package data with an empty installer store: version and build appear, the store field
        // does not.
        platform.package = PackageInfo{QStringLiteral("1.4.2"), QStringLiteral("57"), QString()};
        platform.os.reset();
        QCOMPARE(QString::fromStdString(collectClientInfo(platform).dump()), noOs);

        // With the store name and the system version set, every optional field is present.
        platform.package->installerStore = QStringLiteral("Microsoft Store");
        platform.os = QStringLiteral("10");
        QCOMPARE(QString::fromStdString(collectClientInfo(platform).dump()), all);
    }
};

// Runs initTestCase once and init() and cleanup() around each test, also around each row of a data
// table.
QTEST_MAIN(TstFeedback)
#include "tst_feedback.moc"
