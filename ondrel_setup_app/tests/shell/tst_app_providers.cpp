/*
 * Checks the app-level providers through Qt Test, with an in-memory preferences store in place of
 * the real one. Each test builds its own container, so provider state cannot leak between tests,
 * and most keep a pointer to the store to inspect it or make its saves fail. Saving is
 * asynchronous: a test starts the coroutine, polls its flag while events are processed, and only
 * then checks the result.
 */
#include "ondrel_setup_app/providers/app/app_providers.h"

#include <QCoroTask>
#include <QTest>

using namespace ondrel;

namespace {
/// Runs `set(on)` to the end; `failed` tells whether it threw.
QCoro::Task<> runSet(ProviderContainer *c, bool on, bool *done, bool *failed)
{
    // Catching here lets `done` be set on failure too; otherwise a failed save would look like a
    // timeout. Both flags live in the caller, which must wait for `done` before reading `failed`.
    try {
        co_await c->notifier(telemetrySettingProvider)->set(on);
    } catch (const Exception &) {
        *failed = true;
    }
    *done = true;
}
} // namespace

class TstAppProviders : public QObject {
    Q_OBJECT

    static ProviderContainer *make(std::shared_ptr<MemoryPreferencesStore> prefs)
    {
        // The caller owns the returned container. The store is shared, so the test sees what the
        // providers write.
        return new ProviderContainer({sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs))});
    }

private slots:
    void preferencesMustBeInjected()
    {
        ProviderContainer bare;
        try {
            bare.read(settingsStoreProvider);
            QFAIL("no failure");
        } catch (const UnimplementedError &e) {
            QCOMPARE(e.message(), QStringLiteral("sharedPreferencesProvider must be overridden in main()"));
        }
    }

    void settingsStoreIsKeptForTheRun()
    {
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        std::unique_ptr<ProviderContainer> c(make(prefs));
        auto a = c->read(settingsStoreProvider);
        auto b = c->read(settingsStoreProvider);
        // Comparing addresses proves that both reads gave the same object, not just an equal one.
        QCOMPARE(a.get(), b.get());
        QCOMPARE(a->preferences().get(), prefs.get());
    }

    void telemetryConsentDefaultsToTrueAndIsStoredBeforePublishing()
    {
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        std::unique_ptr<ProviderContainer> c(make(prefs));
        int changes = 0;
        {
            // The inner scope ends this watch, which is what allows the provider to be disposed
            // below.
            auto watch = c->watch(telemetrySettingProvider, [&] { ++changes; });
            QCOMPARE(watch.value(), true);
            bool done = false, failed = false;
            runSet(c.get(), false, &done, &failed);
            QTRY_VERIFY(done);
            QVERIFY(!failed);
            QCOMPARE(watch.value(), false);
            QCOMPARE(prefs->getBool(QStringLiteral("telemetryEnabled")), std::optional<bool>(false));
            QVERIFY(changes >= 1);
        }
        // Auto-dispose: after the screen went, the next watch reads the preference again.
        QTRY_VERIFY(!c->exists(telemetrySettingProvider));
        // The default is true, so false here must come from the store.
        auto again = c->watch(telemetrySettingProvider);
        QCOMPARE(again.value(), false);
    }

    void failedSaveLeavesTheConsentUnchanged()
    {
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        std::unique_ptr<ProviderContainer> c(make(prefs));
        auto watch = c->watch(telemetrySettingProvider);
        // Nothing was saved before, so the value that must survive is the default, true.
        prefs->setFailSaves(true);
        bool done = false, failed = false;
        runSet(c.get(), false, &done, &failed);
        QTRY_VERIFY(done);
        QVERIFY(failed);
        QCOMPARE(watch.value(), true);
    }

    void entryPathAndHiddenProducts()
    {
        auto prefs = std::make_shared<MemoryPreferencesStore>();
        std::unique_ptr<ProviderContainer> c(make(prefs));
        QCOMPARE(c->read(provisionEntryPathProvider)->value, QStringLiteral("unknown"));
        // Writes through the shared holder, without a notifier; the next read must see the change.
        c->read(provisionEntryPathProvider)->value = QStringLiteral("networkScan");
        QCOMPARE(c->read(provisionEntryPathProvider)->value, QStringLiteral("networkScan"));

        QCOMPARE(c->read(showHiddenProductsProvider), false);
        c->notifier(showHiddenProductsProvider)->setState(true);
        QCOMPARE(c->read(showHiddenProductsProvider), true);
        // A new run starts with the switch off.
        std::unique_ptr<ProviderContainer> next(make(prefs));
        // Both containers share `prefs`, so a persisted switch would show up as true here.
        QCOMPARE(next->read(showHiddenProductsProvider), false);
        QCOMPARE(next->read(provisionEntryPathProvider)->value, QStringLiteral("unknown"));
    }
};

QTEST_MAIN(TstAppProviders)
#include "tst_app_providers.moc"
