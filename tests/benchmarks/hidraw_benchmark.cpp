// The figures of the bridge library on a bridge that keeps hidraw's rules,
// on the machine's own clock (no manual time, no GUI):
//   bytes lost while receiving at 115200 baud, one report a millisecond,
//     through a 2 s pause of the program's reads (the connect pause), and the
//     same for a slow talker (a byte a report, 1000 a second);
//   CPU of the process at that rate, the library's reader included;
//   how long a write to a bridge that stopped taking reports takes to give
//     "write timed out" with a 2000 ms write timeout;
//   bytes lost while receiving at 115200 baud while a write is stuck (the
//     chip takes no report) for 150 ms, and for 5 s;
//   how long a 4096-byte write takes, against the line's own time;
//   control transfers of a 4096-byte write, without and with RTS/CTS;
//   a 10-byte write right after a write that filled the TX FIFO, at 300,
//     1200, 9600 and 115200 baud, from the filling write's start, against
//     the time the line needs to make room for the 10 bytes;
//   the median time of HidUart_Read with read timeout 0;
//   control transfers a second while connected and idle, polled every 50 ms.
// Usage: hidraw_benchmark [seconds of receiving, default 60]
// Prints lines "name value unit", as the perf probe does.
#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kBaudRate = 115200;
constexpr int kBytesPerSecond = 11'520; // 10 bits a byte
constexpr int kSlowBytesPerSecond = 1000;
constexpr milliseconds kPause{2000};
// The program's receive timer.
constexpr milliseconds kPollPeriod{50};
constexpr uint32_t kPollBytes = 1000;
constexpr uint32_t kWriteTimeoutMs = 2000;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

HID_UART_DEVICE connect(sim::Bench& bench, const std::string& serial) {
    uint32_t count = 0;
    HidUart_GetNumDevices(&count, 0, 0);
    for (uint32_t index = 0; index < count; ++index) {
        char text[HID_UART_DEVICE_STRLEN] = {};
        if (HidUart_GetString(index, 0, 0, text, HID_UART_GET_SERIAL_STR) == HID_UART_SUCCESS &&
            serial == text) {
            HID_UART_DEVICE device = nullptr;
            if (HidUart_Open(&device, index, 0, 0) == HID_UART_SUCCESS &&
                HidUart_SetUartConfig(device, kBaudRate, HID_UART_EIGHT_DATA_BITS,
                                      HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT,
                                      HID_UART_NO_FLOW_CONTROL) == HID_UART_SUCCESS &&
                HidUart_SetTimeouts(device, 0, kWriteTimeoutMs) == HID_UART_SUCCESS) {
                return device;
            }
        }
    }
    (void)bench;
    std::fprintf(stderr, "hidraw_benchmark: could not connect to the emulated bridge %s\n",
                 serial.c_str());
    std::exit(1);
}

struct ReceiveResult {
    long long fed = 0;
    long long received = 0;
    uint32_t overflowBytes = 0;
    uint32_t chipOverruns = 0;
    uint64_t droppedReports = 0;
    double cpuPercent = 0;
};

