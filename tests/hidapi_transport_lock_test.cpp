// The hidapi transport under hidraw's one lock over every node.
#include "HidapiTransportFixture.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace hidapitest;

// hidraw holds one lock over every node: a write the chip NAKs holds it for
// the whole transfer, an open of any bridge waits for that transfer to end,
// and every request to any bridge issued while that open waits, waits too.
// No library can avoid this, so the tray opens all its bridges first.
TEST_F(HidapiTransportTest, AnOpenWaitsForAnotherBridgesBlockedWriteAndHoldsUpAllRequests) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    for (const char* path : {kOtherPath, kThirdPath}) {
        listAsHidraw(path, deviceNumbers(path));
    }
    for (const char* path : {kBridgePath, kOtherPath, kThirdPath}) {
        stubhid::addDevice(bridgeAt(path));
    }
    // Listed in the order added: A, B, C.
    uint32_t count = 0;
    ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
    ASSERT_EQ(count, 3u);
    HID_UART_DEVICE a = nullptr;
    HID_UART_DEVICE c = nullptr;
    ASSERT_EQ(HidUart_Open(&a, 0, 0, 0), HID_UART_SUCCESS);
    m_opened.push_back(a);
    ASSERT_EQ(HidUart_Open(&c, 2, 0, 0), HID_UART_SUCCESS);
    m_opened.push_back(c);
    ASSERT_EQ(HidUart_SetTimeouts(a, 0, 100), HID_UART_SUCCESS);
    const auto start = steady_clock::now();
    const auto sinceStart = [start] { return steady_clock::now() - start; };
    const std::chrono::milliseconds transferEnds = 600ms;
    change(kBridgePath, [&](stubhid::Device& d) { d.refuseWritesUntil = start + transferEnds; });
    const uint8_t hi[] = {'h', 'i'};
    uint32_t written = 0;
    ASSERT_EQ(HidUart_Write(a, hi, 2, &written), HID_UART_WRITE_TIMED_OUT);
    ASSERT_EQ(written, 2u);
    uint8_t part = 0;
    uint8_t version = 0;
    auto issued = sinceStart();
    EXPECT_EQ(HidUart_GetPartNumber(c, &part, &version), HID_UART_SUCCESS);
    EXPECT_LT(sinceStart() - issued, 200ms) << "no open waits yet";

    HID_UART_STATUS openStatus = HID_UART_UNKNOWN_ERROR;
    HID_UART_DEVICE b = nullptr;
    steady_clock::duration openedAt{};
    std::thread opener([&] {
        uint32_t listed = 0;
        HidUart_GetNumDevices(&listed, 0, 0);
        openStatus = HidUart_Open(&b, 1, 0, 0);
        openedAt = sinceStart();
    });
    while (stubhid::exclusiveTakersWaiting() == 0 && sinceStart() < transferEnds) {
        std::this_thread::sleep_for(1ms);
    }
    issued = sinceStart();
    EXPECT_EQ(HidUart_GetPartNumber(c, &part, &version), HID_UART_SUCCESS);
    const auto answered = sinceStart();
    opener.join();
    ASSERT_EQ(openStatus, HID_UART_SUCCESS);
    m_opened.push_back(b);
    EXPECT_GE(openedAt, transferEnds) << "B opened before A's transfer ended";
    ASSERT_LT(issued, transferEnds) << "B's open never came to wait for A's transfer";
    EXPECT_GE(answered, transferEnds) << "C's request, issued while B's open waited, passed";
    EXPECT_EQ(look(kBridgePath, [](const stubhid::Device& d) { return d.writes; }),
              std::vector<Bytes>{dataReport("hi")});
}

