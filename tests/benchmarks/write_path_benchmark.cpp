// The figures of the bridge library's write path on the emulated bench, on
// the machine's own clock:
//   bytes handed to the kernel beyond the chip's room in a 4096-byte write,
//     at write timeouts 0 and 2000 ms, at 2400 and 115200 baud (each such
//     byte sits NAKed in the kernel, holding the lock every hidraw device
//     shares);
//   the longest a report sits NAKed in the kernel during a 4096-byte write
//     to an honest chip at 115200 baud;
//   a tray of four set at once with one bridge NAKing every write and
//     another unplugged and plugged in again mid-tray (with an open of the
//     node at each, as udev makes): healthy rows ok, and the tray's time
//     against the same tray with no fault.
// Usage: write_path_benchmark. Prints lines "name value", as the perf probe
// does.
#include "bridge/HidTransport.h"
#include "bridge/HidUart.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/HidrawLock.h"
#include "sim/XkvDevice.h"
#include "tray/Apply.h"
#include "tray/Provisioning.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

HID_UART_DEVICE connect(const std::string& serial, uint32_t baudRate, uint32_t writeTimeoutMs) {
    uint32_t count = 0;
    HidUart_GetNumDevices(&count, 0, 0);
    for (uint32_t index = 0; index < count; ++index) {
        char text[HID_UART_DEVICE_STRLEN] = {};
        HID_UART_DEVICE device = nullptr;
        if (HidUart_GetString(index, 0, 0, text, HID_UART_GET_SERIAL_STR) == HID_UART_SUCCESS &&
            serial == text && HidUart_Open(&device, index, 0, 0) == HID_UART_SUCCESS &&
            HidUart_SetUartConfig(device, baudRate, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                  HID_UART_SHORT_STOP_BIT,
                                  HID_UART_NO_FLOW_CONTROL) == HID_UART_SUCCESS &&
            HidUart_SetTimeouts(device, 0, writeTimeoutMs) == HID_UART_SUCCESS) {
            return device;
        }
    }
    std::fprintf(stderr, "write_path_benchmark: could not connect to the emulated bridge %s\n",
                 serial.c_str());
    std::exit(1);
}

struct WriteResult {
    uint64_t beyondRoom = 0;
    double longestNakMs = 0;
};

WriteResult write4096(uint32_t baudRate, uint32_t writeTimeoutMs) {
    sim::Bench bench(std::make_shared<sim::RealClock>());
    sim::EmulatorTransport transport(bench);
    bridge::SetHidTransport(&transport);
    const auto chip = bench.addBridge({"1001"});
    const HID_UART_DEVICE device = connect("1001", baudRate, writeTimeoutMs);
    chip->clearLog();
    std::vector<uint8_t> data(4096);
    std::iota(data.begin(), data.end(), uint8_t{1});
    uint32_t written = 0;
    HidUart_Write(device, data.data(), static_cast<uint32_t>(data.size()), &written);
    // What was handed over ends in the kernel before the figures are read.
    std::this_thread::sleep_for(milliseconds(100));
    WriteResult result{chip->outputBeyondRoom(),
                       std::chrono::duration<double, std::milli>(chip->longestNak()).count()};
    HidUart_Close(device);
    bridge::SetHidTransport(nullptr);
    return result;
}

struct TrayResult {
    int healthyOk = 0;
    long long ms = 0;
};

TrayResult runTray(bool faults) {
    sim::Bench bench(std::make_shared<sim::RealClock>());
    sim::EmulatorTransport transport(bench);
    bridge::SetHidTransport(&transport);
    std::vector<tray::BatchRow> rows(4);
    for (int n = 0; n < 4; ++n) {
        // Settings of one network family, so that each row's address fits.
        bench.addXkvBridge({std::to_string(1001 + n)},
                           sim::Bench::defaultNetworkSettings(2 * n + 2));
        rows[n].line = n + 2;
        rows[n].serial = QString::number(1001 + n);
        rows[n].changes.ip = QString("192.168.0.%1").arg(201 + n);
    }
    const auto naking = bench.findBySerial("1002");
    std::thread replug;
    if (faults) {
        naking->faults().outputNaked = true;
        replug = std::thread([&] {
            // The rows' first writes go after the device's pause before a
            // command (500 ms).
            std::this_thread::sleep_for(milliseconds(600));
            const auto plugEvent = [&](bool plugged) {
                plugged ? bench.plug("1003") : bench.unplug("1003");
                const sim::ExclusiveHidrawHold udevOpens(*naking->hidrawLock());
            };
            plugEvent(false);
            std::this_thread::sleep_for(milliseconds(300));
            plugEvent(true);
        });
    }
    std::map<QString, tray::Result> ended;
    const auto start = SteadyClock::now();
    tray::applyRows(rows, 4, 3000, [&](const tray::BatchRow& row, const tray::Outcome& outcome) {
        ended[row.serial] = outcome.result;
    });
    TrayResult result;
    result.ms = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
    if (replug.joinable()) {
        replug.join();
    }
    for (const char* serial : {"1001", "1004"}) {
        result.healthyOk += ended[serial] == tray::Result::Ok ? 1 : 0;
    }
    bridge::SetHidTransport(nullptr);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    for (const uint32_t baud : {2400u, 115200u}) {
        for (const uint32_t timeout : {0u, 2000u}) {
            std::printf("write_beyond_room_%u_baud_timeout_%u %llu\n", baud, timeout,
                        static_cast<unsigned long long>(write4096(baud, timeout).beyondRoom));
        }
    }
    std::printf("write_longest_nak_115200_ms %.2f\n", write4096(115200, 2000).longestNakMs);
    const TrayResult well = runTray(false);
    const TrayResult faulty = runTray(true);
    std::printf("tray_fault_healthy_ok %d\n", faulty.healthyOk);
    std::printf("tray_fault_ms %lld\n", faulty.ms);
    std::printf("tray_well_ms %lld\n", well.ms);
    return 0;
}
