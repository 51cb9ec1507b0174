// Renders the main window in a few states into PNG files, for reviewing the look, at
// 1280, 800 and 600 px of width.
//   ondrel_screenshots <output folder>
// Run it under a display server (scripts/screenshots.sh uses Xvfb inside a private
// network namespace). Preferences live in memory; nothing touches the network.
#include "ondrel_core/components/info_widgets.h"
#include "ondrel_core/components/ip_address_field.h"
#include "ondrel_core/components/page_scaffold.h"
#include "ondrel_core/components/periphery_list_tile.h"
#include "ondrel_core/components/skeleton.h"
#include "ondrel_core/components/switch.h"
#include "ondrel_core/components/toast.h"
#include "ondrel_core/state/provider.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_setup_app/api/preferences_store.h"
#include "ondrel_setup_app/components/device_type_image.h"
#include "ondrel_setup_app/components/form/advanced_section.h"
#include "ondrel_setup_app/components/form/enum_choice.h"
#include "ondrel_setup_app/components/form/int_field.h"
#include "ondrel_setup_app/components/form/modifier_switch.h"
#include "ondrel_setup_app/components/int_field.h"
#include "ondrel_setup_app/components/root/ondrel_setup_app_view.h"
#include "ondrel_setup_app/components/routing/menu_shell.h"
#include "ondrel_setup_app/components/routing/router.h"
#include "ondrel_setup_app/components/routing/side_menu.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/assets/assets.h"
#include "ondrel_setup_app/providers/app/app_providers.h"
#include "ondrel_setup_app/providers/backend/backend_providers.h"
#include "ondrel_setup_app/providers/backend/vendor_config_provider.h"
#include "ondrel_setup_app/providers/device_data/device_services_providers.h"
#include "ondrel_setup_app/screens/screen_registry.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace ondrel;

namespace {

// Runs the event loop for about `ms` milliseconds. main() never calls app.exec(), so layouts,
// timers, animations and posted events move on only while this runs; a plain sleep would leave the
// window frozen. Each round handles events for at most 20 ms before the clock is checked again.
void settle(int ms = 250)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Fixed values keep the pictures the same from run to run. The address is on loopback and the last
// argument selects plain HTTP, so a screen that tries to read the device stays on this computer.
DevDevice demoDevice()
{
    return DevDevice(QStringLiteral("Brenvo 9s"), 1, QStringLiteral("2003000012345678"), QStringLiteral("a0015.04"),
                     QStringLiteral("127.0.0.20"), false);
}

/// A page showing the shared controls, for the review of their look.
QWidget *gallery(Router &router)
{
    // Has no parent yet; the scroll area takes ownership in setWidget() further down.
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);

    // Side by side on wide windows, stacked on narrow ones.
    auto *top = new QBoxLayout(QBoxLayout::LeftToRight);
    top->setSpacing(16);
    auto *deviceCard = new QFrame(body);
    markCard(deviceCard);
    auto *dc = new QHBoxLayout(deviceCard);
    dc->setContentsMargins(16, 16, 20, 16);
    dc->setSpacing(16);
    dc->addWidget(DeviceTypeImage::view(demoDevice(), 96, deviceCard));
    auto *info = new QVBoxLayout;
    info->setSpacing(0);
    auto *name = new QLabel(demoDevice().displayName(), deviceCard);
    setTextRole(name, TextRole::Title);
    info->addWidget(name);
    info->addWidget(new InfoRow({.label = QStringLiteral("Serial number"), .value = demoDevice().sn()}, deviceCard));
    info->addWidget(new InfoRow({.label = QStringLiteral("IP address"), .value = demoDevice().ipAddress(),
                                 .divider = false, .onTap = [] {}, .trailingIcon = QStringLiteral("open_in_new")},
                                deviceCard));
    // The stretch of 1 gives the text column all the width the image leaves over.
    dc->addLayout(info, 1);
    // This card has stretch 3 and the field card 2, so side by side they divide the width 3 to 2:
    // of 1000 px about 600 and 400, as far as their minimum sizes allow.
    top->addWidget(deviceCard, 3);

    auto *fieldCard = new QFrame(body);
    markCard(fieldCard);
    auto *fc = new QVBoxLayout(fieldCard);
    fc->setContentsMargins(20, 16, 20, 16);
    // The octets 001 and 010 are padded on purpose of the sample, so the picture shows how the
    // field presents such a value.
    fc->addWidget(new IpAddressField({.initialValue = QStringLiteral("192.168.001.010"), .label = QStringLiteral("Inverter address")},
                                     fieldCard));
    auto *switchRow = new QHBoxLayout;
    auto *switchLabel = new QLabel(QStringLiteral("Send anonymous usage data"), fieldCard);
    switchRow->addWidget(switchLabel, 1);
    auto *sw = new Switch(fieldCard);
    sw->setChecked(true);
    switchRow->addWidget(sw);
    fc->addLayout(switchRow);
    top->addWidget(fieldCard, 2);
    column->addLayout(top);

