// The bridge library through the real kernel: hidapi on /dev/hidrawN, the
// nodes made by hid-core and hidraw for the bridges tamsel-uhid serves.
#include "UhidServer.h"
#include "bridge/HidUart.h"
#include "bridge/ReportCodec.h"
#include "sim/LineStreamer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bridge::report::kProductIdUart;
using bridge::report::kVendorId;

// A burst this long means tamsel-uhid could not run for about as many
// milliseconds: the whole machine stalled, as an emulated one on a loaded
// host does. Past about 63 ms the kernel's queue overflows whatever the
// library does.
constexpr uint64_t kStallBurst = 48;
// The last round is judged even if the machine stalled during it, so a loss cannot be excused for
// ever.
constexpr int kMaxRounds = 3;
constexpr uint32_t kSlowBaud = 10'000; // 1000 bytes a second: one report a ms

// The serials in the order of the library's own device index, so a position in this vector can be
// passed to HidUart_Open. If the count cannot be had, the list is empty.
std::vector<std::string> ListedSerials() {
    uint32_t count = 0;
    std::vector<std::string> serials;
    if (HidUart_GetNumDevices(&count, kVendorId, kProductIdUart) != HID_UART_SUCCESS) {
        return serials;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Zeroed, so that the text is terminated whatever the call does. An entry is added for
        // every index, even an empty one, or the positions after it would no longer match the
        // library's.
        char text[HID_UART_DEVICE_STRLEN] = {};
        HidUart_GetString(i, kVendorId, kProductIdUart, text, HID_UART_GET_SERIAL_STR);
        serials.emplace_back(text);
    }
    return serials;
}

// Opened and set to 115200 8N1 (or `baud`), as the programs open a bridge.
class OpenBridge {
public:
    // Looks the serial up in a fresh listing, since an index may mean another bridge after an
    // unplug. Of two bridges with the same serial the first is opened.
    explicit OpenBridge(const std::string& serial, uint32_t baud = 115200) {
        const std::vector<std::string> serials = ListedSerials();
        for (uint32_t i = 0; i < serials.size(); ++i) {
            if (serials[i] == serial) {
                status = HidUart_Open(&handle, i, kVendorId, kProductIdUart);
                break;
            }
        }
        // status tells the whole story to the test: not found, the failure of the open, or the
        // result of the settings. If the settings fail the handle stays open until the destructor
        // closes it.
        if (status == HID_UART_SUCCESS && handle) {
            status =
                HidUart_SetUartConfig(handle, baud, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY,
                                      HID_UART_SHORT_STOP_BIT, HID_UART_NO_FLOW_CONTROL);
        }
    }
    ~OpenBridge() {
        if (handle) {
            HidUart_Close(handle);
        }
    }
    HID_UART_DEVICE handle = nullptr;
    HID_UART_STATUS status = HID_UART_DEVICE_NOT_FOUND;
};

// Everything that arrives until the line has been quiet for `quiet`.
std::string Drain(HID_UART_DEVICE handle, std::chrono::milliseconds quiet) {
    // Sets the timeouts of the handle to 20 ms for reads and 2000 ms for writes and leaves them
    // so. Must not be called while a stream is on, since each byte starts the quiet time again and
    // the loop would not end.
    std::string got;
    QElapsedTimer since;
    since.start();
    HidUart_SetTimeouts(handle, 20, 2000);
    while (since.elapsed() < quiet.count()) {
        uint8_t buffer[4096];
        uint32_t read = 0;
        // The status is ignored because a read that finds nothing for 20 ms is the normal case
        // here; only the count matters. On a dead handle nothing arrives and the loop ends after
        // the quiet time.
        HidUart_Read(handle, buffer, sizeof buffer, &read);
        if (read > 0) {
            got.append(reinterpret_cast<char*>(buffer), read);
            since.restart();
        }
    }
    return got;
}

