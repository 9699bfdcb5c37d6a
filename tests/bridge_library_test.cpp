// The bridge library as the program sees it: only the HidUart_ functions,
// over an emulated bench on a manual clock. The emulated chip is reached into
// only to see what it received, to inject faults and to let time pass. This
// file: listing, opening and configuring, handles, the descriptor, the
// library's identity and the bench itself; writing and reading are in
// bridge_write_test.cpp and bridge_read_test.cpp.
#include "BridgeLibraryFixture.h"

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;

// --- Enumeration and strings ------------------------------------------------

TEST_F(BridgeLibraryTest, ListsPluggedBridgesAndFiltersOnIds) {
    addBridge("1001");
    m_bench.addBridge(
        {"1002", "Sibling", "Maker", bridge::report::kVendorId, bridge::report::kProductIdSibling});
    m_bench.addBridge({"9999", "Mouse", "Other", 0x1234, bridge::report::kProductIdUart});
    addBridge("1003");
    m_bench.unplug("1003");

    EXPECT_EQ(enumerate(), 2u);
    EXPECT_EQ(enumerate(bridge::report::kVendorId, bridge::report::kProductIdSibling), 1u);
    EXPECT_EQ(string(0, HID_UART_GET_SERIAL_STR, bridge::report::kVendorId,
                     bridge::report::kProductIdSibling),
              "1002");
    EXPECT_EQ(enumerate(0x1234, 0), 0u);

    char text[HID_UART_DEVICE_STRLEN];
    EXPECT_EQ(HidUart_GetString(2, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_DEVICE_NOT_FOUND);
}

TEST_F(BridgeLibraryTest, GivesEachStringKindOfListedAndOpenBridge) {
    m_bench.addBridge({"1001", "XKV 100", "XKV Instruments"});
    const struct {
        uint32_t kind;
        const char* text;
    } cases[] = {
        {HID_UART_GET_VID_STR, "10C4"},
        {HID_UART_GET_PID_STR, "EA80"},
        {HID_UART_GET_PATH_STR, "/dev/hidraw-sim0"},
        {HID_UART_GET_SERIAL_STR, "1001"},
        {HID_UART_GET_MANUFACTURER_STR, "XKV Instruments"},
        {HID_UART_GET_PRODUCT_STR, "XKV 100"},
    };
    const HID_UART_DEVICE device = open("1001");
    for (const auto& c : cases) {
        EXPECT_EQ(string(0, c.kind), c.text) << "kind " << c.kind;
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetOpenedString(device, text, c.kind), HID_UART_SUCCESS);
        EXPECT_STREQ(text, c.text) << "kind " << c.kind;
    }
    for (const uint32_t kind : {0u, 7u}) {
        char text[HID_UART_DEVICE_STRLEN];
        EXPECT_EQ(HidUart_GetString(0, 0, 0, text, kind), HID_UART_INVALID_PARAMETER);
        EXPECT_EQ(HidUart_GetOpenedString(device, text, kind), HID_UART_INVALID_PARAMETER);
    }
}

TEST_F(BridgeLibraryTest, CutsAnOverLongStringAtACharacterBoundary) {
    // The two bytes of "é" straddle the last byte that fits before the NUL.
    const std::string serial =
        std::string(HID_UART_DEVICE_STRLEN - 2, 'A') + "\xC3\xA9" + std::string(40, 'B');
    // Write N for HID_UART_DEVICE_STRLEN: the A's fill indices 0 to N-3, 0xC3 would land on N-2
    // and 0xA9 on N-1, where the NUL of a full buffer belongs. Keeping the first byte alone would
    // leave broken UTF-8, so the text has to end after the A's.
    addBridge(serial);
    ASSERT_EQ(enumerate(), 1u);

    // The buffer is 40 bytes longer than the library may use and is filled with a marker, so that
    // a write past the permitted length shows up as a changed byte and does not corrupt memory.
    std::vector<char> buffer(HID_UART_DEVICE_STRLEN + 40, '\x7F');
    ASSERT_EQ(HidUart_GetString(0, 0, 0, buffer.data(), HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), std::string(HID_UART_DEVICE_STRLEN - 2, 'A'));
    // The NUL sits at index HID_UART_DEVICE_STRLEN - 2, right after the A's. From the next index
    // on nothing may be touched, neither the unused last byte of the permitted length nor the 40
    // bytes behind it.
    for (std::size_t i = HID_UART_DEVICE_STRLEN - 1; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '\x7F') << "byte " << i << " written";
    }
}