    NetworkDevice found;
    found.ip = QStringLiteral("127.0.0.31");
    found.mac = QStringLiteral("00:1A:2B:3C:4D:5E");
    found.vendor = QStringLiteral("Example Solar");
    found.hostname = QStringLiteral("inverter-garage.local");
    found.modelId = QStringLiteral("XS-10K");
    column->addWidget(new PeripheryListTile({.device = found, .onTap = [] {}, .selected = true}, body));
    // Only the address is set, in contrast to the full entry above, so the picture also shows a
    // tile with the least data.
    NetworkDevice other;
    other.ip = QStringLiteral("127.0.0.32");
    column->addWidget(new PeripheryListTile({.device = other, .onTap = [] {}}, body));
    column->addWidget(new LabelledSeparator(QStringLiteral("Not discovered?"), body));
    column->addWidget(new InfoBanner(QStringLiteral("Devices on the device's own access point answer at 11.11.11.1."), body));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *filled = new QPushButton(QStringLiteral("Start setup"), body);
    setButtonVariant(filled, ButtonVariant::Filled);
    // Gets no setButtonVariant() call, so it shows the look a button has by default.
    auto *tonal = new QPushButton(QStringLiteral("Search again"), body);
    auto *outlined = new QPushButton(QStringLiteral("Manual setup"), body);
    setButtonVariant(outlined, ButtonVariant::Outlined);
    auto *text = new QPushButton(QStringLiteral("Cancel"), body);
    setButtonVariant(text, ButtonVariant::Text);
    for (auto *b : {filled, tonal, outlined, text})
        buttons->addWidget(b);
    // Takes up the spare width, so the buttons keep their own size at the left edge.
    buttons->addStretch(1);
    column->addLayout(buttons);

    // The wizard's form controls.
    auto *form = new QBoxLayout(QBoxLayout::LeftToRight);
    form->setSpacing(16);
    auto *connection = new AdvancedSection(
        {.title = QStringLiteral("Connection"), .initiallyExpanded = true, .buildChildren = [] {
             QList<QWidget *> out;
             out.append(new EnumSegmented<int>({.label = QStringLiteral("Transport"), .value = 0, .values = {0, 1},
                                                .labelOf = [](int v) { return v ? QStringLiteral("Modbus RTU")
                                                                                : QStringLiteral("Modbus TCP"); }}));
             out.append(new form::IntField({.label = QStringLiteral("Port"), .value = 502}));
             out.append(new EnumDropdown<int>({.label = QStringLiteral("Parity"), .value = 0, .values = {0, 1, 2},
                                               .labelOf = [](int v) {
                                                   // The value is used as an index into the list, so
                                                   // `.values` must stay within 0 to 2 and in the order
                                                   // of these texts. A fourth value without a text
                                                   // would read past the end.
                                                   return QStringList{"None", "Even", "Odd"}.at(v);
                                               }}));
             return out;
         }},
        body);
    form->addWidget(connection, 1);
    auto *meter = new AdvancedSection(
        {.title = QStringLiteral("Meter"), .initiallyExpanded = true, .buildChildren = [] {
             QList<QWidget *> out;
             // form::IntField here and the plain IntField below are two different classes from two
             // headers; the gallery shows both.
             out.append(new form::IntField({.label = QStringLiteral("Separate feed-in register"), .value = 0,
                                            .hint = QStringLiteral("0 if not present")}));
             out.append(new ModifierSwitch({.title = QStringLiteral("Swap words"),
                                            .subtitle = QStringLiteral("Low word first"), .value = true}));
             out.append(new ModifierSwitch({.title = QStringLiteral("Sign and magnitude"),
                                            .subtitle = QStringLiteral("Needs newer device firmware"),
                                            .value = false, .enabled = false}));
             // 120 lies below the range in the hint, but nothing is checked here: the error text
             // is passed in directly to show the field in its error state.
             out.append(new IntField({.label = QStringLiteral("Minimum power"), .hint = QStringLiteral("500–9000"),
                                      .suffix = QStringLiteral("W"), .errorText = QStringLiteral("Enter 500 to 9000"),
                                      .value = 120}));
             return out;
         }},
        body);
    form->addWidget(meter, 1);
    column->addLayout(form);
    column->addWidget(new AdvancedSection({.title = QStringLiteral("Battery"), .initiallyExpanded = false}, body));