// Bytes missing from a run of numbered stream lines that should start at
// line 1: 0 when every line came whole and in order.
std::size_t LostFromStream(const std::string& got) {
    const std::size_t lineLength = sim::LineStreamer::line(1).size();
    const std::size_t lines = (got.size() + lineLength - 1) / lineLength;
    std::string expected;
    for (uint32_t n = 1; n <= lines; ++n) {
        expected += sim::LineStreamer::line(n);
    }
    // The expected text is cut to the length received, so ending in the middle of a line is no
    // loss. An empty run also gives 0, which is why the caller checks the size separately.
    if (got == expected.substr(0, got.size())) {
        return 0;
    }
    // Count the lines that did not come through whole.
    std::size_t missing = 0;
    std::size_t at = 0;
    for (uint32_t n = 1; n <= lines; ++n) {
        const std::string line = sim::LineStreamer::line(n);
        const std::size_t found = got.find(line, at);
        if (found == std::string::npos) {
            missing += line.size();
        } else {
            at = found + line.size();
        }
    }
    // The run is known to differ here, so the answer is never 0.
    return std::max<std::size_t>(missing, 1);
}

TEST(Library, BridgeWithTwoTopLevelCollectionsIsListedOnce) {
    vm::UhidServer server({"--serial", "2001", "--collections", "2"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    // hidapi itself lists the node once per collection...
    int raw = 0;
    hid_device_info* all = hid_enumerate(kVendorId, kProductIdUart);
    for (hid_device_info* d = all; d; d = d->next) {
        // Adds 1 for each entry with this serial; an entry may carry none, and a wstring must not
        // be built from null.
        raw += d->serial_number && std::wstring(d->serial_number) == L"2001";
    }
    hid_free_enumeration(all);
    EXPECT_EQ(raw, 2) << "hidapi's own listing of a two-collection bridge";
    // ...the library once.
    EXPECT_EQ(ListedSerials(), std::vector<std::string>{"2001"});
}

TEST(Library, NonAsciiSerialNumberComesThroughWhole) {
    vm::UhidServer server({"--serial", "1009-Säge", "--serial", "1001"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    // The list is expected in the order in which the serials were given to the server, the one
    // outside ASCII first.
    EXPECT_EQ(ListedSerials(), (std::vector<std::string>{"1009-Säge", "1001"}));
    OpenBridge bridge("1009-Säge");
    EXPECT_EQ(bridge.status, HID_UART_SUCCESS);
}

TEST(Library, OpensReadsThePartNumberAndReadsTheUartSettingsBack) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    // 57600 and not the default of OpenBridge, so that the value read back is the one set here.
    // The bridge is declared after the server in these tests, so the handle is closed while the
    // device is still served.
    OpenBridge bridge("1001", 57600);
    ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
    uint8_t part = 0, version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(bridge.handle, &part, &version), HID_UART_SUCCESS);
    EXPECT_EQ(part, bridge::report::kPartNumberUart);
    uint32_t baud = 0;
    // The last three start at 9 so that a value the call failed to write stands out.
    uint8_t dataBits = 0, parity = 9, stopBits = 9, flow = 9;
    ASSERT_EQ(HidUart_GetUartConfig(bridge.handle, &baud, &dataBits, &parity, &stopBits, &flow),
              HID_UART_SUCCESS);
    EXPECT_EQ(baud, 57600u);
    EXPECT_EQ(dataBits, HID_UART_EIGHT_DATA_BITS);
    EXPECT_EQ(parity, HID_UART_NO_PARITY);
    EXPECT_EQ(stopBits, HID_UART_SHORT_STOP_BIT);
    EXPECT_EQ(flow, HID_UART_NO_FLOW_CONTROL);
}

TEST(Library, FourKilobytesWrittenComeBackWholeAndInOrder) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    ASSERT_EQ(server.command("loopback 1 on"), "ok loopback 1 on");
    OpenBridge bridge("1001");
    ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
    std::vector<uint8_t> sent(4096);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // 7 * i runs through all 256 byte values and then repeats; i / 256 shifts each block by
        // one more. Byte 0 is 0, byte 256 is 1 and byte 257 is 8, so a block lost or swapped is
        // noticed although the blocks hold the same values.
        sent[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xff);
    }
    HidUart_SetTimeouts(bridge.handle, 20, 2000);
    // Reads on a second thread while the write is under way, so that the echo is taken off as it
    // comes. It gives up after 500 ms without a byte, so the write has to follow at once.
    auto echoed = std::async(std::launch::async, [&] { return Drain(bridge.handle, 500ms); });
    QElapsedTimer timer;
    timer.start();
    uint32_t written = 0;
    const HID_UART_STATUS status =
        HidUart_Write(bridge.handle, sent.data(), static_cast<uint32_t>(sent.size()), &written);
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(status, HID_UART_SUCCESS);
    EXPECT_EQ(written, sent.size());
    const std::string got = echoed.get();
    EXPECT_EQ(got.size(), sent.size());
    // Compared inside EXPECT_TRUE so that a failure prints one sentence and not twice 4096 bytes.
    EXPECT_TRUE(got == std::string(sent.begin(), sent.end())) << "the bytes came back changed";
    // 4096 bytes of 10 bits at 115200 baud take 356 ms on the line.
    std::printf("%swrite of 4096 bytes took %lld ms (line time 356 ms, %.2fx)\n",
                qPrintable(vm::figurePrefix()), static_cast<long long>(elapsed), elapsed / 355.6);
}

