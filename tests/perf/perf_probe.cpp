// Measures the figures that matter at the bench, on the emulated bench with
// the production sleeps and the real event loop:
//   perf_probe road                 click on Connect to all five displays filled
//   perf_probe receive SECONDS      CPU and memory while receiving at 115200 baud
//   perf_probe raw-view SECONDS     the same with the raw-traffic view shown and
//                                   drawn; meant for a real X server (Xvfb)
//   perf_probe startup-dialog T0NS  process launch to the main dialog shown
//   perf_probe startup-bare T0NS    the same for a bare dialog of the same size
//   perf_probe all-bridges PLAN N   the All Bridges window over N emulated
//                                   bridges: the plan imported and applied,
//                                   the apply's time and the event loop's
//                                   longest stall meanwhile
// Each prints one line "name value unit".
#include "gui/ControlIds.h"
#include "gui/DialogTemplate.h"
#include "gui/DialogUnits.h"
#include "gui/HexEdit.h"
#include "gui/TamselDlg.h"
#include "gui/allbridges/AllBridgesWindow.h"
#include "gui/allbridges/FilePrompt.h"
#include "gui/bench/BenchWiring.h"
#include "sim/Bench.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDisplayIds[] = {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                               IDC_STATIC_DHCP};

bool AllDisplaysFilled(const CTamselDlg& dlg) {
    return std::all_of(std::begin(kDisplayIds), std::end(kDisplayIds),
                       [&](int id) { return !dlg.GetDlgItemText(id).isEmpty(); });
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the event loop, idle between events, until done() holds; checked
// every millisecond, which bounds the error of a measurement.
template <typename Done> void RunUntil(Done done) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    check.start(1);
    loop.exec();
}

void ClickConnect(CTamselDlg& dlg) {
    qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_CHECK_CONNECT))->click();
}

// Median over several connections of the time from the click to the last
// of the five displays filled.
int Road() {
    gui::bench::BenchWiring bench(sim::Bench::MakeDefault());
    CTamselDlg dlg;
    dlg.show();
    std::vector<qint64> runs;
    for (int run = 0; run < 5; ++run) {
        dlg.OnBnClickedButtonClearInfo();
        QElapsedTimer clock;
        clock.start();
        ClickConnect(dlg);
        RunUntil([&] { return AllDisplaysFilled(dlg) || clock.elapsed() > 10000; });
        runs.push_back(clock.elapsed());
        ClickConnect(dlg); // disconnect
    }
    std::sort(runs.begin(), runs.end());
    std::printf("road_ms %lld ms\n", static_cast<long long>(runs[runs.size() / 2]));
    dlg.done(0);
    return 0;
}

// Counts the paints of one widget, to show that what is measured was drawn.
class PaintCounter : public QObject {
public:
    long long paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// Feeds the connected bridge at the full line rate with answer-like lines
// and measures the whole process's CPU time and memory over the window. With
// rawView, the receive view is shown, so every batch is also drawn; the
// figures are printed under the prefix "raw_view" then.
int Receive(int seconds, bool rawView) {
    gui::bench::BenchWiring bench(sim::Bench::MakeDefault());
    CTamselDlg dlg;
    dlg.show();
    PaintCounter viewPaints;
    if (rawView) {
        dlg.OnSysCommand(CTamselDlg::IDM_RAWTRAFFIC, 0);
        dlg.m_editReceive->viewport()->installEventFilter(&viewPaints);
    }
    ClickConnect(dlg);
    const auto bridge = bench.bench().at(0);

    constexpr int kFeedPeriodMs = 25;
    constexpr int kBytesPerSecond = 11520; // 115200 baud, 10 bits a byte
    const std::string line = "U2XK1NWP9=streamed filler text 0123456789\r\n";
    size_t offset = 0;
    QTimer feeder;
    QElapsedTimer clock;
    long long fed = 0;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const long long due = clock.elapsed() * kBytesPerSecond / 1000;
        std::vector<uint8_t> batch;
        for (; fed < due; ++fed) {
            batch.push_back(static_cast<uint8_t>(line[offset]));
            offset = (offset + 1) % line.size();
        }
        bridge->receiveOnUart(batch);
    });

    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    clock.start();
    feeder.start(kFeedPeriodMs);
    runFor(5000); // warm-up: the view fills to its bound
    viewPaints.paints = 0;
    const double cpu0 = CpuSeconds();
    const long rss0 = ResidentKiB();
    QElapsedTimer window;
    window.start();
    // Allocator caches settle during the first half; growth that goes on
    // through the second half would be a leak.
    runFor(seconds * 500);
    const long rssHalf = ResidentKiB();
    runFor(seconds * 500);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = static_cast<double>(window.elapsed()) / 1000.0;
    const char* name = rawView ? "raw_view" : "receive";
    std::printf("%s_cpu_percent %.2f %%\n", name, 100.0 * cpu / wall);
    std::printf("%s_rss_growth_kib %ld KiB\n", name, ResidentKiB() - rss0);
    std::printf("%s_rss_growth_second_half_kib %ld KiB\n", name, ResidentKiB() - rssHalf);
    std::printf("%s_bytes_fed %lld bytes\n", name, fed);
    std::printf("%s_overrun %d\n", name, bridge->overrun() ? 1 : 0);
    if (rawView) {
        std::printf("raw_view_paints_per_second %.1f /s\n",
                    static_cast<double>(viewPaints.paints) / wall);
        std::printf("raw_view_platform %s\n", qPrintable(QGuiApplication::platformName()));
    }
    feeder.stop();
    dlg.done(0);
    return 0;
}