// --- Open, configuration, close -------------------------------------------------

TEST_F(BridgeLibraryTest, OpenEnablesTheUartAndCloseDisablesIt) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    // The TX FIFO is purged before the UART runs: nothing an earlier user
    // left there goes out.
    EXPECT_EQ(chip->featureSets(), (std::vector<Bytes>{{0x43, 0x01}, {0x41, 0x01}}));

    int32_t opened = 0;
    EXPECT_EQ(HidUart_IsOpened(device, &opened), HID_UART_SUCCESS);
    EXPECT_EQ(opened, 1);
    uint8_t part = 0;
    uint8_t version = 0;
    EXPECT_EQ(HidUart_GetPartNumber(device, &part, &version), HID_UART_SUCCESS);
    EXPECT_EQ(part, bridge::report::kPartNumberUart);
    EXPECT_EQ(version, sim::EmulatedBridge::kDeviceVersion);

    EXPECT_EQ(HidUart_Close(device), HID_UART_SUCCESS);
    EXPECT_EQ(chip->featureSets().back(), (Bytes{0x41, 0x00}));
    EXPECT_FALSE(chip->uartEnabled());
}

TEST_F(BridgeLibraryTest, SendsTheConfigurationReportMsbFirst) {
    const auto chip = addBridge("1001");
    connect("1001");
    // 115200 is 0x0001C200, so after the report id the rate goes out as 00 01 C2 00; least
    // significant byte first would give 00 C2 01 00. Of the settings behind it just the data bits
    // are non-zero, with 3 standing for eight bits.
    EXPECT_EQ(chip->featureSets().back(),
              (Bytes{0x50, 0x00, 0x01, 0xC2, 0x00, 0x00, 0x00, 0x03, 0x00}));
}

