#pragma once
// The device-key tests in the app's window: the app over a keyed device, the dialogs of the
// key flow answered by keys, what reached the simulated device, and the device's web
// interface as the app shows it.
//
//   KeyedDeviceApp app(QStringLiteral("de"), 200ms);
//   QVERIFY(app.show(QSize(1024, 600)));
//   DeviceScreen *page = openReadDevicePage(app, sim, device);
//   QVERIFY(trustThenTypeTheKey(sim, openDialogOf<CertificateChangedDialog>()));
#include "ondrel_core/components/action_tile.h"
#include "ondrel_core/platform/wake_lock.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_discovery/scanner/device_scanner.h"
#include "ondrel_setup_app/components/device_key/device_key_dialog.h"
#include "ondrel_setup_app/i18n/translations.h"
#include "ondrel_setup_app/providers/device_data/device_data_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/screens/device/device_screen.h"
#include "ondrel_setup_app/screens/device/device_status_card.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/tests/support/app_window_fixture.h"
#include "ondrel_setup_app/tests/support/window_keys.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <chrono>

namespace ondrel::testing {

template <class D>
inline D *openDialogOf()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<D *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

/// How many dialogs of that kind are open.
template <class D>
inline int openDialogsOf()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        n += qobject_cast<D *>(w) && w->isVisible() ? 1 : 0;
    return n;
}

/// Waits for the key dialog, types `entry` and submits it.
inline DevicePasswordDialog *submitEntry(const QString &entry)
{
    DevicePasswordDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = openDialogOf<DevicePasswordDialog>()) != nullptr; }, 5000))
        return nullptr;
    dialog->field()->setText(entry);
    QTest::mouseClick(dialog->verifyButton(), Qt::LeftButton);
    return dialog;
}

/// The app's window as the key tests use it: shown at a size and active, with its key cache.
struct KeyTestWindow : AppWindow {
    using AppWindow::AppWindow;
    /// Shows the window at `size` and makes it the active one, so that it takes keys.
    bool show(QSize size)
    {
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        return QTest::qWaitForWindowActive(window.get());
    }
    std::shared_ptr<DevicePasswordCache> cache() { return container->read(devicePasswordCacheProvider); }
};

/// The app's window whose scans, from the second on (the home page starts the first while
/// the window is made), trust and check the devices' certificates as the app's own scans
/// do; its scans find the devices of `lan`'s block.
struct CertificateCheckingApp : KeyTestWindow {
    explicit CertificateCheckingApp(const QString &lan)
        : KeyTestWindow({.localIpAddress = [lan] { return std::optional<QString>(lan); }, .scanner = true})
    {
        scan->createScanner = [c = container.get()](std::shared_ptr<KnownDeviceIpStore> store) {
            DeviceScannerOptions o;
            o.certificateStore = c->read(devicePasswordCacheProvider).get();
            o.access = c->read(deviceAccessProvider).get();
            return std::make_shared<DeviceScanner>(std::move(store), o);
        };
    }
    bool marked(const DevDevice &device) { return hasChangedCertificate(container.get(), device); }
};

/// The app's window over a keyed Kestro over HTTPS, shown in `language` at `size`, whose
/// device pages read the device every `poll`.
struct KeyedDeviceApp : KeyTestWindow {
    KeyedDeviceApp(const QString &language, std::chrono::milliseconds poll, bool uploads = false,
                   QList<Override> more = {})
        : KeyTestWindow({.more = QList<Override>{deviceDataTimingProvider.overrideWithValue(
                                 DeviceDataTiming{poll, std::chrono::minutes(2)})} +
                             more,
                     .language = language,
                     .uploadOps = uploads ? std::optional(applicationUploadOps()) : std::nullopt})
    {
    }
};

/// The requests the device received besides its descriptor (which carries nothing of a key).
inline QList<sim::SimRecordedRequest> keyedRequests(const sim::SimDevice &sim)
{
    QList<sim::SimRecordedRequest> out;
    for (const sim::SimRecordedRequest &r : sim.requests())
        if (r.path != QLatin1String("/ondrel_dev.jsn"))
            out << r;
    return out;
}