TEST(Library, OneByteReportsEveryMillisecondLoseNothingThroughATwoSecondPause) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    int repeated = 0;
    for (int round = 1; round <= kMaxRounds; ++round) {
        OpenBridge bridge("1001", kSlowBaud);
        ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
        // A read timeout of 0 takes what has already arrived and does not wait; the pace comes
        // from the sleep at the end of the loop.
        HidUart_SetTimeouts(bridge.handle, 0, 2000);
        server.values("stats 1"); // the burst starts over
        ASSERT_EQ(server.command("stream 1 on"), "ok stream 1 on");
        std::string got;
        QElapsedTimer timer;
        timer.start();
        bool paused = false;
        while (timer.elapsed() < 10'000) {
            uint8_t buffer[4096];
            uint32_t read = 0;
            HidUart_Read(bridge.handle, buffer, sizeof buffer, &read);
            got.append(reinterpret_cast<char*>(buffer), read);
            if (!paused && timer.elapsed() >= 4'000) {
                // The program is busy elsewhere; the library's own reader
                // must keep the kernel's queue from overflowing.
                QThread::msleep(2'000);
                paused = true;
            }
            // At about one byte a millisecond some 50 bytes gather in this time. After the long
            // pause it is some 2000, which still fits the buffer of 4096.
            QThread::msleep(50);
        }
        // The stream has to stop before Drain, which waits for silence. What was under way is then
        // collected, so it does not count as lost.
        server.command("stream 1 off");
        got += Drain(bridge.handle, 500ms);
        const QMap<QString, QString> stats = server.values("stats 1");
        const std::size_t lost = LostFromStream(got);
        // Two signs that the machine and not the library was at fault: a long burst, or reports
        // that the server itself had to drop.
        const bool stalled = stats.value("burst").toULongLong() >= kStallBurst ||
                             stats.value("dropped").toULongLong() > 0;
        std::printf("%sround %d: %zu bytes read, %zu lost, reports %s, largest burst %s\n",
                    qPrintable(vm::figurePrefix()), round, got.size(), lost,
                    qPrintable(stats.value("reports")), qPrintable(stats.value("burst")));
        // Only a loss together with a stall earns another round. A loss without one is judged at
        // once, and so is a round that lost nothing although the machine stalled.
        if (lost != 0 && stalled && round < kMaxRounds) {
            ++repeated;
            continue;
        }
        EXPECT_EQ(lost, 0u) << "bytes lost" << (stalled ? " (the machine stalled)" : "");
        // Catches a stream that never came, which would show no loss. The bound is below the
        // 10,000 bytes or so expected, to allow for a slow start.
        EXPECT_GT(got.size(), 8'000u) << "about 1000 bytes a second for 10 s should have come";
        break;
    }
    std::printf("%srounds repeated after a stall of the machine: %d\n",
                qPrintable(vm::figurePrefix()), repeated);
}

TEST(Library, UnplugDuringAReadFailsTheReadAtOnce) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    OpenBridge bridge("1001");
    ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
    // The read may wait 5 s, far longer than the 300 ms before the unplug and the 100 ms allowed
    // after it, so its end can only be due to the unplug.
    HidUart_SetTimeouts(bridge.handle, 5'000, 2'000);
    std::atomic<qint64> unpluggedAt{0};
    QElapsedTimer clock;
    clock.start();
    auto read = std::async(std::launch::async, [&] {
        uint8_t buffer[64];
        uint32_t got = 0;
        const HID_UART_STATUS status = HidUart_Read(bridge.handle, buffer, sizeof buffer, &got);
        return std::make_pair(status, clock.elapsed());
    });
    // Gives the other thread time to be inside the read; otherwise the unplug could come before
    // it.
    QThread::msleep(300);
    // Taken before the command goes out, so the limit includes the time that the server needs for
    // the unplug.
    unpluggedAt = clock.elapsed();
    server.command("unplug 1");
    const auto [status, endedAt] = read.get();
    EXPECT_NE(status, HID_UART_SUCCESS);
    EXPECT_NE(status, HID_UART_READ_TIMED_OUT) << "the read waited for its timeout";
    EXPECT_LE(endedAt - unpluggedAt, 100)
        << "the read ended " << endedAt - unpluggedAt << " ms after the unplug";
}