TEST_F(BridgeLibraryTest, ReadsBackTheConfigurationSet) {
    addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    // Includes both ends of the accepted rates, 300 and 1,000,000 baud, and 500,000 baud with five
    // data bits, the highest rate for the short data sizes (500,001 with six bits is refused in
    // the next test).
    const bridge::report::UartConfig cases[] = {
        {115200, HID_UART_EIGHT_DATA_BITS, HID_UART_NO_PARITY, HID_UART_SHORT_STOP_BIT, 0},
        {300, HID_UART_SEVEN_DATA_BITS, HID_UART_EVEN_PARITY, HID_UART_LONG_STOP_BIT,
         HID_UART_RTS_CTS_FLOW_CONTROL},
        {1'000'000, HID_UART_EIGHT_DATA_BITS, HID_UART_SPACE_PARITY, 0, 0},
        {500'000, HID_UART_FIVE_DATA_BITS, HID_UART_ODD_PARITY, HID_UART_LONG_STOP_BIT, 0},
    };
    // The cases run one after another on the same open bridge. Neighbouring cases differ, so
    // settings left over from the previous one would show in the comparison.
    for (const auto& set : cases) {
        ASSERT_EQ(HidUart_SetUartConfig(device, set.baudRate, set.dataBits, set.parity,
                                        set.stopBits, set.flowControl),
                  HID_UART_SUCCESS);
        bridge::report::UartConfig got;
        ASSERT_EQ(HidUart_GetUartConfig(device, &got.baudRate, &got.dataBits, &got.parity,
                                        &got.stopBits, &got.flowControl),
                  HID_UART_SUCCESS);
        EXPECT_EQ(got, set) << "baud " << set.baudRate;
    }
}

TEST_F(BridgeLibraryTest, RefusesAnInvalidConfigurationWithNothingSent) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = open("1001");
    // Each case breaks a single rule: a rate just below the minimum, one just above the maximum,
    // one above the lower limit for six data bits, then a code just outside the range for data
    // bits, parity, stop bits and flow control in turn.
    const bridge::report::UartConfig cases[] = {
        {299, HID_UART_EIGHT_DATA_BITS, 0, 0, 0},   {1'000'001, HID_UART_SEVEN_DATA_BITS, 0, 0, 0},
        {500'001, HID_UART_SIX_DATA_BITS, 0, 0, 0}, {9600, 4, 0, 0, 0},
        {9600, HID_UART_EIGHT_DATA_BITS, 5, 0, 0},  {9600, HID_UART_EIGHT_DATA_BITS, 0, 2, 0},
        {9600, HID_UART_EIGHT_DATA_BITS, 0, 0, 2},
    };
    // Not 0, since opening has already sent the enable report. Comparing with this count shows
    // that the refused calls added nothing.
    const std::size_t before = chip->featureSets().size();
    for (const auto& c : cases) {
        EXPECT_EQ(HidUart_SetUartConfig(device, c.baudRate, c.dataBits, c.parity, c.stopBits,
                                        c.flowControl),
                  HID_UART_INVALID_PARAMETER)
            << "baud " << c.baudRate << " data " << int{c.dataBits};
    }
    EXPECT_EQ(chip->featureSets().size(), before);
}

TEST_F(BridgeLibraryTest, PassesOnAConfigurationThatReadsBackDifferently) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    // The baseline of the comparison. It has to equal what connect() set, or more than the one
    // faulty field would count as different.
    const bridge::report::UartConfig set = sim::EmulatedBridge::kDefaultConfig;
    for (const auto field :
         {sim::ConfigField::BaudRate, sim::ConfigField::DataBits, sim::ConfigField::Parity,
          sim::ConfigField::StopBits, sim::ConfigField::FlowControl}) {
        // Replaces the fault of the previous round, so one field at a time reads back wrong.
        chip->faults().configReadBackDiffers = field;
        bridge::report::UartConfig got;
        ASSERT_EQ(HidUart_GetUartConfig(device, &got.baudRate, &got.dataBits, &got.parity,
                                        &got.stopBits, &got.flowControl),
                  HID_UART_SUCCESS);
        // Adds up comparisons as 0 or 1. A total of 1 means that the altered field reached the
        // caller, with a success status, and that the other four came through unchanged.
        const int differing = (got.baudRate != set.baudRate) + (got.dataBits != set.dataBits) +
                              (got.parity != set.parity) + (got.stopBits != set.stopBits) +
                              (got.flowControl != set.flowControl);
        EXPECT_EQ(differing, 1) << "field " << static_cast<int>(field);
    }
}

TEST_F(BridgeLibraryTest, TellsWhyOpeningFailed) {
    const auto denied = addBridge("1001");
    denied->faults().accessDenied = true;
    addBridge("1002");
    ASSERT_EQ(enumerate(), 2u);
    m_bench.unplug("1002");

    const struct {
        uint32_t index;
        HID_UART_STATUS status;
    } cases[] = {
        {0, HID_UART_DEVICE_ACCESS_ERROR},
        {1, HID_UART_DEVICE_NOT_FOUND}, // gone since the listing
        {2, HID_UART_DEVICE_NOT_FOUND}, // never listed
    };
    for (const auto& c : cases) {
        int sentinel = 0;
        HID_UART_DEVICE device = &sentinel;
        EXPECT_EQ(HidUart_Open(&device, c.index, 0, 0), c.status) << "index " << c.index;
        EXPECT_EQ(device, nullptr);
    }
}

// --- Handles --------------------------------------------------------------------