    // Created without a parent because it is handed to the Skeletonizer below, which shows it as
    // loading content.
    auto *loadingContent = new QFrame;
    markCard(loadingContent);
    auto *lc = new QVBoxLayout(loadingContent);
    lc->setContentsMargins(20, 16, 20, 16);
    auto *l1 = new QLabel(QStringLiteral("Live power of the inverter"), loadingContent);
    setTextRole(l1, TextRole::TitleSmall);
    lc->addWidget(l1);
    auto *l2 = new QLabel(QStringLiteral("Reading the current value over Modbus TCP, this takes a moment"), loadingContent);
    l2->setWordWrap(true);
    lc->addWidget(l2);
    auto *skel = new Skeletonizer(loadingContent, body);
    // Never switched back, so each picture of the gallery catches the loading state.
    skel->setLoading(true);
    column->addWidget(skel);
    // Collects spare height at the bottom; without it a tall window would spread the controls
    // apart.
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    // Makes the body follow the width of the viewport. Otherwise it would keep its own size and a
    // narrow window would cut it off instead of rearranging it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    // Rows go top to bottom on narrow windows.
    struct Narrowing : QObject {
        // Borrowed pointers: the layouts belong to the body widget, which the scroll area owns.
        QList<QBoxLayout *> rows;
        QScrollArea *area = nullptr;
        bool eventFilter(QObject *, QEvent *e) override
        {
            // The widget already has its new size when the resize event arrives, so area->width()
            // is the current width. The limit applies to the scroll area, not to the window: at
            // 699 px the rows are stacked, at 700 px they lie side by side.
            if (e->type() == QEvent::Resize)
                for (QBoxLayout *row : rows)
                    row->setDirection(area->width() < 700 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
            // The event is only watched; returning true would keep the scroll area from handling
            // its own resize.
            return false;
        }
    };
    auto *narrowing = new Narrowing;
    // The scroll area owns the filter, so both go away together when the page is deleted.
    narrowing->setParent(scroll);
    // Rows and area are set before the filter is installed, because eventFilter() uses `area`
    // without a null check. A new row that should stack on narrow windows has to be added here.
    narrowing->rows = {top, form};
    narrowing->area = scroll;
    scroll->installEventFilter(narrowing);
    return buildDrawerPage(QStringLiteral("Components"), scroll, router);
}

} // namespace

