// Renders the statistics section alone into docs/screenshots: day, month and year with a
// selected bucket, the error, key-required and no-data views, and the date picker over the day,
// wide (1280x800) and narrow (600x900), in English and German. The chart data comes from simulated devices over
// real HTTP, so run it in a private network namespace:
//   unshare -rn sh -c 'ip link set lo up; QT_QPA_PLATFORM=offscreen \
//       build/ondrel_setup_app/tests/charts/statistics_screenshots docs/screenshots'
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/app_logger.h"
#include "ondrel_device_api/keys/credential_store.h"
#include "ondrel_device_api/keys/device_password_cache.h"
#include "ondrel_device_api/repository/device_http_client.h"
#include "ondrel_device_api/repository/http_device_repository.h"
#include "ondrel_setup_app/i18n/locale_settings.h"
#include "ondrel_setup_app/providers/device_data/device_repository_provider.h"
#include "ondrel_setup_app/screens/device_statistics/device_statistics_section.h"
#include "ondrel_setup_app/screens/device_statistics/statistics_controls.h"
#include "ondrel_setup_app/tests/support/screenshot_support.h"
#include "tools/device-simulator/core/sim_device.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QTextStream>
#include <QVBoxLayout>

using namespace ondrel;
using namespace ondrel::testing;
using namespace std::chrono_literals;

namespace {

// Gives up after 10 s and returns false, which shoot() counts as a failure instead of hanging.
bool waitFor(const std::function<bool()> &done) { return settleUntil(done, 10000); }

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString out = screenshotFolder(argc, argv);
    QTextStream err(stderr);
    // The empty sink drops the log lines, so stderr shows just this program's own messages.
    AppLogger::init({}, [](LogLevel, const QStringList &) {});
    // The system language list is fixed to English, so the result does not depend on the host. The
    // loop below then switches the locale explicitly.
    LocaleSettings locales([] { return QStringList{QStringLiteral("en")}; });
    TranslationProvider translations(locales);
    applyTheme(app, darkTheme());

    sim::SimDeviceConfig cfg;
    cfg.type = QStringLiteral("brenvo9s");
    cfg.address = QHostAddress(QStringLiteral("127.0.62.200"));
    cfg.httpsPort = -1;
    cfg.verbose = false;
    sim::SimDevice device(cfg);
    device.start();
    // The descriptor is read after start() and turned into a device the way a discovery result
    // would be, together with the address the simulator listens on.
    const DevDevice dev = DevDevice::fromDiscovery(device.descriptor(), cfg.address.toString(), false);

    std::unique_ptr<HttpClient> client = DeviceHttpClient::createClient(3s, 3s);
    DevicePasswordCache cache(std::make_shared<MemoryCredentialStore>());
    // The repository refers to the client and the password cache without owning them, so both are
    // declared before it and outlive it.
    auto repo = std::make_shared<HttpDeviceRepository>(*client, cache);
    ProviderContainer container({deviceRepositoryProvider.overrideWithValue(std::static_pointer_cast<DeviceRepository>(repo))});
    // The sections get this moment as "now", so the day, month and year shown are the same on each
    // run. At 18:30 on 21 June the selected buckets 13 (13h), 9 (the 10th) and 5 (June) are not in
    // the future.
    const QDateTime now(QDate(2025, 6, 21), QTime(18, 30));

    // A failed shot is counted and the run continues, so one pass reports all the problems and the
    // exit code tells whether there were any.
    int failures = 0;
    const struct {
        AppLocale locale;
        QString code;
    } languages[] = {{AppLocale::en, QStringLiteral("en")}, {AppLocale::de, QStringLiteral("de")}};
    const struct {
        int width;
        int height;
    } sizes[] = {{1280, 800}, {600, 900}};