TEST_F(BridgeLibraryTest, AHandleThatIsNotOpenDoesNothing) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    // Another bridge stays open, its reader taking data all along.
    const auto other = addBridge("1002");
    const HID_UART_DEVICE live = connect("1002");
    other->receiveOnUart(pattern(200));
    const HID_UART_DEVICE closed = connect("1001");
    ASSERT_EQ(HidUart_Close(closed), HID_UART_SUCCESS);
    chip->clearLog();
    m_bench.advance(10ms);

    for (const HID_UART_DEVICE device :
         {closed, reinterpret_cast<HID_UART_DEVICE>(0xDEADBEEF), HID_UART_DEVICE{nullptr}}) {
        int32_t opened = 7;
        for (const auto& [name, status] : callEverything(device, opened)) {
            EXPECT_EQ(status, HID_UART_INVALID_HANDLE) << name << " on " << device;
        }
        EXPECT_EQ(opened, 0);
    }
    EXPECT_TRUE(chip->featureSets().empty());
    EXPECT_TRUE(chip->dataReports().empty());
    m_bench.advance(10ms);
    EXPECT_EQ(read(live, 1000).second, pattern(200));
}

TEST_F(BridgeLibraryTest, NeverGivesAClosedHandleValueAgain) {
    addBridge("1001");
    const HID_UART_DEVICE first = open("1001");
    ASSERT_EQ(HidUart_Close(first), HID_UART_SUCCESS);
    // Holds the handle values seen so far; insert reports false when a value is already there.
    // Closing in each round gives the library the chance to reuse memory, which is when a plain
    // address would come back.
    std::set<HID_UART_DEVICE> seen = {first};
    HID_UART_DEVICE last = nullptr;
    for (int i = 0; i < 20; ++i) {
        last = open("1001");
        EXPECT_TRUE(seen.insert(last).second) << "handle " << last << " came again";
        ASSERT_EQ(HidUart_Close(last), HID_UART_SUCCESS);
    }
    last = open("1001");
    uint8_t part = 0;
    uint8_t version = 0;
    // The same bridge is open again under a new handle. A caller that kept the old one must be
    // turned away and not reach the new connection by accident.
    EXPECT_EQ(HidUart_GetPartNumber(first, &part, &version), HID_UART_INVALID_HANDLE);
    EXPECT_EQ(HidUart_GetPartNumber(last, &part, &version), HID_UART_SUCCESS);
}

TEST_F(BridgeLibraryTest, NullPointersGiveInvalidParameter) {
    const auto chip = addBridge("1001");
    const HID_UART_DEVICE device = connect("1001");
    chip->clearLog();
    uint8_t a = 0;
    uint32_t n = 0;
    int32_t flag = 0;
    uint8_t buffer[4] = {};
    // Each call has a single null among otherwise usable arguments, on an open handle, so the null
    // pointer is what the status answers to. The calls run while the array is being built, before
    // the loop checks them.
    const std::pair<const char*, HID_UART_STATUS> calls[] = {
        {"GetNumDevices", HidUart_GetNumDevices(nullptr, 0, 0)},
        {"GetString", HidUart_GetString(0, 0, 0, nullptr, HID_UART_GET_SERIAL_STR)},
        {"Open", HidUart_Open(nullptr, 0, 0, 0)},
        {"IsOpened", HidUart_IsOpened(device, nullptr)},
        {"GetPartNumber", HidUart_GetPartNumber(device, nullptr, &a)},
        {"GetUartConfig", HidUart_GetUartConfig(device, &n, &a, &a, &a, nullptr)},
        {"Read buffer", HidUart_Read(device, nullptr, 4, &n)},
        {"Read count", HidUart_Read(device, buffer, 4, nullptr)},
        {"Write buffer", HidUart_Write(device, nullptr, 4, &n)},
        {"Write count", HidUart_Write(device, buffer, 4, nullptr)},
        {"GetOpenedString", HidUart_GetOpenedString(device, nullptr, HID_UART_GET_SERIAL_STR)},
        {"GetReceiveLosses", HidUart_GetReceiveLosses(device, &n, nullptr)},
        {"GetHidGuid", HidUart_GetHidGuid(nullptr)},
        {"GetLibraryVersion", HidUart_GetLibraryVersion(&a, &a, nullptr)},
        {"GetHidLibraryVersion", HidUart_GetHidLibraryVersion(nullptr, &a, &flag)},
    };
    for (const auto& [name, status] : calls) {
        EXPECT_EQ(status, HID_UART_INVALID_PARAMETER) << name;
    }
    // A call with a missing pointer has to be refused before it reaches the bridge, not after a
    // report has gone out.
    EXPECT_TRUE(chip->featureSets().empty());
    EXPECT_TRUE(chip->dataReports().empty());
}

