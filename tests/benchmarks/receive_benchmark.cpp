// Cost of taking in one poll's worth of bytes, and proof that a long stream
// through the receive view and the line assembler keeps memory flat.
#include "core/LineAssembler.h"
#include "core/ResponseParser.h"
#include "gui/HexEdit.h"
#include "gui/TamselDlg.h"

#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kBatchBytes = 1000;
constexpr int kViewMaxSize = 4096;
constexpr std::size_t kStreamBytes = 10 * 1024 * 1024;

// Answer lines as a device sends them, cut into batches without regard for
// line ends, so lines straddle batches as they do between polls.
std::vector<uint8_t> Batch(std::size_t offset = 0) {
    static const std::string lines = "U2XK1NWP1=192,168,0,10\r\nU2XK1NWP2=00:1a:2b:3c:4d:5e\r\n"
                                     "U2XK1NWP3=255,255,255,0\r\nU2XK1NWP4=192,168,0,1\r\n"
                                     "U2XK1NWP5=1\r\nU2XK1DR=1\r\n";
    std::vector<uint8_t> batch(kBatchBytes);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        batch[i] = static_cast<uint8_t>(lines[(offset + i) % lines.size()]);
    }
    return batch;
}

// A shown receive view set up as the dialog sets it up.
void SetUpView(CHexEdit& view) {
    view.resize(640, 240);
    view.show();
    view.PreSubclassWindow();
    view.m_maxSize = kViewMaxSize;
}

std::size_t KeptBytes(const CHexEdit& view) {
    std::size_t kept = 0;
    for (const monitor::Chunk& chunk : view.m_chunks) {
        kept += chunk.size();
    }
    return kept;
}

double ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// The widgets post repaint and layout work for the event loop, which runs
// between two polls; left undone it would pile up as if memory leaked.
void DrainEventsUntimed(benchmark::State& state) {
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

void BM_AppendDataIntoFullView(benchmark::State& state) {
    CHexEdit view;
    SetUpView(view);
    const std::vector<uint8_t> batch = Batch();
    for (int i = 0; i < kViewMaxSize / kBatchBytes; ++i) {
        view.AppendData(batch.data(), kBatchBytes);
    }
    // Every other append trims and rebuilds the whole text: both kinds are
    // in the average.
    for (auto _ : state) {
        view.AppendData(batch.data(), kBatchBytes);
        DrainEventsUntimed(state);
    }
    state.SetBytesProcessed(state.iterations() * kBatchBytes);
}
BENCHMARK(BM_AppendDataIntoFullView);

void BM_FormatChunk(benchmark::State& state) {
    CHexEdit view;
    SetUpView(view);
    const std::vector<uint8_t> batch = Batch();
    view.m_chunks.assign(1, batch);
    QString dump;
    for (auto _ : state) {
        view.FormatChunk(0, dump);
        benchmark::DoNotOptimize(dump.data());
    }
    state.SetBytesProcessed(state.iterations() * kBatchBytes);
}
BENCHMARK(BM_FormatChunk);

void BM_LineAssemblerFeedAndParse(benchmark::State& state) {
    monitor::LineAssembler assembler;
    const std::vector<uint8_t> batch = Batch();
    std::size_t lines = 0;
    for (auto _ : state) {
        assembler.Feed(batch.data(), kBatchBytes, [&lines](const QString& line) {
            benchmark::DoNotOptimize(protocol::ParseResponse(line));
            ++lines;
        });
    }
    state.SetBytesProcessed(state.iterations() * kBatchBytes);
    state.counters["lines_per_batch"] =
        static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineAssemblerFeedAndParse);

// The dialog's own path, with the parser writing into its controls.
void BM_ProcessReceivedBytes(benchmark::State& state) {
    CTamselDlg dialog;
    dialog.show();
    const std::vector<uint8_t> batch = Batch();
    for (auto _ : state) {
        dialog.ProcessReceivedBytes(batch.data(), kBatchBytes);
        DrainEventsUntimed(state);
    }
    state.SetBytesProcessed(state.iterations() * kBatchBytes);
    dialog.done(0);
}
BENCHMARK(BM_ProcessReceivedBytes);

// 10 MB through the view and the assembler, batch by batch as polls bring
// it. The view must keep at most its maximum, and the resident size must
// level off: the second half of the stream should add next to nothing.
void BM_Stream10MBThroughReceivePath(benchmark::State& state) {
    for (auto _ : state) {
        CHexEdit view;
        SetUpView(view);
        monitor::LineAssembler assembler;
        std::size_t lines = 0;
        std::size_t mostKept = 0;
        const double rssBefore = ResidentKiB();
        double rssAfterFirstMiB = rssBefore;
        double rssHalfway = rssBefore;
        for (std::size_t sent = 0; sent < kStreamBytes; sent += kBatchBytes) {
            const std::vector<uint8_t> batch = Batch(sent);
            view.AppendData(batch.data(), kBatchBytes);
            assembler.Feed(batch.data(), kBatchBytes, [&lines](const QString&) { ++lines; });
            mostKept = std::max(mostKept, KeptBytes(view));
            // Between two polls the program is back in its event loop.
            QCoreApplication::processEvents();
            const auto passes = [sent](std::size_t mark) {
                return sent < mark && sent + kBatchBytes >= mark;
            };
            if (passes(1024 * 1024)) {
                rssAfterFirstMiB = ResidentKiB();
            }
            if (passes(kStreamBytes / 2)) {
                rssHalfway = ResidentKiB();
            }
        }
        const double rssAfter = ResidentKiB();
        state.counters["view_kept_bytes"] = static_cast<double>(KeptBytes(view));
        state.counters["view_most_kept_bytes"] = static_cast<double>(mostKept);
        state.counters["view_max_size"] = view.m_maxSize;
        state.counters["view_text_units"] = view.document()->characterCount();
        state.counters["pending_units"] = static_cast<double>(assembler.Pending().size());
        state.counters["lines"] = static_cast<double>(lines);
        state.counters["rss_before_kB"] = rssBefore;
        state.counters["rss_after_1MB_kB"] = rssAfterFirstMiB;
        state.counters["rss_after_5MB_kB"] = rssHalfway;
        state.counters["rss_after_kB"] = rssAfter;
        state.counters["rss_growth_second_half_kB"] = rssAfter - rssHalfway;
        if (mostKept > static_cast<std::size_t>(view.m_maxSize)) {
            state.SkipWithError("the receive view kept more than its maximum");
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamBytes));
}
BENCHMARK(BM_Stream10MBThroughReceivePath)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