    for (const auto &language : languages) {
        // The locale is set before shoot() builds its widgets, so their texts are created in the
        // right language.
        locales.setLocale(language.locale);
        for (const auto &size : sizes) {
            // Takes one screenshot in a new window: show the section, let prepare() change it,
            // wait for the expected view, select a bucket, then grab and save. Faults and chart
            // settings are read from the shared simulated device, so they must be set before the
            // view they should affect is loaded.
            auto shoot = [&](const QString &name, const std::function<void(DeviceStatisticsSection *)> &prepare,
                             DeviceStatisticsSection::View view, std::optional<int> bucket, bool picker = false) {
                // A page (in the theme's surface colour) scrolling the section, as the
                // device screen does.
                QWidget window;
                window.setProperty("page", true);
                auto *frame = new QVBoxLayout(&window);
                frame->setContentsMargins(0, 0, 0, 0);
                auto *scroll = new QScrollArea(&window);
                scroll->setWidgetResizable(true);
                frame->addWidget(scroll);
                // The section has no parent here because setWidget() hands it to the scroll area,
                // and the window on the stack deletes them all when the shot is done.
                auto *section = new DeviceStatisticsSection(dev, container, nullptr, [now] { return now; });
                scroll->setWidget(section);
                window.resize(size.width, size.height);
                window.show();
                prepare(section);
                // Without this check a wrong view would be saved under the expected name. On a
                // timeout no file is written.
                if (!waitFor([&] { return section->view() == view; })) {
                    err << "not reached: " << name << '\n';
                    ++failures;
                    return;
                }
                settle(250);
                // Only a view with data has a chart, and only shots with a bucket select one. The
                // optional keeps bucket 0 usable as a real selection.
                if (bucket && section->chart())
                    section->chart()->selectBucket(bucket);
                // The first pie slice is highlighted together with the bucket, so the date-picker
                // shot, which has no bucket, shows neither.
                if (section->pie() && bucket)
                    section->pie()->setHighlighted(0);
                settle(250);
                const QString file = shotPath(out, QStringLiteral("statistics-%1-%2").arg(name, language.code),
                                              QSize(size.width, size.height));
                QPixmap shot = window.grab();
                if (picker) {
                    // The picker is a window of its own and grab() above does not contain it. It
                    // is therefore drawn over the page afterwards and closed before the window
                    // goes away.
                    ChartDatePicker *dialog = section->navigator()->openPicker();
                    settle(300);
                    shot = dialogOver(window, dialog);
                    dialog->reject();
                }
                if (!shot.save(file)) {
                    err << "cannot write " << file << '\n';
                    ++failures;
                }
            };
            // One device serves all languages and sizes, so each pass puts the chart settings back
            // to normal before its first shot.
            device.chart().setMissingPair({});
            device.chart().setAllZero(false);
            // Nothing needs preparing because a new section already opens on the day.
            shoot(QStringLiteral("day"), [](DeviceStatisticsSection *) {}, DeviceStatisticsSection::View::Data, 13);
            shoot(QStringLiteral("date-picker"), [](DeviceStatisticsSection *) {}, DeviceStatisticsSection::View::Data,
                  std::nullopt, true);
            shoot(QStringLiteral("month"), [](DeviceStatisticsSection *s) { s->setTimespan(ChartTimespan::month); },
                  DeviceStatisticsSection::View::Data, 9);
            shoot(QStringLiteral("year"), [](DeviceStatisticsSection *s) { s->setTimespan(ChartTimespan::year); },
                  DeviceStatisticsSection::View::Data, 5);
            shoot(QStringLiteral("loading"),
                  [&](DeviceStatisticsSection *s) {
                      // The delay is added before the date changes, so the request for the new
                      // date is the one held back. Its 4000 ms outlast the two 250 ms pauses in
                      // shoot(), and the picture still shows the loading view.
                      device.addFault(QStringLiteral("/chart.jsn=delay:4000"));
                      s->setDate(QDate(2024, 1, 2));
                  },
                  DeviceStatisticsSection::View::Loading, std::nullopt);
            // The delay must go before the 401 is added, otherwise the following shots would be
            // held up too.
            device.clearFaults();
            device.addFault(QStringLiteral("/chart.jsn=401"));
            shoot(QStringLiteral("key-required"), [](DeviceStatisticsSection *s) { s->setDate(QDate(2023, 5, 4)); },
                  DeviceStatisticsSection::View::KeyRequired, std::nullopt);
            device.clearFaults();
            // An answer without this entry cannot be shown as a chart and leads to the error view.
            // It is restored below before the all-zero data is set, so that the next shot gets a
            // complete answer.
            device.chart().setMissingPair(QStringLiteral("powerSum"));
            shoot(QStringLiteral("error"), [](DeviceStatisticsSection *s) { s->setDate(QDate(2023, 5, 5)); },
                  DeviceStatisticsSection::View::Error, std::nullopt);
            device.chart().setMissingPair({});
            device.chart().setAllZero(true);
            shoot(QStringLiteral("no-data"), [](DeviceStatisticsSection *s) { s->setDate(QDate(2023, 5, 6)); },
                  DeviceStatisticsSection::View::NoData, std::nullopt);
            device.chart().setAllZero(false);
        }
    }
    return failures == 0 ? 0 : 1;
}