// A listing made on one thread (a parallel batch, a hot-plug refresh) never
// changes which bridge another thread's index names.
TEST_F(BridgeLibraryTest, EachThreadsIndicesNameItsOwnListing) {
    addBridge("1001");
    addBridge("1002");
    ASSERT_EQ(enumerate(), 2u);
    std::thread other([this] {
        m_bench.unplug("1001");
        uint32_t count = 0;
        EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
        EXPECT_EQ(count, 1u);
        char text[HID_UART_DEVICE_STRLEN] = {};
        EXPECT_EQ(HidUart_GetString(0, 0, 0, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
        EXPECT_STREQ(text, "1002");
    });
    other.join();
    EXPECT_EQ(string(1, HID_UART_GET_SERIAL_STR), "1002");
    HID_UART_DEVICE device = nullptr;
    ASSERT_EQ(HidUart_Open(&device, 1, 0, 0), HID_UART_SUCCESS);
    m_opened.push_back(device);
    char text[HID_UART_DEVICE_STRLEN] = {};
    ASSERT_EQ(HidUart_GetOpenedString(device, text, HID_UART_GET_SERIAL_STR), HID_UART_SUCCESS);
    EXPECT_STREQ(text, "1002");
}

// --- Report lengths from the descriptor ----------------------------------------------

TEST_F(BridgeLibraryTest, SendsEveryReportAtItsDeclaredLength) {
    const auto chip = addBridge("1001");
    chip->attachPeer(std::make_shared<EchoPeer>());
    chip->setReportDescriptor(
        bridge::report::writeReportDescriptor(testing_support::fullLengthLayout()));
    const HID_UART_DEVICE device = connect("1001");
    Bytes purge(64, 0);
    purge[0] = 0x43;
    purge[1] = 0x01;
    Bytes enable(64, 0);
    enable[0] = 0x41;
    enable[1] = 0x01;
    ASSERT_GE(chip->featureSets().size(), 3u);
    EXPECT_EQ(chip->featureSets()[0], purge);
    EXPECT_EQ(chip->featureSets()[1], enable);
    EXPECT_EQ(chip->featureSets()[2].size(), 64u);
    EXPECT_EQ(Bytes(chip->featureSets()[2].begin(), chip->featureSets()[2].begin() + 9),
              (Bytes{0x50, 0x00, 0x01, 0xC2, 0x00, 0x00, 0x00, 0x03, 0x00}));

    ASSERT_EQ(write(device, ascii("hi")), HID_UART_SUCCESS);
    Bytes report(64, 0);
    report[0] = 2;
    report[1] = 'h';
    report[2] = 'i';
    EXPECT_EQ(chip->dataReports(), std::vector<Bytes>{report});
    m_bench.advance(5ms);
    EXPECT_EQ(read(device, 10).second, ascii("hi"));
}

TEST_F(BridgeLibraryTest, RefusesABridgeWhoseDescriptorItCannotUse) {
    using bridge::report::ReportLayout;
    const Bytes expected =
        bridge::report::writeReportDescriptor(bridge::report::expectedBridgeLayout());
    // Starts from a fresh copy of the expected layout, applies one change and encodes the result,
    // so each case has a single defect and does not carry over the previous one.
    const auto withLayout = [](auto change) {
        ReportLayout layout = bridge::report::expectedBridgeLayout();
        change(layout);
        return bridge::report::writeReportDescriptor(layout);
    };
    // The statuses separate two situations: a descriptor that could not be read is an I/O failure,
    // while one that was read but lacks a report, has a wrong length or breaks off is an
    // unsupported device. Report 63 with 62 bytes, for example, could not hold the data its id
    // promises.
    const struct {
        const char* name;
        Bytes descriptor;
        HID_UART_STATUS status;
    } cases[] = {
        {"unreadable", {}, HID_UART_DEVICE_IO_FAILED},
        {"truncated", Bytes(expected.begin(), expected.end() - 3), HID_UART_DEVICE_NOT_SUPPORTED},
        {"no UART configuration report", withLayout([](ReportLayout& l) { l.feature.erase(0x50); }),
         HID_UART_DEVICE_NOT_SUPPORTED},
        {"configuration report shorter than its bytes",
         withLayout([](ReportLayout& l) { l.feature[0x50] = 4; }), HID_UART_DEVICE_NOT_SUPPORTED},
        {"status report longer than a report buffer",
         withLayout([](ReportLayout& l) { l.feature[0x42] = 200; }), HID_UART_DEVICE_NOT_SUPPORTED},
        {"a data report missing", withLayout([](ReportLayout& l) { l.input.erase(17); }),
         HID_UART_DEVICE_NOT_SUPPORTED},
        {"a data report too short for its count",
         withLayout([](ReportLayout& l) { l.output[63] = 62; }), HID_UART_DEVICE_NOT_SUPPORTED},
    };
    const auto chip = addBridge("1001");
    for (const auto& c : cases) {
        chip->setReportDescriptor(c.descriptor);
        chip->clearLog();
        // The bridge is listed in spite of its descriptor; the refusal comes at the open.
        ASSERT_EQ(enumerate(), 1u);
        HID_UART_DEVICE device = nullptr;
        EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), c.status) << c.name;
        EXPECT_EQ(device, nullptr) << c.name;
        // Refused before a single feature report was sent, so a device with an unsuitable
        // descriptor is not even told to enable its UART.
        EXPECT_TRUE(chip->featureSets().empty()) << c.name;
    }
}