TEST(Library, AStaleHandleNeverReachesTheBridgePluggedInAfterwards) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    const QString before = server.node(1);
    // Held open through the unplug and the new plug, which is the whole point: the kernel has to
    // give the new bridge another node while this one is in use.
    OpenBridge stale("1001");
    ASSERT_EQ(stale.status, HID_UART_SUCCESS);
    server.command("unplug 1");
    QElapsedTimer plugged;
    plugged.start();
    const QString answer = server.command("plug 1");
    const qint64 toNode = plugged.elapsed();
    // The node is the fourth word of the answer, after "ok", the command and the number.
    const QString after = answer.section(' ', 3, 3);
    EXPECT_TRUE(after.startsWith("/dev/hidraw")) << "plug answered: " << answer.toStdString();
    std::printf("%splug to hidraw node took %lld ms\n", qPrintable(vm::figurePrefix()),
                static_cast<long long>(toNode));
    EXPECT_NE(after, before) << "the kernel reused the node of an open handle";
    server.values("stats 1");
    const uint8_t bytes[] = {'x', '\r'};
    uint32_t written = 0;
    EXPECT_NE(HidUart_Write(stale.handle, bytes, sizeof bytes, &written), HID_UART_SUCCESS);
    uint8_t part = 0, version = 0;
    EXPECT_NE(HidUart_GetPartNumber(stale.handle, &part, &version), HID_UART_SUCCESS);
    const QMap<QString, QString> stats = server.values("stats 1");
    // Counted on the side of the new bridge, so this would catch a write that the library reported
    // as failed and sent all the same.
    EXPECT_EQ(stats.value("outputs"), "0") << "a stale write reached the new bridge";
    OpenBridge fresh("1001");
    EXPECT_EQ(fresh.status, HID_UART_SUCCESS);
}

TEST(Library, AWriteToABridgeThatTakesNothingTimesOutInTime) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    OpenBridge bridge("1001");
    ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
    ASSERT_EQ(server.command("stall-writes 1 on"), "ok stall-writes 1 on");
    constexpr uint32_t kWriteTimeoutMs = 500;
    HidUart_SetTimeouts(bridge.handle, 100, kWriteTimeoutMs);
    // More than the 480 bytes of the chip's TX FIFO, so the data could not all be swallowed
    // without going out.
    std::vector<uint8_t> bytes(600, 'a');
    uint32_t written = 0;
    QElapsedTimer timer;
    timer.start();
    const HID_UART_STATUS status =
        HidUart_Write(bridge.handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(status, HID_UART_WRITE_TIMED_OUT);
    // The window is 490 to 600 ms: giving up early is as wrong as giving up late, and the lower
    // bound allows for the coarseness of the timers.
    EXPECT_LE(elapsed, kWriteTimeoutMs + 100);
    EXPECT_GE(elapsed, kWriteTimeoutMs - 10);
    // Lifted before the handle is closed at the end of the test.
    server.command("stall-writes 1 off");
}