// Builds the app around in-memory stores, then walks through each window size and each scene:
// reset, enter, settle, grab, save. Eight scenes at three sizes plus the drawer at the narrow one
// make 25 pictures. Nothing runs between the settle() calls, so whatever a scene starts must
// become visible within them.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // Creates missing parent folders too, and an existing folder is fine. The default path is
    // relative to the working directory.
    QDir().mkpath(out);
    AppLogger::init(nullptr, nullptr);
    // The catalogue comes from the bundled asset (no cache, no refresh during the run);
    // the back-end client points at a closed loopback port.
    QTemporaryDir documents;
    OndrelCloudClientOptions backend;
    backend.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    // Declared before the router and the window, which are both given a reference to it, and so
    // destroyed after them. The temporary folder above is declared earlier still and outlives the
    // container that uses its path.
    ProviderContainer container(
        {sharedPreferencesProvider.overrideWithValue(
             std::shared_ptr<PreferencesStore>(std::make_shared<MemoryPreferencesStore>())),
         vendorConfigStorageProvider.overrideWithValue(
             VendorConfigStorage{documents.path(), assets::vendorConfigPath(), std::chrono::hours(1)}),
         ondrelCloudClientProvider.overrideWithValue(std::make_shared<OndrelCloudClient>(backend)),
         // The computer's key store stays untouched.
         credentialStoreProvider.overrideWithValue(
             std::shared_ptr<CredentialStore>(std::make_shared<MemoryCredentialStore>()))});
    TranslationProvider translations;
    // Applied once, so all pictures show the dark theme.
    applyTheme(app, darkTheme());
    installAppScrollBehavior(app);
    Router router(appShellHooks(container));
    registerScreens(router, container);
    // The QR route has no screen on this platform; the gallery borrows it here.
    router.setPageBuilder(RouteId::DeviceQrScan, [](const Route &, Router &r) { return gallery(r); });

    OndrelSetupApp window(container, router);
    window.show();
    struct Scene {
        // Becomes part of the file name, so two scenes with the same name would overwrite each
        // other's picture.
        QString name;
        // Brings the window into the wanted state. The render loop settles again afterwards, so
        // waits inside are needed only between steps that build on each other.
        std::function<void()> enter;
    };
    // Keyboard focus on the first tile or card of the page, as after Tab presses.
    const auto focusFirst = [&](const char *className) {
        // A display server without a window manager activates nothing by itself, and only
        // the active window shows its focus.
        QApplication::setActiveWindow(&window);
        // Qt sets this attribute on a window once the keyboard moves the focus, and styles can use
        // it to decide whether to draw a focus frame. No key is pressed here, so it is set by
        // hand.
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        // The first match follows the order of the object tree, not the position on screen. The
        // visibility test skips pages that are hidden under the current one. Without a match the
        // focus stays as it is and the picture is still taken.
        for (QWidget *w : window.findChildren<QWidget *>())
            if (w->inherits(className) && w->isVisible()) {
                w->setFocus(Qt::TabFocusReason);
                return;
            }
    };
    const QList<Scene> scenes{
        {QStringLiteral("home"), [&] { router.go(HomeRoute{}); }},
        {QStringLiteral("home-focused-tile"), [&] {
             // Each scene calls router.go() itself instead of relying on the page the scene before
             // left open.
             router.go(HomeRoute{});
             // The page needs time to be built and shown, or focusFirst() would find no visible
             // card.
             settle(100);
             focusFirst("ondrel::TappableCard");
         }},
        {QStringLiteral("device-search"), [&] {
             router.go(HomeRoute{});
             (void)router.push(SetupRoute{});
         }},
        {QStringLiteral("components"), [&] { router.go(DeviceQrScanRoute{}); }},
        {QStringLiteral("components-form"), [&] {
             // The lower half of the gallery: the wizard's form controls.
             router.go(DeviceQrScanRoute{});
             // The scroll bar knows its maximum only after the page has been laid out.
             settle(100);
             // The gallery's scroll area cannot be reached by name from here, so every visible one
             // is moved to its end.
             for (auto *area : window.findChildren<QScrollArea *>())
                 if (area->isVisible())
                     area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
         }},
        {QStringLiteral("firmware-update"), [&] {
             // Home, device and update page are stacked in this order, so the update page is drawn
             // with the pages beneath it that it would have in use.
             router.go(HomeRoute{});
             (void)router.push(DeviceRoute{demoDevice()});
             (void)router.push(FirmwareUpdateRoute{demoDevice()});
         }},
        {QStringLiteral("unsupported-device"), [&] {
             router.go(HomeRoute{});
             (void)router.push(DeviceRoute{DevDevice(QStringLiteral("Tyrmel-E"), -1, QStringLiteral("1601200000001234"),
                                                     QStringLiteral("1.2"), QStringLiteral("127.0.0.21"), false)});
             showToast(&window, ToastKind::Warning, QStringLiteral("This device can only be set up in its web set-up."));
         }},
        {QStringLiteral("settings-toasts"), [&] {
             window.toastHost()->dismissAll();
             router.go(SettingsRoute{});
             // Two toasts of different kinds in a row show how they look together.
             showToast(&window, ToastKind::Success, QStringLiteral("Settings saved"));
             showToast(&window, ToastKind::Error, QStringLiteral("Device returned status 500"));
         }},
    };
    // Kept out of the list above because it is added only for the narrow window.
    const Scene drawer{QStringLiteral("drawer"), [&] {
                           router.go(HomeRoute{});
                           settle(100);
                           openSideMenuDrawer(window.shell(), router);
                           // Gives the drawer time to open; its entries must be visible before
                           // focusFirst() can pick one.
                           settle(300);
                           focusFirst("ondrel::DrawerListTile"); // the selected Home entry
                       }};
    // Wide, half a screen (the page beside the side menu has the least room there) and narrow.
    for (const QSize size : {QSize(1280, 800), QSize(800, 800), QSize(600, 800)}) {
        window.resize(size);
        // Lets the layouts adapt to the new size before the first scene starts.
        settle();
        // A copy, so the drawer added below does not carry over into `scenes`.
        QList<Scene> all = scenes;
        if (size.width() < 700)
            all.append(drawer); // the drawer is the side menu of narrow windows
        for (const Scene &scene : all) {
            // Toasts and focus left by the scene before would show up in this picture, for example
            // the focus frame of home-focused-tile. Both are cleared before enter(), because a
            // scene may set its own.
            window.toastHost()->dismissAll();
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            scene.enter();
            settle(400);
            // With the default folder the first file is docs/screenshots/home-1280x800.png.
            const QString file = QStringLiteral("%1/%2-%3x%4.png").arg(out, scene.name).arg(size.width()).arg(size.height());
            // grab() draws the window and its child widgets, so a separate top-level window would
            // be missing from the picture. A failed save gives a warning and the run goes on, with
            // exit code 0 at the end.
            if (!window.grab().save(file))
                qWarning("Could not write %s", qPrintable(file));
            if (auto *overlay = window.findChild<QWidget *>(QStringLiteral("DrawerOverlay")))
                overlay->deleteLater();
        }
    }
    return 0;
}