TEST_F(BridgeLibraryTest, RefusesABridgeWhoseUartDoesNotReadBackEnabled) {
    const auto chip = addBridge("1001");
    chip->faults().enableIgnored = true;
    ASSERT_EQ(enumerate(), 1u);
    HID_UART_DEVICE device = nullptr;
    EXPECT_EQ(HidUart_Open(&device, 0, 0, 0), HID_UART_DEVICE_IO_FAILED);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(chip->featureSets(), (std::vector<Bytes>{{0x43, 0x01}, {0x41, 0x01}}));
}

TEST_F(BridgeLibraryTest, ListsABridgeOnceThoughHidrawListsItPerCollection) {
    const auto chip = addBridge("1001");
    ASSERT_EQ(chip->listings(), 2);
    ASSERT_EQ(m_transport.enumerate().size(), 2u);
    EXPECT_EQ(enumerate(), 1u);
}

// --- Identity of the library --------------------------------------------------------

TEST_F(BridgeLibraryTest, GivesTheHidClassGuidAndVersions) {
    uint8_t guid[16] = {};
    ASSERT_EQ(HidUart_GetHidGuid(guid), HID_UART_SUCCESS);
    HidUartGuid expected = {
        0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    // Compares memory, so the 16 bytes handed out must have the layout of the structure, with its
    // first three fields in the machine's byte order.
    EXPECT_EQ(std::memcmp(guid, &expected, sizeof guid), 0);

    // The three values start at 9, which matches none of the expected results here, so an output
    // that was not written fails the comparison.
    uint8_t major = 9;
    uint8_t minor = 9;
    int32_t release = 9;
    ASSERT_EQ(HidUart_GetLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
#ifdef NDEBUG
    const int32_t releaseBuild = 1;
#else
    const int32_t releaseBuild = 0;
#endif
    EXPECT_EQ(std::make_tuple(major, minor, release), std::make_tuple(1, 0, releaseBuild));

    ASSERT_EQ(HidUart_GetHidLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
    EXPECT_EQ(std::make_tuple(major, minor, release),
              std::make_tuple(sim::EmulatorTransport::kVersionMajor,
                              sim::EmulatorTransport::kVersionMinor, 1));
}

TEST_F(BridgeLibraryTest, FallsBackToHidapi) {
    // Takes the emulator away in the middle of the test, so the calls below go to the default
    // transport. TearDown sets null once more, which changes nothing.
    bridge::SetHidTransport(nullptr);
    uint8_t major = 9;
    uint8_t minor = 9;
    int32_t release = 9;
    ASSERT_EQ(HidUart_GetHidLibraryVersion(&major, &minor, &release), HID_UART_SUCCESS);
    EXPECT_EQ(std::make_tuple(major, minor, release),
              std::make_tuple(HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, 1));
    // Whatever real bridges this machine has, listing them must work.
    uint32_t count = 0;
    // The status alone is checked, because the count depends on what is plugged into the machine
    // running the test.
    EXPECT_EQ(HidUart_GetNumDevices(&count, 0, 0), HID_UART_SUCCESS);
}

// --- The emulated bench ---------------------------------------------------------------

TEST(BenchTest, TellsListenersOfArrivalAndRemovalUntilUnregistered) {
    sim::Bench bench;
    std::vector<std::pair<sim::Bench::Event, std::string>> heard;
    const auto token = bench.addListener(
        [&](sim::Bench::Event event, const std::string& path) { heard.emplace_back(event, path); });
    bench.addBridge({"1001"});
    bench.addBridgeWithNextSerial(false);
    bench.unplug("1001");
    // Unplugging a bridge that is already out must not be announced again, so the expected list
    // has a single removal for it.
    bench.unplug("1001");
    bench.plugAt(0);
    // Removing a bridge that is plugged in is heard as a removal, just like unplugging it.
    bench.removeAt(1);
    bench.removeListener(token);
    // Added after the listener was removed, so it must not appear among the events.
    bench.addBridge({"1003"});

    using E = sim::Bench::Event;
    const std::vector<std::pair<E, std::string>> expected = {
        {E::Arrival, "/dev/hidraw-sim0"}, {E::Arrival, "/dev/hidraw-sim1"},
        {E::Removal, "/dev/hidraw-sim0"}, {E::Arrival, "/dev/hidraw-sim0"},
        {E::Removal, "/dev/hidraw-sim1"},
    };
    EXPECT_EQ(heard, expected);
    // The removed bridge left its place in the list, so the new one has index 1. Its path is a new
    // one: sim1 is not handed out again, whereas the replugged bridge above kept sim0.
    EXPECT_EQ(bench.at(1)->identity().path, "/dev/hidraw-sim2");
    EXPECT_EQ(bench.nextFreeSerial(), "1004");
}

TEST(BenchTest, DefaultBenchHasTwoXkvDevicesWithDifferentSettings) {
    const auto bench = sim::Bench::MakeDefault();
    ASSERT_EQ(bench->size(), 2u);
    const auto first = sim::Bench::xkvDevice(*bench->at(0));
    const auto second = sim::Bench::xkvDevice(*bench->at(1));
    // Fatal, because both pointers are dereferenced below.
    ASSERT_TRUE(first && second);
    EXPECT_EQ(bench->at(0)->identity().serialNumber, "1001");
    EXPECT_EQ(bench->at(1)->identity().serialNumber, "1002");
    EXPECT_EQ(bench->at(0)->identity().product, "XKV 100");
    EXPECT_NE(first->settings(), second->settings());
}

// --- Report decoding ------------------------------------------------------------------

TEST(ReportCodecTest, DataReportCountIsClampedToWhatIsThere) {
    Bytes full(64, 0xAB);
    // Claims 200 data bytes in a report that has room for 63 behind its first byte; a decoder that
    // believed it would read far past the end.
    full[0] = 200;
    const struct {
        Bytes report;
        std::size_t count;
    } cases[] = {
        {{}, 0},        {{0, 1, 2}, 0}, {{3, 1, 2, 3, 0, 0}, 3}, // padded
        {{5, 1, 2}, 2},                                          // short
        {full, 63},
    };
    for (const auto& c : cases) {
        const auto data = bridge::report::decodeDataReport(c.report);
        EXPECT_EQ(data.size(), c.count);
        if (!data.empty()) {
            // The result is a view into the report, starting right behind the count byte, and no
            // copy, so the report has to outlive it. An empty result is left out, since its
            // pointer need not mean anything.
            EXPECT_EQ(data.data(), c.report.data() + 1);
        }
    }
}

} // namespace
