// The settings page: telemetry switch stored before shown, the saved-keys tile with a
// fake key store (count, confirmation, clearing) and with a failing one, and the key
// counting over a real (in-memory) credential store.
#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/screens/settings/confirm_overlay.h"
#include "ondrel_setup_app/screens/settings/settings_screen.h"

#include <QPushButton>
#include <QTest>

using namespace ondrel;

namespace {

/// Keys counted and cleared from a number; either step can be made to fail.
class FakeKeys : public SavedDeviceKeys {
public:
    int keys = 0;
    bool failCount = false;
    bool failClear = false;
    int clears = 0;

    QCoro::Task<int> count() override
    {
        if (failCount)
            throw Exception(QStringLiteral("keychain locked"));
        co_return keys;
    }
    QCoro::Task<int> clearAll() override
    {
        ++clears;
        if (failClear)
            throw Exception(QStringLiteral("keychain locked"));
        const int n = keys;
        keys = 0;
        co_return n;
    }
};

/// German texts while it lives, English again afterwards.
struct GermanTexts {
    GermanTexts() { TranslationProvider::of().settings().setLocale(AppLocale::de); }
    ~GermanTexts() { TranslationProvider::of().settings().setLocale(AppLocale::en); }
    GermanTexts(const GermanTexts &) = delete;
    GermanTexts &operator=(const GermanTexts &) = delete;
};

} // namespace

class TstSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<TranslationProvider> m_texts;
    std::shared_ptr<MemoryPreferencesStore> m_prefs;
    std::unique_ptr<ProviderContainer> m_container;
    std::shared_ptr<FakeKeys> m_keys;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<ToastHost> m_toasts;
    SettingsScreen *m_screen = nullptr;

    void open()
    {
        m_screen = new SettingsScreen(*m_container, m_keys, m_window.get());
        m_screen->resize(m_window->size());
        m_screen->show();
        QTRY_VERIFY(m_screen->keyCount() || m_keys->failCount);
        QTest::qWait(1);
    }
    ConfirmOverlay *confirmation() const { return m_window->findChild<ConfirmOverlay *>(); }