// hidraw_disconnect and hidraw_connect of any HID device, and another
// program's open or close of any node, take the same lock for writing: behind
// a report that bridge A's chip NAKs they hold every write and request to
// the healthy bridges B and D until A's transfer ends. Whoever makes the
// event does not wait.
TEST_F(HidapiTransportTest, APlugEventBehindABlockedWriteHoldsUpEveryOtherBridge) {
    using namespace std::chrono_literals;
    using std::chrono::steady_clock;
    constexpr const char* kFourthPath = "/dev/urandom";
    enum class Event { None, Unplug, Plug, ForeignOpen };
    const struct {
        const char* name;
        Event event;
    } cases[] = {
        {"C unplugged", Event::Unplug},
        {"C plugged in", Event::Plug},
        {"another program opens a node", Event::ForeignOpen},
        {"nothing else happens", Event::None},
    };
    for (const char* path : {kOtherPath, kThirdPath, kFourthPath}) {
        listAsHidraw(path, deviceNumbers(path));
    }
    for (const auto& c : cases) {
        for (HID_UART_DEVICE device : m_opened) {
            HidUart_Close(device);
        }
        m_opened.clear();
        stubhid::reset();
        for (const char* path : {kBridgePath, kOtherPath, kThirdPath, kFourthPath}) {
            stubhid::addDevice(bridgeAt(path));
        }
        uint32_t count = 0;
        ASSERT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        ASSERT_EQ(count, 4u);
        // Listed in the order added: A, B, C, D.
        HID_UART_DEVICE a = nullptr;
        HID_UART_DEVICE b = nullptr;
        HID_UART_DEVICE d = nullptr;
        ASSERT_EQ(HidUart_Open(&a, 0, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(a);
        ASSERT_EQ(HidUart_Open(&b, 1, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(b);
        ASSERT_EQ(HidUart_Open(&d, 3, 0, 0), HID_UART_SUCCESS);
        m_opened.push_back(d);
        if (c.event == Event::Plug) {
            stubhid::setGone(kThirdPath, true);
        }
        ASSERT_EQ(HidUart_SetTimeouts(a, 0, 100), HID_UART_SUCCESS);
        ASSERT_EQ(HidUart_SetTimeouts(d, 0, 2000), HID_UART_SUCCESS);
        const auto start = steady_clock::now();
        const auto sinceStart = [start] { return steady_clock::now() - start; };
        const std::chrono::milliseconds transferEnds = 600ms;
        change(kBridgePath,
               [&](stubhid::Device& dev) { dev.refuseWritesUntil = start + transferEnds; });
        const uint8_t hi[] = {'h', 'i'};
        uint32_t written = 0;
        ASSERT_EQ(HidUart_Write(a, hi, 2, &written), HID_UART_WRITE_TIMED_OUT) << c.name;
        ASSERT_EQ(written, 2u) << c.name << ": A's report is in the kernel";

        const auto eventAt = sinceStart();
        switch (c.event) {
        case Event::None:
            break;
        case Event::Unplug:
            stubhid::setGone(kThirdPath, true);
            break;
        case Event::Plug:
            stubhid::setGone(kThirdPath, false);
            break;
        case Event::ForeignOpen:
            stubhid::foreignOpen();
            break;
        }
        EXPECT_LT(sinceStart() - eventAt, 5ms) << c.name << ": the event waited for the lock";
        const bool held = c.event != Event::None;
        EXPECT_EQ(stubhid::exclusiveTakersWaiting(), held ? 1 : 0) << c.name;

        steady_clock::duration answeredAt{};
        std::thread asker([&] {
            uint8_t part = 0;
            uint8_t version = 0;
            EXPECT_EQ(HidUart_GetPartNumber(b, &part, &version), HID_UART_SUCCESS) << c.name;
            answeredAt = sinceStart();
        });
        const auto issued = sinceStart();
        const uint8_t ok[] = {'o', 'k'};
        EXPECT_EQ(HidUart_Write(d, ok, 2, &written), HID_UART_SUCCESS) << c.name;
        asker.join();
        ASSERT_LT(issued, transferEnds) << c.name << ": too late to meet A's transfer";
        const auto takenAt = look(kFourthPath, [&](const stubhid::Device& dev) {
            return dev.writtenAt.empty() ? steady_clock::duration::max()
                                         : dev.writtenAt.front() - start;
        });
        if (held) {
            EXPECT_GE(answeredAt, transferEnds) << c.name << ": B's request passed";
            EXPECT_GE(takenAt, transferEnds) << c.name << ": D's report passed";
        } else {
            EXPECT_LT(answeredAt - issued, 100ms) << c.name;
            EXPECT_LT(takenAt - issued, 100ms) << c.name;
        }
    }
}

} // namespace
