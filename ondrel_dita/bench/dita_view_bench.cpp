// Prints what showing a large topic costs: parsing, building the view, showing it in a
// scrolled page and a change of the page's width, with the number of widgets made. Times
// are wall times, and the CPU time of build and show and of the width change besides.
// The view lays out the texts off screen in short slices after the first frame: "build+show"
// and "width" end with the first frame, "b+s all" and "width all" when every text is laid
// out, and "slice" is the longest time the window was held up by one slice of that work.
// Run by hand inside a private network namespace with the offscreen platform:
//   unshare -rn sh -c 'QT_QPA_PLATFORM=offscreen build/ondrel_dita/bench/dita_view_bench'
// Optional arguments: topic sizes in KB (default 75 100 1000) and rounds per size (--rounds=5);
// each figure is the median of the rounds.
#include "ondrel_core/theme/app_theme.h"
#include "ondrel_dita/dita_parser.h"
#include "ondrel_dita/view/dita_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace ondrel;

namespace {

// One piece of a manual as vendors write them: a titled section with text runs, a list,
// a note, a small table and task steps (about 1.9 KB).
QString chunk(int n)
{
    return QStringLiteral(
               "<section id='s%1'><title>Connection %1</title>"
               "<p>Connect the <b>meter</b> to the device with a shielded cable of at most <i>100 m</i>; "
               "see <xref href='wiring.dita#w%1'>wiring</xref> and use <codeph>modbus-rtu</codeph> when the "
               "inverter has no network port. The device reads the register every second.</p>"
               "<p>Keep the cable away from power lines. Twist the A and B wires together and connect the shield "
               "at one end only, the device end. A terminating resistor of 120 ohm belongs at both ends of the bus.</p>"
               "<ul><li>Baud rate 9600, 8 data bits, no parity, one stop bit.</li>"
               "<li>Unit id <b>1</b> unless the inverter says otherwise.</li>"
               "<li>Register 40083 holds the power in watts.</li></ul>"
               "<note type='warning'><p>Switch the inverter off before you open its terminal cover. Live parts can "
               "cause an electric shock.</p></note>"
               "<table><tgroup cols='3'><thead><row><entry>Terminal</entry><entry>Signal</entry><entry>Wire</entry></row></thead>"
               "<tbody><row><entry>1</entry><entry>A (D+)</entry><entry>white</entry></row>"
               "<row><entry>2</entry><entry>B (D-)</entry><entry>brown</entry></row>"
               "<row><entry>3</entry><entry>GND</entry><entry>shield</entry></row></tbody></tgroup></table>"
               "<steps><step><cmd>Open the menu <menucascade><uicontrol>Settings</uicontrol><uicontrol>Modbus</uicontrol>"
               "</menucascade>.</cmd></step>"
               "<step><cmd>Set the unit id to 1.</cmd><info><p>The inverter restarts its Modbus service.</p></info>"
               "<stepresult><p>The status light turns green.</p></stepresult></step></steps>"
               "</section>")
        .arg(n);
}

QString topicOfSize(int bytes)
{
    QString body;
    for (int n = 1; body.size() < bytes; ++n)
        body += chunk(n);
    return QStringLiteral("<topic id='big'><title>Installation</title><shortdesc>How to connect the devices.</shortdesc>"
                          "<body>%1</body></topic>")
        .arg(body);
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

// CPU time of this thread: on a busy machine the wall time also counts other processes.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void settle(QWidget &window)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    (void)window.grab();
}

// Runs the event loop until the view has laid out all its texts; returns the longest time
// one turn of the loop took.
double finishLayout(QWidget &window, DitaView &view)
{
    double longest = 0;
    QElapsedTimer t;
    while (view.layoutPending()) {
        t.start();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        longest = std::max(longest, ms(t));
    }
    t.start();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    (void)window.grab();
    return std::max(longest, ms(t));
}

struct Figures {
    double parse = 0, build = 0, show = 0, widthChange = 0;
    double shownAll = 0, widthAll = 0, longestSlice = 0;
    double buildShowCpu = 0, widthChangeCpu = 0;
    int widgets = 0;
};

Figures runOnce(const QString &xml)
{
    Figures f;
    QElapsedTimer t;
    QWidget window;
    window.resize(900, 700);
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 16, 24, 24);
    scroll->setWidget(page);

    t.start();
    DitaBlocks blocks = DitaParser::parse(xml, DitaKeyStore{});
    f.parse = ms(t);

    double cpu = cpuMs();
    t.restart();
    auto *view = new DitaView(std::move(blocks), [](const QString &) {}, QStringLiteral("http://127.0.0.1:9/t.dita"));
    layout->addWidget(view);
    layout->addStretch(1);
    f.build = ms(t);
    f.widgets = int(window.findChildren<QWidget *>().size());

    QElapsedTimer all;
    all.start();
    t.restart();
    window.show();
    settle(window);
    f.show = ms(t);
    f.buildShowCpu = cpuMs() - cpu;
    f.longestSlice = finishLayout(window, *view);
    f.shownAll = f.build + ms(all);

    cpu = cpuMs();
    t.restart();
    window.resize(700, 700);
    settle(window);
    f.widthChange = ms(t);
    f.widthChangeCpu = cpuMs() - cpu;
    f.longestSlice = std::max(f.longestSlice, finishLayout(window, *view));
    f.widthAll = ms(t);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    applyTheme(app, darkTheme());
    std::vector<int> sizes;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--rounds=")))
            rounds = std::max(1, arg.mid(9).toInt());
        else if (arg.toInt() > 0)
            sizes.push_back(arg.toInt());
    }
    if (sizes.empty())
        sizes = {75, 100, 1000};

    std::printf("%8s %8s %9s %9s %9s %10s %9s %9s %9s %9s %9s %9s %8s\n", "topic", "bytes", "parse ms", "build ms",
                "show ms", "build+show", "width ms", "b+s cpu", "width cpu", "b+s all", "width all", "slice ms", "widgets");
    for (int kb : sizes) {
        const QString xml = topicOfSize(kb * 1000);
        // The median of the rounds: other work on a shared machine disturbs single rounds.
        std::vector<Figures> runs;
        for (int r = 0; r < rounds; ++r)
            runs.push_back(runOnce(xml));
        auto median = [&runs](auto field) {
            std::vector<double> values;
            for (const Figures &f : runs)
                values.push_back(field(f));
            std::sort(values.begin(), values.end());
            return values[values.size() / 2];
        };
        std::printf("%6dKB %8lld %9.1f %9.1f %9.1f %10.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %8d\n", kb,
                    qlonglong(xml.toUtf8().size()),
                    median([](const Figures &f) { return f.parse; }), median([](const Figures &f) { return f.build; }),
                    median([](const Figures &f) { return f.show; }),
                    median([](const Figures &f) { return f.build + f.show; }),
                    median([](const Figures &f) { return f.widthChange; }),
                    median([](const Figures &f) { return f.buildShowCpu; }),
                    median([](const Figures &f) { return f.widthChangeCpu; }),
                    median([](const Figures &f) { return f.shownAll; }), median([](const Figures &f) { return f.widthAll; }),
                    median([](const Figures &f) { return f.longestSlice; }), runs.front().widgets);
        std::fflush(stdout);
    }
    return 0;
}