// Feeds the bridge's receive line from a thread of its own, as the far end
// would, while this thread reads as the program does: nothing for the first
// 2 s, then 1000 bytes every 50 ms.
ReceiveResult receive(sim::Bench& bench, const std::string& serial, bool slowTalker, int seconds) {
    const auto chip = bench.addBridge({serial});
    chip->behaviour().slowTalker = slowTalker;
    const HID_UART_DEVICE device = connect(bench, serial);
    const int bytesPerSecond = slowTalker ? kSlowBytesPerSecond : kBytesPerSecond;
    const milliseconds feedPeriod{slowTalker ? 1 : 10};

    ReceiveResult result;
    std::atomic<bool> feeding{true};
    std::atomic<double> feederCpu{0};
    const auto start = SteadyClock::now();
    std::thread feeder([&] {
        uint8_t next = 0;
        auto due = start;
        while (feeding) {
            due += feedPeriod;
            std::this_thread::sleep_until(due);
            const auto elapsed =
                std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
            std::vector<uint8_t> batch;
            for (; result.fed < elapsed * bytesPerSecond / 1000; ++result.fed) {
                batch.push_back(next++);
            }
            chip->receiveOnUart(batch);
        }
        feederCpu = cpuSeconds(RUSAGE_THREAD);
    });

    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    std::vector<uint8_t> buffer(kPollBytes);
    uint8_t expected = 0;
    bool inOrder = true;
    const auto poll = [&] {
        uint32_t got = 0;
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
        for (uint32_t i = 0; i < got; ++i) {
            inOrder = inOrder && buffer[i] == expected;
            ++expected;
        }
        result.received += got;
    };
    std::this_thread::sleep_until(start + kPause);
    const auto end = start + std::chrono::seconds(seconds);
    for (auto next = SteadyClock::now(); next < end; next += kPollPeriod) {
        std::this_thread::sleep_until(next);
        poll();
    }
    feeding = false;
    feeder.join();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
    result.cpuPercent = 100.0 * (cpuSeconds(RUSAGE_SELF) - cpuStart - feederCpu) / wall;
    // What is still on the line or in flight when the feeding stopped.
    std::this_thread::sleep_for(milliseconds(200));
    for (uint32_t got = kPollBytes; got == kPollBytes;) {
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
        for (uint32_t i = 0; i < got; ++i) {
            inOrder = inOrder && buffer[i] == expected;
            ++expected;
        }
        result.received += got;
    }
    HidUart_GetReceiveLosses(device, &result.overflowBytes, &result.chipOverruns);
    result.droppedReports = chip->droppedReports();
    if (!inOrder) {
        std::fprintf(stderr, "hidraw_benchmark: bytes arrived out of order\n");
    }
    HidUart_Close(device);
    return result;
}

struct StuckResult {
    long long fed = 0;
    long long received = 0;
    uint64_t droppedReports = 0;
    HID_UART_STATUS status = HID_UART_UNKNOWN_ERROR;
    long long writeMs = 0;
};

// The bridge receives at the line rate while it takes no output report for
// `stuck`; the program writes one command and polls as it does.
StuckResult stuckWrite(sim::Bench& bench, const std::string& serial, milliseconds stuck,
                       uint32_t writeTimeoutMs) {
    const auto chip = bench.addBridge({serial});
    const HID_UART_DEVICE device = connect(bench, serial);
    HidUart_SetTimeouts(device, 0, writeTimeoutMs);
    chip->faults().writeTimesOut = true;
    StuckResult result;
    const milliseconds feeding = stuck + milliseconds(300);
    std::vector<uint8_t> sent(static_cast<std::size_t>(feeding.count() * kBytesPerSecond / 1000));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i);
    }
    result.fed = static_cast<long long>(sent.size());
    const auto start = SteadyClock::now();
    chip->receiveOnUart(sent);
    std::thread release([&] {
        std::this_thread::sleep_until(start + stuck);
        chip->faults().writeTimesOut = false;
    });
    const std::string query = "U2XK1NWP1?\r";
    uint32_t written = 0;
    result.status = HidUart_Write(device, reinterpret_cast<const uint8_t*>(query.data()),
                                  static_cast<uint32_t>(query.size()), &written);
    result.writeMs = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
    std::vector<uint8_t> buffer(kPollBytes);
    const auto end = start + feeding + milliseconds(200);
    for (auto next = SteadyClock::now(); next < end; next += kPollPeriod) {
        std::this_thread::sleep_until(next);
        uint32_t got = 0;
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
        result.received += got;
    }
    for (uint32_t got = kPollBytes; got == kPollBytes;) {
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
        result.received += got;
    }
    release.join();
    result.droppedReports = chip->droppedReports();
    HidUart_Close(device);
    return result;
}

// A write of 4096 bytes, from the call to its return, and the time the
// line itself needs for them.
std::pair<double, double> longWrite(sim::Bench& bench) {
    constexpr std::size_t kBytes = 4096;
    bench.addBridge({"long-write"});
    const HID_UART_DEVICE device = connect(bench, "long-write");
    const std::vector<uint8_t> data(kBytes, 'x');
    uint32_t written = 0;
    const auto start = SteadyClock::now();
    HidUart_Write(device, data.data(), kBytes, &written);
    const double took =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    HidUart_Close(device);
    const double lineMs = 1000.0 * kBytes / kBytesPerSecond;
    return {took, lineMs};
}