// A feature request on a bridge whose firmware refuses it (a stall), and
// one whose firmware never answers: each fails in its own time, and the
// handle goes on working once the firmware answers again.
TEST(Library, AFeatureRequestRefusedOrUnansweredFailsInTimeAndTheHandleStaysUsable) {
    struct Case {
        const char* what;
        const char* fault;
        const char* clear;
        // The longest time that the failing call may take: a refusal is an answer and comes at
        // once, while silence is noticed only by waiting.
        qint64 boundMs;
    };
    const Case cases[] = {
        {"a stalled Get Feature 0x46", "stall-feature 1 0x46", "stall-feature 1 off", 100},
        {"an unanswered Get Feature 0x46", "hold-feature 1 0x46", "hold-feature 1 off", 5'500},
    };
    for (const Case& c : cases) {
        // A new server for each case, so that nothing of one fault carries over to the next.
        vm::UhidServer server({"--bridges", "1"});
        ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
        OpenBridge bridge("1001");
        ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
        // Set after the bridge is open, so that the fault meets only the request below and not the
        // opening.
        ASSERT_TRUE(server.command(c.fault).startsWith("ok ")) << c.fault;
        uint8_t part = 0, version = 0;
        QElapsedTimer timer;
        timer.start();
        const HID_UART_STATUS status = HidUart_GetPartNumber(bridge.handle, &part, &version);
        const qint64 elapsed = timer.elapsed();
        EXPECT_NE(status, HID_UART_SUCCESS) << c.what;
        EXPECT_LE(elapsed, c.boundMs) << c.what << " took " << elapsed << " ms";
        std::printf("%s%s failed after %lld ms with status 0x%02X\n",
                    qPrintable(vm::figurePrefix()), c.what, static_cast<long long>(elapsed),
                    status);
        ASSERT_TRUE(server.command(c.clear).startsWith("ok ")) << c.clear;
        // The same handle is used again without reopening; a late or leftover answer to the failed
        // request must not spoil this one.
        EXPECT_EQ(HidUart_GetPartNumber(bridge.handle, &part, &version), HID_UART_SUCCESS)
            << "the handle after " << c.what;
        EXPECT_EQ(part, bridge::report::kPartNumberUart);
    }
}

// Unplugged while a call waits for the bridge: the call ends with the
// status of a bridge that is gone, not at its timeout.
struct UnplugCase {
    const char* what;
    const char* fault; // the control line that makes the call wait
    // Called on a second thread with the open handle; it has to block under the fault until the
    // bridge is unplugged.
    std::function<HID_UART_STATUS(HID_UART_DEVICE)> call;
    // The call's own failure: a write error or an I/O failure, never a
    // timeout.
    std::vector<HID_UART_STATUS> gone;
};

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this case, and the
// caller goes on with the next.
void ExpectUnplugEnds(const UnplugCase& c) {
    vm::UhidServer server({"--bridges", "1"});
    ASSERT_TRUE(server.ready()) << server.transcript().toStdString();
    OpenBridge bridge("1001");
    ASSERT_EQ(bridge.status, HID_UART_SUCCESS);
    // Both timeouts are ten times the wait before the unplug, so a call that ends within 200 ms
    // after it was not ended by a timeout.
    HidUart_SetTimeouts(bridge.handle, 5'000, 5'000);
    ASSERT_TRUE(server.command(c.fault).startsWith("ok ")) << c.fault;
    QElapsedTimer clock;
    clock.start();
    auto call = std::async(std::launch::async, [&] {
        const HID_UART_STATUS status = c.call(bridge.handle);
        return std::make_pair(status, clock.elapsed());
    });
    // Time for the call to start and get stuck; clock.elapsed() is then read on both threads from
    // the same start, so the two times can be subtracted.
    QThread::msleep(500);
    const qint64 unpluggedAt = clock.elapsed();
    server.command("unplug 1");
    const auto [status, endedAt] = call.get();
    // More than one status may be right, as a write can notice the loss at different points; a
    // timeout is in neither list.
    EXPECT_NE(std::find(c.gone.begin(), c.gone.end(), status), c.gone.end())
        << c.what << " ended with status 0x" << std::hex << status;
    EXPECT_LE(endedAt - unpluggedAt, 200)
        << c.what << " ended " << endedAt - unpluggedAt << " ms after the unplug";
}

TEST(Library, UnplugDuringABlockedWriteOrFeatureRequestEndsItAtOnce) {
    const UnplugCase cases[] = {
        {"a write to a chip that NAKs",
         "stall-writes 1 on",
         [](HID_UART_DEVICE handle) {
             // Far more than the 480 bytes of the TX FIFO, so the write is still waiting when the
             // unplug comes.
             std::vector<uint8_t> bytes(2'000, 'a');
             uint32_t written = 0;
             return HidUart_Write(handle, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                  &written);
         },
         {HID_UART_WRITE_ERROR, HID_UART_DEVICE_IO_FAILED}},
        {"a Get Feature the chip never answers",
         "hold-feature 1 0x46",
         [](HID_UART_DEVICE handle) {
             uint8_t part = 0, version = 0;
             return HidUart_GetPartNumber(handle, &part, &version);
         },
         {HID_UART_DEVICE_IO_FAILED}},
    };
    for (const UnplugCase& c : cases) {
        ExpectUnplugEnds(c);
    }
}

} // namespace

int main(int argc, char** argv) {
    // As every program of ours does, so that names in any script list whole.
    std::setlocale(LC_CTYPE, "");
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
