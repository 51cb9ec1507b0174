// Renders the English test manual for a Brenvo, as the documentation page shows it, into
// a PNG. Run inside a private network namespace (the manual is served on 127.0.0.1):
//   unshare -rn sh -c 'ip link set lo up; QT_QPA_PLATFORM=offscreen build/ondrel_dita/tests/view/dita_screenshot docs/screenshots/dita-manual-en.png'
#include "ondrel_core/api/documentation_api.h"
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_core/utils/wait_for.h"
#include "ondrel_dita/map/dita_map_loader.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/tests/support/manual_server.h"
#include "ondrel_dita/view/dita_image_loader.h"
#include "ondrel_dita/view/dita_view.h"
#include "ondrel_dita/view/dita_view_widgets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstdio>

using namespace ondrel;

// Loads the manual through the same API and loader classes as the tests, stacks one DitaView per
// matching topic on a page, waits for images and layout, and saves the grabbed page. The optional
// arguments are output file, language and width in pixels. Returns 1 when the server cannot listen
// or the picture cannot be written.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyTheme(app, darkTheme());
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("dita-manual-en.png");
    const QString lang = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en");
    const int width = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 900;

    testing::ManualServer docs;
    if (!docs.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    DocumentationApiOptions o;
    o.docsBaseUrl = docs.docsBase();
    // Shared because the loader's fetch function holds its own reference to the API object.
    auto api = std::make_shared<DocumentationApi>(o);
    DitaMapLoader loader([api](QString url) { return api->fetchManual(std::move(url)); });
    const QStringList devices{QStringLiteral("brenvo")};
    // Blocks here until the loading task has finished, so the topics below are complete.
    const DitaMap map = waitForTask(loader.load(api->resolveUrl(QStringLiteral("voltaris/root.ditamap")), lang, devices));

    QWidget page;
    page.setObjectName(QStringLiteral("Page"));
    page.setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(&page);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(16);
    for (const DitaMapTopic &t : map.topics) {
        // No vendor list is given at this point, so a topic is dropped for its device but not for
        // its vendor; the x300 selection follows inside the topic, in filterDita.
        if (!productScopeApplies(t.products, devices, std::nullopt))
            continue;
        // A topic without modes is kept; one with modes needs at least one of the two Modbus
        // variants.
        if (!t.commModes.isEmpty() && !t.commModes.contains(QStringLiteral("modbus-tcp-read"))
            && !t.commModes.contains(QStringLiteral("modbus-rtu")))
            continue;
        const QString xml = filterDita(t.xml, devices, QStringList{QStringLiteral("x300")}, std::nullopt);
        // The page becomes the parent and deletes the views. Links do nothing in a still picture,
        // hence the empty handler.
        layout->addWidget(DitaView::fromXml(xml, map.keyStore, [](const QString &) {}, t.url, &page));
    }
    layout->addStretch(1);
    page.resize(width, 800);
    page.show();
    // Let the images arrive.
    QElapsedTimer timer;
    timer.start();
    // Runs for at least half a second even if no image reports Loading, and gives up after five
    // seconds, so a stalled image cannot block the program.
    while (timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        bool loading = false;
        for (auto *img : page.findChildren<DitaFigureImage *>())
            loading = loading || img->state() == DitaFigureImage::State::Loading;
        if (!loading && timer.elapsed() > 500)
            break;
    }
    // Two rounds: a layout pass can change the height the next one asks for. The views lay
    // their texts out in slices; every one is laid out before the picture is taken.
    for (int round = 0; round < 2; ++round) {
        // heightForWidth gives no positive value when the layout has no height that depends on
        // width; the size hint then serves instead.
        page.resize(width, page.heightForWidth(width) > 0 ? page.heightForWidth(width) : page.sizeHint().height());
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (auto *view : page.findChildren<DitaView *>())
            view->finishLayout();
        // Delivers layout requests posted by finishLayout, so the next round measures the settled
        // heights.
        QCoreApplication::sendPostedEvents();
    }
    if (qEnvironmentVariableIsSet("DITA_SHOT_DEBUG"))
        for (auto *img : page.findChildren<DitaFigureImage *>())
            std::printf("%s state=%d geo=%dx%d want=%dx%d\n", qPrintable(img->url().value_or(QString())), int(img->state()),
                        img->width(), img->height(), img->imageSizeFor(img->width()).width(), img->heightForWidth(img->width()));
    const QPixmap shot = page.grab();
    // QPixmap picks the image format from the file name's suffix.
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    // The number counts the topics of the loaded map, including those skipped above.
    std::printf("%s %dx%d, %d topics\n", qPrintable(out), shot.width(), shot.height(), int(map.topics.size()));
    return 0;
}