/// Opens the device page of `device` with its key saved and waits until the page read the
/// device's state and its statistics (the first reading trusts the certificate); null when
/// it did not.
inline DeviceScreen *openReadDevicePage(KeyedDeviceApp &app, const sim::SimDevice &sim, const DevDevice &device)
{
    waitForTask(app.cache()->write(sim.serial(), sim.deviceKey()));
    (void)app.router->push(DeviceRoute{device});
    DeviceScreen *page = nullptr;
    const bool read = QTest::qWaitFor([&] {
        page = qobject_cast<DeviceScreen *>(app.router->currentPage());
        if (!page || page->statusCard()->view().tone != StatusCardView::Tone::green)
            return false;
        auto *statistics = page->findChild<DeviceStatisticsSection *>();
        return statistics && statistics->view() != DeviceStatisticsSection::View::Loading;
    }, 60000);
    return read ? page : nullptr;
}

/// Answers the certificate question with Trust (Tab, Return) and waits for the key prompt
/// that follows, its field focused; null where a step did not come, or where anything
/// beyond the descriptor reached the device before the prompt.
inline DevicePasswordDialog *trustThenTheKeyPrompt(const sim::SimDevice &sim, CertificateChangedDialog *notice)
{
    if (!tabTo([&](QWidget *w) { return w == notice->trustButton(); }) || !press(Qt::Key_Return))
        return nullptr;
    DevicePasswordDialog *dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = openDialogOf<DevicePasswordDialog>()) != nullptr; }, 60000))
        return nullptr;
    if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == dialog->field(); }, 60000))
        return nullptr;
    return keyedRequests(sim).isEmpty() ? dialog : nullptr;
}

/// Trust, then the device's key typed into the key prompt (keys, Return).
inline bool trustThenTypeTheKey(const sim::SimDevice &sim, CertificateChangedDialog *notice)
{
    return trustThenTheKeyPrompt(sim, notice) && typeKeys(sim.deviceKey()) && press(Qt::Key_Return);
}

/// Trust, then the key prompt declined with Escape or its Cancel button (Tab, Return).
/// Done once the flow that asked has taken the answer: it goes on from the event loop
/// after the prompt closes (and lets the prompt go), and until then the device's question
/// is still open, so an act of the page's made at once would join it rather than ask.
inline bool trustThenDeclineTheKey(const sim::SimDevice &sim, CertificateChangedDialog *notice, bool escape)
{
    DevicePasswordDialog *dialog = trustThenTheKeyPrompt(sim, notice);
    if (!dialog)
        return false;
    const QPointer<DevicePasswordDialog> answered(dialog);
    const bool declined = escape ? press(Qt::Key_Escape)
                                 : tabTo([&](QWidget *w) { return w == dialog->cancelButton(); }) && press(Qt::Key_Return);
    return declined && QTest::qWaitFor([&] { return answered.isNull(); }, 60000);
}

/// The requests of `sim` that carry `key`, one line each ("POST /data.jsn").
inline QString sentWithKey(const sim::SimDevice &sim, const QString &key)
{
    QStringList out;
    for (const sim::SimRecordedRequest &r : sim.requests())
        if (r.body.contains(key.toUtf8()) || r.target.contains(key.toUtf8()))
            out << QString::fromLatin1(r.method) + QStringLiteral(" ") + r.path;
    return out.join(QStringLiteral(", "));
}

/// The requests of `sim` that carry its key, one line each ("POST /data.jsn"), for a
/// failure message.
inline QString withTheKey(const sim::SimDevice &sim)
{
    QStringList out;
    for (const sim::SimRecordedRequest &r : keyedRequests(sim))
        if (r.body.contains(sim.deviceKey().toUtf8()) || r.target.contains(sim.deviceKey().toUtf8()))
            out << r.method + QStringLiteral(" ") + r.path;
    return out.join(QStringLiteral(", "));
}

/// A wake lock that keeps nothing awake (the update below holds it).
class IdleWakeLock final : public WakeLock {
public:
    void setEnabled(bool on) override { m_on = on; }
    bool isEnabled() const override { return m_on; }

private:
    bool m_on = false;
};

/// The device's root pages served (the page of its web interface, which gets the key).
inline int rootPagesServed(const sim::SimDevice &sim)
{
    int n = 0;
    for (const sim::SimRecordedRequest &r : sim.requests())
        n += r.path == QLatin1String("/") ? 1 : 0;
    return n;
}