HID_UART_DEVICE connectAt(sim::Bench& bench, const std::string& serial, uint32_t baudRate,
                          uint8_t flowControl) {
    const HID_UART_DEVICE device = connect(bench, serial);
    HidUart_SetUartConfig(device, baudRate, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                          HID_UART_SHORT_STOP_BIT, flowControl);
    return device;
}

// Control transfers that a 4096-byte write makes.
uint64_t longWriteControlTransfers(sim::Bench& bench, uint8_t flowControl) {
    constexpr std::size_t kBytes = 4096;
    const std::string serial = "asks-" + std::to_string(flowControl);
    const auto chip = bench.addBridge({serial});
    const HID_UART_DEVICE device = connectAt(bench, serial, kBaudRate, flowControl);
    const std::vector<uint8_t> data(kBytes, 'x');
    uint32_t written = 0;
    const uint64_t before = chip->controlRequests();
    HidUart_Write(device, data.data(), kBytes, &written);
    const uint64_t asked = chip->controlRequests() - before;
    HidUart_Close(device);
    return asked;
}

// A write of 480 bytes fills the TX FIFO; a write of 10 bytes follows at
// once. Returns the time from the first write's start to the second's end,
// and the time the line needs to send 10 bytes.
std::pair<double, double> writeAfterFullFifo(sim::Bench& bench, uint32_t baudRate) {
    const std::string serial = "room-" + std::to_string(baudRate);
    bench.addBridge({serial});
    const HID_UART_DEVICE device = connectAt(bench, serial, baudRate, HID_UART_NO_FLOW_CONTROL);
    const std::vector<uint8_t> full(480, 'x');
    const std::vector<uint8_t> ten(10, 'y');
    uint32_t written = 0;
    const auto start = SteadyClock::now();
    HidUart_Write(device, full.data(), static_cast<uint32_t>(full.size()), &written);
    const HID_UART_STATUS status = HidUart_Write(device, ten.data(), 10, &written);
    const double took =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    HidUart_SetTimeouts(device, 0, 0);
    HidUart_Close(device);
    const double lineMs = 10 * 10 * 1000.0 / baudRate;
    return {status == HID_UART_SUCCESS ? took : -1.0, lineMs};
}