// Prints the time from t0 (the caller's clock before launching us) to the
// first paint of the window, then ends.
int Startup(bool bare, long long t0Ns) {
    std::unique_ptr<gui::bench::BenchWiring> bench;
    std::unique_ptr<QDialog> dlg;
    if (bare) {
        dlg = std::make_unique<QDialog>();
        const ui::DialogTemplate& tpl = ui::MainDialogTemplate();
        const ui::DialogUnits units(dlg->font());
        dlg->setFixedSize(units.ToPixelsX(tpl.width), units.ToPixelsY(tpl.height));
    } else {
        bench = std::make_unique<gui::bench::BenchWiring>(sim::Bench::MakeDefault());
        dlg = std::make_unique<CTamselDlg>();
    }
    struct FirstPaint : QObject {
        long long t0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                std::printf("startup_ms %.1f ms\n", static_cast<double>(now - t0) / 1e6);
                std::fflush(stdout);
                QTimer::singleShot(0, qApp, [] { std::_Exit(0); });
            }
            return false;
        }
    } filter;
    filter.t0 = t0Ns;
    dlg->installEventFilter(&filter);
    dlg->exec();
    return 1;
}

// The window's thread must never wait on a bridge: a timer that should
// fire every millisecond tells the longest gap between two of its turns.
int AllBridges(const QString& plan, int bridges) {
    gui::bench::BenchWiring wiring;
    for (int i = 0; i < bridges; ++i) {
        wiring.bench().addBridgeWithNextSerial(true);
    }
    allbridges::AllBridgesWindow window({});
    window.show();
    const auto settle = [&] {
        while (window.isBusy()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    settle();
    {
        const allbridges::ScopedFilePromptHook hook(
            [&](QWidget*, const QString&, allbridges::FileUse) { return plan; });
        window.importPlan();
    }
    QElapsedTimer elapsed;
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longest = std::max(longest, gap.restart()); });
    elapsed.start();
    gap.start();
    ticker.start(1);
    window.apply();
    settle();
    const qint64 applyMs = elapsed.elapsed();
    ticker.stop();
    std::size_t ok = 0;
    for (const allbridges::BridgeRow& row : window.model().rows()) {
        ok += row.applied && row.applied->result == tray::Result::Ok ? 1 : 0;
    }
    std::printf("all_bridges_apply_ms %lld ms\n", static_cast<long long>(applyMs));
    std::printf("all_bridges_longest_stall_ms %lld ms\n", static_cast<long long>(longest));
    std::printf("all_bridges_rows_ok %zu rows\n", ok);
    return ok == static_cast<std::size_t>(bridges) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "road") {
        return Road();
    }
    if (mode == "receive" || mode == "raw-view") {
        return Receive(argc > 2 ? std::atoi(argv[2]) : 60, mode == "raw-view");
    }
    if ((mode == "startup-dialog" || mode == "startup-bare") && argc > 2) {
        return Startup(mode == "startup-bare", std::atoll(argv[2]));
    }
    if (mode == "all-bridges" && argc > 3) {
        return AllBridges(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: perf_probe road | receive SECONDS | raw-view SECONDS | "
                         "startup-dialog T0NS | startup-bare T0NS | all-bridges PLAN N\n");
    return 2;
}