private slots:
    void initTestCase()
    {
        AppLogger::init({}, {});
        m_texts = std::make_unique<TranslationProvider>();
    }

    void init()
    {
        m_prefs = std::make_shared<MemoryPreferencesStore>();
        m_container = std::make_unique<ProviderContainer>(QList<Override>{
            sharedPreferencesProvider.overrideWithValue(std::static_pointer_cast<PreferencesStore>(m_prefs))});
        m_keys = std::make_shared<FakeKeys>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 600);
        m_toasts = std::make_unique<ToastHost>(m_window.get());
        m_window->show();
    }

    void cleanup()
    {
        m_toasts.reset();
        m_window.reset();
        m_container.reset();
    }

    void telemetrySwitchStoresConsent()
    {
        open();
        QVERIFY(m_screen->telemetrySwitch()->isChecked()); // absent means true
        m_screen->telemetrySwitch()->click();
        QTRY_VERIFY(!m_screen->telemetrySwitch()->isChecked());
        QCOMPARE(m_prefs->getBool(SettingsStore::kTelemetryEnabled), std::optional<bool>(false));
        // A failing save leaves the switch as it was and says so.
        m_prefs->setFailSaves(true);
        m_screen->telemetrySwitch()->click();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QVERIFY(!m_screen->telemetrySwitch()->isChecked());
    }

    void noKeys()
    {
        open();
        QCOMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheEmpty());
        QVERIFY(!m_screen->keysDeleteIcon()->isVisible());
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        QTest::qWait(10);
        QVERIFY(!confirmation());
        QCOMPARE(m_keys->clears, 0);
    }

    void cancelKeepsKeys()
    {
        m_keys->keys = 3;
        open();
        QCOMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheSubtitle(3));
        QVERIFY(m_screen->keysDeleteIcon()->isVisible());
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        QTRY_VERIFY(confirmation());
        confirmation()->cancelButton()->click();
        QTest::qWait(10);
        QCOMPARE(m_keys->clears, 0);
        // A click beside the card is a "no" as well.
        QTest::mouseClick(m_screen->keysTile(), Qt::LeftButton);
        QTRY_VERIFY(confirmation());
        QTest::mouseClick(confirmation(), Qt::LeftButton, {}, QPoint(2, 2));
        QTest::qWait(10);
        QCOMPARE(m_keys->clears, 0);
        QCOMPARE(m_keys->keys, 3);
        QVERIFY(m_toasts->visibleTexts().isEmpty());
    }

    void clearReportsCountAndRereads()
    {
        m_keys->keys = 2;
        open();
        m_screen->tapKeysTile();
        QTRY_VERIFY(confirmation());
        confirmation()->confirmButton()->click();
        QTRY_COMPARE(m_toasts->visibleTexts(), QStringList{texts().settings.clearedToast(2)});
        QTRY_COMPARE(m_screen->keysSubtitle(), texts().settings.passwordCacheEmpty());
        QCOMPARE(m_toasts->visibleKinds(), QList<ToastKind>{ToastKind::Success});
    }

    // The failures are told in the current language (German here), from the text tables.
    void failingClearIsNoSuccess()
    {
        const GermanTexts german;
        m_keys->keys = 2;
        m_keys->failClear = true;
        open();
        m_screen->tapKeysTile();
        QTRY_VERIFY(confirmation());
        confirmation()->confirmButton()->click();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QCOMPARE(m_toasts->visibleKinds().first(), ToastKind::Error);
        QCOMPARE(m_toasts->visibleTexts().first(), TranslationsDe().settings.clearFailed());
        QVERIFY(!m_toasts->visibleTexts().contains(texts().settings.clearedToast(0)));
        QTRY_COMPARE(m_screen->keysSubtitle(), TranslationsDe().settings.passwordCacheSubtitle(2));
    }

    void failingCountIsNoEmptyCache()
    {
        const GermanTexts german;
        m_keys->keys = 4;
        m_keys->failCount = true;
        open();
        QTRY_VERIFY(!m_toasts->visibleTexts().isEmpty());
        QCOMPARE(m_toasts->visibleKinds().first(), ToastKind::Error);
        QCOMPARE(m_toasts->visibleTexts().first(), TranslationsDe().settings.readFailed());
        QCOMPARE(m_screen->keysSubtitle(), TranslationsDe().settings.readFailed());
        QVERIFY(!m_screen->keysDeleteIcon()->isVisible());
        QVERIFY(!m_screen->keyCount());
    }

    void keysOverCredentialStore()
    {
        auto store = std::make_shared<MemoryCredentialStore>();
        waitForTask(store->write(QStringLiteral("device_pw_1"), QStringLiteral("a")));
        waitForTask(store->write(QStringLiteral("device_fp_1"), QStringLiteral("ff")));
        waitForTask(store->write(QStringLiteral("device_pw_2"), QStringLiteral("b")));
        waitForTask(store->write(QStringLiteral("other"), QStringLiteral("c")));
        auto keys = savedDeviceKeysOver(store);
        QCOMPARE(waitForTask(keys->count()), 2);

        store->setFailing(true);
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->count()));
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->clearAll()));
        store->setFailing(false);
        QCOMPARE(waitForTask(keys->count()), 2); // a failure is not remembered

        store->failRemovalsAfter(1);
        QVERIFY_THROWS_EXCEPTION(Exception, waitForTask(keys->clearAll()));
        store->failRemovalsAfter(-1);
        QCOMPARE(waitForTask(keys->clearAll()), 1);
        QCOMPARE(waitForTask(keys->count()), 0);
        QCOMPARE(store->entries().size(), 1); // "other" stays
    }
};

QTEST_MAIN(TstSettingsScreen)
#include "tst_settings_screen.moc"