// The median time of HidUart_Read(timeout 0) on a connected, quiet bridge,
// and the control transfers a second meanwhile at the program's pace.
std::pair<double, double> idleReads(sim::Bench& bench) {
    constexpr int kReads = 10'001;
    constexpr int kIdlePolls = 100; // 5 s at the program's 50 ms pace
    const auto chip = bench.addBridge({"idle"});
    const HID_UART_DEVICE device = connect(bench, "idle");
    std::vector<uint8_t> buffer(kPollBytes);
    std::vector<double> micros;
    micros.reserve(kReads);
    for (int i = 0; i < kReads; ++i) {
        uint32_t got = 0;
        const auto start = SteadyClock::now();
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
        micros.push_back(
            std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    std::nth_element(micros.begin(), micros.begin() + kReads / 2, micros.end());
    const uint64_t before = chip->controlRequests();
    const auto start = SteadyClock::now();
    for (auto next = start; next < start + kIdlePolls * kPollPeriod; next += kPollPeriod) {
        std::this_thread::sleep_until(next);
        uint32_t got = 0;
        HidUart_Read(device, buffer.data(), kPollBytes, &got);
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double perSecond = static_cast<double>(chip->controlRequests() - before) / seconds;
    HidUart_Close(device);
    return {micros[kReads / 2], perSecond};
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    if (seconds <= 2) {
        std::fprintf(stderr, "hidraw_benchmark: give more than 2 seconds of receiving, not '%s'\n",
                     argv[1]);
        return 2;
    }
    sim::Bench bench; // the machine's clock
    sim::EmulatorTransport transport(bench);
    bridge::SetHidTransport(&transport);

    const ReceiveResult line = receive(bench, "line-rate", false, seconds);
    std::printf("hidraw_receive_seconds %d s\n", seconds);
    std::printf("hidraw_bytes_fed %lld bytes\n", line.fed);
    std::printf("hidraw_bytes_lost %lld bytes\n", line.fed - line.received);
    std::printf("hidraw_buffer_overflow_bytes %u bytes\n", line.overflowBytes);
    std::printf("hidraw_chip_overruns %u\n", line.chipOverruns);
    std::printf("hidraw_reports_dropped %llu\n",
                static_cast<unsigned long long>(line.droppedReports));
    std::printf("hidraw_cpu_percent %.2f %%\n", line.cpuPercent);

    const ReceiveResult slow = receive(bench, "slow-talker", true, seconds);
    std::printf("hidraw_slow_bytes_fed %lld bytes\n", slow.fed);
    std::printf("hidraw_slow_bytes_lost %lld bytes\n", slow.fed - slow.received);
    std::printf("hidraw_slow_reports_dropped %llu\n",
                static_cast<unsigned long long>(slow.droppedReports));

    const auto stalled = bench.addBridge({"stalled"});
    const HID_UART_DEVICE device = connect(bench, "stalled");
    stalled->faults().writeTimesOut = true;
    const std::string query = "U2XK1NWP1?\r";
    uint32_t written = 0;
    const auto start = SteadyClock::now();
    const HID_UART_STATUS status =
        HidUart_Write(device, reinterpret_cast<const uint8_t*>(query.data()),
                      static_cast<uint32_t>(query.size()), &written);
    const auto took = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start);
    std::printf("hidraw_write_timeout_ms %lld ms\n", static_cast<long long>(took.count()));
    std::printf("hidraw_write_timeout_status 0x%02X\n", static_cast<unsigned>(status));
    HidUart_Close(device);

    const struct {
        const char* name;
        milliseconds stuck;
        uint32_t writeTimeoutMs;
    } stuckCases[] = {{"150ms", milliseconds(150), kWriteTimeoutMs},
                      {"5s", milliseconds(5000), 100}};
    for (const auto& c : stuckCases) {
        const StuckResult stuck =
            stuckWrite(bench, std::string("stuck-") + c.name, c.stuck, c.writeTimeoutMs);
        std::printf("hidraw_stuck_%s_bytes_lost %lld bytes\n", c.name, stuck.fed - stuck.received);
        std::printf("hidraw_stuck_%s_bytes_fed %lld bytes\n", c.name, stuck.fed);
        std::printf("hidraw_stuck_%s_reports_dropped %llu\n", c.name,
                    static_cast<unsigned long long>(stuck.droppedReports));
        std::printf("hidraw_stuck_%s_write_status 0x%02X\n", c.name,
                    static_cast<unsigned>(stuck.status));
        std::printf("hidraw_stuck_%s_write_ms %lld ms\n", c.name, stuck.writeMs);
    }

    const auto [writeMs, lineMs] = longWrite(bench);
    std::printf("hidraw_write_4096_ms %.1f ms\n", writeMs);
    std::printf("hidraw_write_4096_line_ms %.1f ms\n", lineMs);
    std::printf("hidraw_write_4096_ratio %.2f\n", writeMs / lineMs);

    std::printf("hidraw_write_4096_control_transfers %llu\n",
                static_cast<unsigned long long>(
                    longWriteControlTransfers(bench, HID_UART_NO_FLOW_CONTROL)));
    std::printf("hidraw_write_4096_rtscts_control_transfers %llu\n",
                static_cast<unsigned long long>(
                    longWriteControlTransfers(bench, HID_UART_RTS_CTS_FLOW_CONTROL)));
    for (const uint32_t baudRate : {300u, 1200u, 9600u, 115200u}) {
        const auto [roomMs, roomLineMs] = writeAfterFullFifo(bench, baudRate);
        std::printf("hidraw_room_%u_ms %.1f ms\n", baudRate, roomMs);
        std::printf("hidraw_room_%u_line_ms %.1f ms\n", baudRate, roomLineMs);
    }

    const auto [readMicros, controlPerSecond] = idleReads(bench);
    std::printf("hidraw_read_median_ms %.4f ms\n", readMicros / 1000.0);
    std::printf("hidraw_idle_control_per_second %.2f\n", controlPerSecond);

    bridge::SetHidTransport(nullptr);
    return 0;
}