/// The device's web interface as the app shows it (DeviceWebScreen, a module of its own),
/// read through its widgets' names and properties.
struct WebPageOnScreen {
    QWidget *page = nullptr;
    QWidget *view() const { return page ? page->findChild<QWidget *>(QStringLiteral("DeviceWebView")) : nullptr; }
    /// The title of the document shown: the device's root page shows the key it was given.
    QString title() const { return view() ? view()->property("title").toString() : QString(); }
    /// "Device key required" (the lock), shown in the page's place.
    QWidget *keyView() const { return page ? page->findChild<QWidget *>(QStringLiteral("KeyRequiredView")) : nullptr; }
    /// The Try again shown: the error view's or the key view's.
    QPushButton *retry() const
    {
        if (QWidget *key = keyView(); key && key->isVisible())
            return key->findChild<QPushButton *>(QStringLiteral("KeyRequiredRetry"));
        return page ? page->findChild<QPushButton *>(QStringLiteral("WebRetry")) : nullptr;
    }
    /// The error view (or, for "Device key required", the key view), shown, with that reason.
    bool fails(const QString &reason) const
    {
        if (!page || !view())
            return false;
        if (reason == texts().device.auth.title()) {
            QWidget *key = keyView();
            if (key && key->isVisible() && view()->isHidden())
                return true;
        }
        auto *failure = page->findChild<QWidget *>(QStringLiteral("WebFailure"));
        auto *label = page->findChild<QLabel *>(QStringLiteral("WebFailureReason"));
        return failure && failure->isVisible() && label && label->text() == reason && view()->isHidden();
    }
    /// The reason shown, for a failure message ("loaded" while the view shows the page).
    QString shown() const
    {
        if (!page || !view())
            return QStringLiteral("no page");
        if (QWidget *key = keyView(); key && key->isVisible())
            return texts().device.auth.title();
        auto *failure = page->findChild<QWidget *>(QStringLiteral("WebFailure"));
        auto *label = page->findChild<QLabel *>(QStringLiteral("WebFailureReason"));
        if (failure && failure->isVisible())
            return label ? label->text() : QString();
        return QStringLiteral("loaded: ") + title();
    }
    /// Loaded with `key`, the error view hidden.
    bool loadedWith(const QString &key) const
    {
        auto *failure = page ? page->findChild<QWidget *>(QStringLiteral("WebFailure")) : nullptr;
        QWidget *keyShown = keyView();
        return failure && failure->isHidden() && (!keyShown || keyShown->isHidden()) && view()->isVisible() &&
               title() == key;
    }
};

/// Opens the web interface from the device page by keys (Tab to its tile, Return).
inline WebPageOnScreen openWebInterface(AppWindow &app, DeviceScreen *devicePage)
{
    WebPageOnScreen web;
    if (!tabTo([&](QWidget *w) { return w == devicePage->tile(DeviceTile::webInterface); }) || !press(Qt::Key_Return))
        return web;
    QTest::qWaitFor([&] {
        QWidget *current = app.router->currentPage();
        if (current && current->objectName() == QLatin1String("DeviceWebScreen"))
            web.page = current;
        return web.page != nullptr;
    }, 60000);
    return web;
}

/// Counts the certificate questions and key prompts shown while it lives, each dialog once.
class DialogsShown : public QObject {
public:
    DialogsShown() { qApp->installEventFilter(this); }
    ~DialogsShown() override { qApp->removeEventFilter(this); }
    int questions() const { return m_questions; }
    int prompts() const { return m_prompts; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || m_seen.contains(watched))
            return false;
        const bool question = qobject_cast<CertificateChangedDialog *>(watched) != nullptr;
        const bool prompt = qobject_cast<DevicePasswordDialog *>(watched) != nullptr;
        if (!question && !prompt)
            return false;
        m_seen.insert(watched);
        connect(watched, &QObject::destroyed, this, [this, watched] { m_seen.remove(watched); });
        (question ? m_questions : m_prompts) += 1;
        return false;
    }

private:
    QSet<QObject *> m_seen;
    int m_questions = 0;
    int m_prompts = 0;
};

} // namespace ondrel::testing
