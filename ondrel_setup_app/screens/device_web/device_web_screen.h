#pragma once
// A device's own web interface, or the legacy web set-up page, inside the application.
//
//   co_await router.pushPage(new DeviceWebScreen(container, router, device, legacyUrl, legacy));
//
// The web engine is made only when such a page is first built (it is large); when the
// process runs as root on Linux, the engine's sandbox is switched off before that,
// because the engine refuses to start sandboxed as root.
//
// Safety rules of the view (see device_web_policy.h): the device key reaches only the
// top frame of a page whose origin is the device's own https address; a certificate
// problem is overridden only for the device's own address and only for the
// certificate pinned for its serial number at that moment. The engine remembers a
// certificate once accepted for as long as its profile lives, so a page of a device
// reached over https lives in an off-the-record profile of its own, made for the pin
// read when the page starts: when the pin changes, nothing of the device's https
// address loads there any more, and the next start makes page and profile anew. Other
// hosts open in the external browser (http and https only, anything else is refused
// and logged once by scheme and host). A page that asks for a new window on a click
// of the user gets a stand-in that loads nothing: the address is judged by the same
// rules before any request is made; without a user action it gets nothing, and at
// most one address per user action reaches the external browser, only within a few
// seconds of the action and before the next page load starts. No request of the
// profile's pages leaves for a host other than those of the open pages (the device,
// and the host of the page's first address, e.g. the legacy page's server); the rest
// are refused before they are sent, and a page's own content policy keeps a redirect
// from reaching another host. A device page has no WebRTC (its interfaces are taken
// away, also in a frame sent back to an empty document, and the engine sends no UDP
// for it) and runs no worker (a worker's script is refused; the engine offers no
// shared worker and no WebTransport at all).
//
// A device reached over https whose certificate is not pinned yet is first contacted
// through the device repository (which pins on first contact); the page loads only
// after that. When the device cannot be reached, or presents another certificate
// than the pinned one, the page shows its own error view with the reason and a retry.
//
// A changed certificate is asked about as the device page asks (DeviceAccessWatch,
// one question per device): the page's opening, its Try again and F5 ask when a change is
// known for the device, and nothing of the device loads before the answer; a change the
// engine meets is told to the certificate registry as every call of the app tells it (so a
// new one is asked about at once, and one the user cancelled when the user tries again).
// After Trust and the key, asked here or by another page of the device (the page beneath),
// the page loads anew with that key; Cancel leaves the error view. The key the page was
// opened with goes with the certificate it was given for: whether it may still be sent is
// the key cache's rule, asked through the watch as every page of the device asks it. Once
// another certificate is trusted and no key was given since, the page says that the device
// key is required (also when the key prompt was declined where another page asked), and
// its opening, Try again and F5 ask for the key through the watch, within the one question
// per device.
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/state/provider.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace ondrel {

class DeviceAccessWatch;
class Router;
struct DeviceAuthServices;

/// Switches the web engine's sandbox off when the process runs as root on Linux (the
/// engine does not start sandboxed as root). Call before the first web engine object.
void prepareWebEngineForProcess();

/// Keep-alive: the web profile of the pages that accept no certificate problem (those
/// of devices reached over plain HTTP; its storage is kept between runs, so the legacy
/// page's one-time default stays applied), with the host filter above.
extern const Provider<std::shared_ptr<QWebEngineProfile>> deviceWebProfileProvider;

class DeviceWebScreen : public PageScaffold {
    Q_OBJECT
public:
    DeviceWebScreen(ProviderContainer &container, Router &router, DevDevice device, std::optional<QUrl> legacyUrl,
                    bool legacy, QWidget *parent = nullptr);
    ~DeviceWebScreen() override;

    const DevDevice &device() const { return m_device; }
    bool isLegacy() const { return m_legacy; }
    QUrl initialUrl() const { return m_initialUrl; }
    double loadProgress() const { return m_progress; }
    bool hintVisible() const;
    void dismissHint();
    QWebEngineView *view() const { return m_view; }
    /// The view's page; null until the page is first started (after the device's
    /// certificate is pinned).
    QWebEnginePage *page() const;
    QProgressBar *progressBar() const { return m_progressBar; }
    /// The websetup entry of the menu (null when not offered).
    QToolButton *menuButton() const { return m_menuButton; }
    /// Pushes the legacy page of the same device (the menu's entry).
    QCoro::Task<> openWebsetup();

    /// The error view shown in place of the web view (hidden while the page loads).
    QWidget *failureView() const { return m_failure; }
    /// Its reason, in the user's language (what went wrong in detail is logged).
    QString failureReason() const;
    QPushButton *retryButton() const { return m_retry; }
    /// Contacts the device again when its certificate is not pinned yet, then loads the
    /// initial address (the error view's retry). Asks first when the device's certificate
    /// has changed.
    QCoro::Task<> retry();
    /// F5: the page shown loads again (the error view: retry()); asks first when the
    /// device's certificate has changed.
    void reload();

signals:
    /// The view started loading its first address (after the pinned certificate was read).
    void started();
    /// The error view is shown.
    void failed();

private:
    QCoro::Task<> start();
    void setProgress(int percent);
    void buildFailureView(QWidget *parent);
    void showFailure(const QString &icon, const QString &reason);
    void hideFailure();
    /// A question about the device's certificate is open, or a change of it is known.
    bool certificateInQuestion() const;
    /// The error view says the device's certificate changed (once).
    void showCertificateChanged();
    /// Shows why nothing loads and asks (unless a question is open, whose answer is followed).
    void askAboutCertificate();
    /// The engine refused the device's certificate (`presented`; empty: the page was made for
    /// a certificate trusted before).
    void deviceCertificateRefused(const QString &presented);
    /// The user trusted the device's new certificate and gave its key (here or elsewhere).
    void goOnWithTrusted(const DevDevice &device);
    /// The error view says that the device key is required (the lock); the page's content
    /// goes (dropPage).
    void showKeyRequired();
    /// Deletes the page and its profile (made for a key or pin that no longer holds).
    void dropPage();
    /// The key the page holds was withdrawn and none was given since (the watch tells).
    void keyWanted();
    /// F5 on the page shown: reloads while the page's key may still be sent, else starts
    /// anew (which asks for the key).
    QCoro::Task<> reloadWithUsableKey();

    ProviderContainer &m_container;
    Router &m_router;
    /// The device; its key is replaced by the one given after a new certificate is trusted.
    DevDevice m_device;
    /// Asking about a changed certificate (none where the container has no key prompts).
    std::unique_ptr<DeviceAuthServices> m_auth;
    DeviceAccessWatch *m_certificateWatch = nullptr;
    /// The key the page's script carries.
    std::optional<QString> m_pageKey;
    /// Counts the starts; one superseded by a newer stops after its wait.
    quint64 m_startRun = 0;
    const std::optional<QUrl> m_legacyUrl;
    const bool m_legacy;
    QUrl m_initialUrl;
    double m_progress = 0;
    bool m_hintDismissed = false;
    QProgressBar *m_progressBar;
    QFrame *m_hint = nullptr;
    QToolButton *m_menuButton = nullptr;
    QWebEngineView *m_view = nullptr;
    QPointer<QWebEnginePage> m_page;
    bool m_starting = false;
    QWidget *m_failure = nullptr;
    QLabel *m_failureIcon = nullptr;
    QLabel *m_failureReason = nullptr;
    QPushButton *m_retry = nullptr;
    std::shared_ptr<QWebEngineProfile> m_profile;
};

} // namespace ondrel
