// What the device sends back: polled from the bridge, kept in the hex view,
// cut into lines and shown in the dialog.
#include "DialogFixture.h"

#include "QtPrinters.h"
#include "gui/ControlIds.h"
#include "gui/HexEdit.h"
#include "gui/platform/WinComboBox.h"

#include <QLineEdit>
#include <QTest>

#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

// Converts char to uint8_t value by value, so a negative char such as '\xE9' arrives as 0xE9.
std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A literal with its embedded 0x00 bytes, without the terminating one.
template <std::size_t N> std::string Raw(const char (&text)[N]) {
    // N counts the terminating zero, so "A\0B" has N = 4 and yields 3 bytes. Building the string
    // from the pointer alone would stop at the first embedded zero.
    return std::string(text, N - 1);
}

// Copies the chunk into a plain vector, which can be compared with the sent bytes and stays as it
// was when the view takes in more.
std::vector<uint8_t> ChunkBytes(const monitor::ChunkList& chunks, std::size_t index) {
    return {chunks[index].begin(), chunks[index].end()};
}

using Shown = std::vector<std::pair<int, QString>>;

// What the five displays, the three edits and the DHCP box show.
Shown Everything(CTamselDlg& d) {
    Shown shown;
    // The order of the ids is part of the result, since two snapshots are compared element by
    // element. A hand-written expectation, as in the last test, has to list them in this order.
    for (int id : {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                   IDC_STATIC_DHCP, IDC_EDIT_IP, IDC_EDIT_MASK, IDC_EDIT_GATEWAY, IDC_COMBO_DHCP}) {
        shown.emplace_back(id, d.GetDlgItemText(id));
    }
    return shown;
}

// Everything, with some controls changed.
Shown With(Shown shown, const Shown& changes) {
    // Works on its own copy, so the caller's snapshot is untouched. An id that is not in the
    // snapshot is passed over without notice, so a change listed for some other control would test
    // nothing.
    for (const auto& [id, text] : changes) {
        for (auto& entry : shown) {
            if (entry.first == id) {
                entry.second = text;
            }
        }
    }
    return shown;
}

} // namespace

class ReceiveTest : public DialogTest {
protected:
    CTamselDlg& Connected() {
        CTamselDlg& d = ConnectedTo("1001");
        // The answers to the connection's own queries must be read already, so that the bytes and
        // chunks counted later come from the test alone.
        EXPECT_EQ(bridge->rxWaiting(), 0u);
        EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "10,0,0,20");
        return d;
    }

    // One batch arriving from the device, then one poll tick. The tick asks
    // for 1000 bytes, so a smaller batch comes with status 0x12 (read timed
    // out), which counts as success.
    void Poll(const std::vector<uint8_t>& bytes) {
        Arrive(*bridge, bytes);
        // Called directly instead of waiting for the timer, so a test knows exactly how many polls
        // have run.
        dlg->OnTimer(ID_TIMER_READ);
    }
};

// Each case lists just the controls that should differ from the state after connecting. An address
// changes its display and its edit together, while the MAC has no edit and so changes one control.
TEST_F(ReceiveTest, LinesReachTheDisplays) {
    struct Case {
        const char* name;
        std::vector<std::string> polls;
        Shown changes;
    };
    // The byte 0xE9 is widened as a signed char: -23 becomes the UTF-16 unit 0xFFE9, not U+00E9.
    const QString wideE9 = "caf" + QString(QChar(char16_t(0xFFE9)));
    // A CR ends a line. With CR LF endings the LF opens the next line, whose key must still be
    // recognised. The literal with the zero byte is split after \0 because "\055" would be read as
    // one octal escape, a hyphen.
    const std::vector<Case> cases = {
        {"one line",
         {"U2XK1NWP1=10,0,0,5\r"},
         {{IDC_STATIC_IP, "10,0,0,5"}, {IDC_EDIT_IP, "10,0,0,5"}}},
        {"two lines in one batch",
         {"U2XK1NWP1=10,0,0,5\rU2XK1NWP3=255,255,0,0\r"},
         {{IDC_STATIC_IP, "10,0,0,5"},
          {IDC_EDIT_IP, "10,0,0,5"},
          {IDC_STATIC_MASK, "255,255,0,0"},
          {IDC_EDIT_MASK, "255,255,0,0"}}},
        {"an empty line between two",
         {"U2XK1NWP4=1,1,1,1\r\rU2XK1NWP5=0\r"},
         {{IDC_STATIC_GATEWAY, "1,1,1,1"},
          {IDC_EDIT_GATEWAY, "1,1,1,1"},
          {IDC_STATIC_DHCP, "Disabled"},
          {IDC_COMBO_DHCP, "Disabled"}}},
        {"CR LF endings",
         {"U2XK1NWP1=10,0,0,5\r\nU2XK1NWP3=255,0,0,1\r\n"},
         {{IDC_STATIC_IP, "10,0,0,5"},
          {IDC_EDIT_IP, "10,0,0,5"},
          {IDC_STATIC_MASK, "255,0,0,1"},
          {IDC_EDIT_MASK, "255,0,0,1"}}},
        {"0x00 left out",
         {Raw("U2XK1NWP3=2\0"
              "55,0,0,0\r")},
         {{IDC_STATIC_MASK, "255,0,0,0"}, {IDC_EDIT_MASK, "255,0,0,0"}}},
        {"0xE9 widened by sign",
         {"U2XK1NWP1=caf\xE9\r"},
         {{IDC_STATIC_IP, wideE9}, {IDC_EDIT_IP, wideE9}}},
        {"MAC upper-cased", {"U2XK1NWP2=0a:bc\r"}, {{IDC_STATIC_MAC, "0A:BC"}}},
        {"a tail waits for its CR", {"U2XK1NWP1=9,9,9,9"}, {}},
        {"a line split between polls",
         {"U2XK1NWP1=10,0", ",0,5\r"},
         {{IDC_STATIC_IP, "10,0,0,5"}, {IDC_EDIT_IP, "10,0,0,5"}}},
        {"a key split between polls",
         {"U2XK1N", "WP4=1,2,3,4\r"},
         {{IDC_STATIC_GATEWAY, "1,2,3,4"}, {IDC_EDIT_GATEWAY, "1,2,3,4"}}},
    };
    for (const Case& c : cases) {
        // Each case on a fresh connection, so no tail carries over.
        TearDown();
        // The bridge goes after the dialog that used it, and before Connected() sets up the same
        // serial again. The googletest framework calls TearDown once more after the last case, so
        // it has to bear being repeated.
        wiring.bench().remove("1001");
        CTamselDlg& d = Connected();
        const Shown before = Everything(d);
        // The controls are compared after the last batch, so a line split over two polls is judged
        // once it is whole.
        for (const std::string& batch : c.polls) {
            Poll(Bytes(batch));
        }
        EXPECT_EQ(Everything(d), With(before, c.changes)) << c.name;
        EXPECT_EQ(bridge->rxWaiting(), 0u) << c.name;
    }
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(ReceiveTest, TheHexViewGetsTheWholeBatchBeforeTheParser) {
    CTamselDlg& d = Connected();
    // The key follows three other bytes on its line and is still found. The line's end and a stray
    // 0xE9 come after it, so the batch holds more than the parser shows.
    const std::vector<uint8_t> batch = Bytes(Raw("\x80\xFF\0U2XK1NWP1=1,2\r\n\xE9"));
    std::vector<uint8_t> viewWhenParsed;
    // The parser sets this edit, so the signal fires in the middle of parsing and the lambda
    // copies the view's newest chunk at that moment. Were the view filled after the parser, the
    // copy would be an older chunk. The new text has to differ from "10,0,0,20", or textChanged
    // would not fire.
    QObject::connect(
        qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_EDIT_IP)), &QLineEdit::textChanged, [&] {
            viewWhenParsed =
                ChunkBytes(d.m_editReceive->m_chunks, d.m_editReceive->m_chunks.size() - 1);
        });
    const std::size_t chunksBefore = d.m_editReceive->m_chunks.size();

    Poll(batch);
    // Stops the test unless exactly one chunk was added, since the next line uses chunksBefore as
    // an index.
    ASSERT_EQ(d.m_editReceive->m_chunks.size(), chunksBefore + 1);
    EXPECT_EQ(ChunkBytes(d.m_editReceive->m_chunks, chunksBefore), batch);
    EXPECT_EQ(viewWhenParsed, batch);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "1,2");
}

// The library hands out the bytes that came before its reads began to fail,
// and fails the read after: the line they hold is shown.
TEST_F(ReceiveTest, BytesThatCameBeforeAFailedReadAreShown) {
    CTamselDlg& d = Connected();
    // The bytes have to arrive before the fault is set. Bytes still on the bridge when reads begin
    // to fail stay there, as the "read fails" case of PollsThatTakeNothing shows.
    Arrive(*bridge, Bytes("U2XK1NWP1=7,7,7,7\r"));
    bridge->faults().readFails = true;
    wiring.bench().advance(std::chrono::milliseconds(1));
    d.OnTimer(ID_TIMER_READ);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "7,7,7,7");
    // Failing reads neither disconnect the dialog, stop its polling nor raise a message.
    EXPECT_EQ(d.m_connected, 1);
    EXPECT_TRUE(d.IsTimerRunning(ID_TIMER_READ));
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(ReceiveTest, PollsThatTakeNothing) {
    struct Case {
        const char* name;
        std::function<void(CTamselDlg&, sim::EmulatedBridge&)> tick;
        std::size_t leftWaiting;
    };
    // The line is 10 characters of key and "=", 7 of address and a CR, so 18 bytes must still be
    // waiting wherever the poll did not take them.
    const std::vector<Case> cases = {
        {"no bytes waiting", [](CTamselDlg& d, sim::EmulatedBridge&) { d.OnTimer(ID_TIMER_READ); },
         0},
        {"another timer",
         [](CTamselDlg& d, sim::EmulatedBridge& b) {
             b.receiveOnUart(Bytes("U2XK1NWP1=7,7,7,7\r"));
             // An id other than the read timer's must not cause a read.
             d.OnTimer(2);
         },
         18},
        {"read fails",
         [](CTamselDlg& d, sim::EmulatedBridge& b) {
             b.receiveOnUart(Bytes("U2XK1NWP1=7,7,7,7\r"));
             b.faults().readFails = true;
             d.OnTimer(ID_TIMER_READ);
         },
         18},
    };
    for (const Case& c : cases) {
        TearDown();
        wiring.bench().remove("1001");
        CTamselDlg& d = Connected();
        const Shown before = Everything(d);
        const std::size_t chunks = d.m_editReceive->m_chunks.size();
        // Compared with its earlier value and not with an empty string, because the LF of the
        // device's last answer is already pending after connecting.
        const QString pending = d.m_lineAssembler.Pending();
        c.tick(d, *bridge);
        EXPECT_EQ(Everything(d), before) << c.name;
        EXPECT_EQ(d.m_editReceive->m_chunks.size(), chunks) << c.name;
        EXPECT_EQ(d.m_lineAssembler.Pending(), pending) << c.name;
        EXPECT_EQ(bridge->rxWaiting(), c.leftWaiting) << c.name;
        EXPECT_EQ(d.m_connected, 1) << c.name;
        EXPECT_TRUE(d.IsTimerRunning(ID_TIMER_READ)) << c.name;
        EXPECT_TRUE(messages.texts.isEmpty()) << c.name;
    }
}

TEST_F(ReceiveTest, MoreThanAThousandBytesWaitingAreTakenOverTwoPolls) {
    CTamselDlg& d = Connected();
    // A line that straddles the 1000-byte cut of the first poll.
    std::string waiting(1200, 'x');
    // Twenty characters replace twenty, so the length stays 1200. The CR lands at 990 and the key
    // at 991 to 999, which puts the 1000-byte cut right before the "=".
    waiting.replace(990, 20, "\rU2XK1NWP4=4,4,4,4\ry");
    const QString gatewayBefore = d.GetDlgItemText(IDC_STATIC_GATEWAY);
    Poll(Bytes(waiting));
    EXPECT_EQ(d.m_editReceive->m_chunks.back().size(), 1000u);
    // The first poll ends in the middle of the line, so the gateway must not change yet and the
    // nine characters of the key wait as the tail.
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_GATEWAY), gatewayBefore);
    EXPECT_EQ(d.m_lineAssembler.Pending(), "U2XK1NWP4");
    d.OnTimer(ID_TIMER_READ);
    EXPECT_EQ(d.m_editReceive->m_chunks.back().size(), 200u);
    EXPECT_EQ(bridge->rxWaiting(), 0u);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_GATEWAY), "4,4,4,4");
    // After the line's CR at 1008 come the y at 1009 and the x's from 1010 to 1199, which makes
    // 190 of them.
    EXPECT_EQ(d.m_lineAssembler.Pending(), QString(190, u'x').prepend(u'y'));
}

// Nine batches of 480 and the 17-character address line make 4337 bytes, so the oldest 241 must be
// dropped. Each batch has its own letter, so a cut in the wrong place shows. Dropping the newest
// units instead would lose the address.
TEST_F(ReceiveTest, AnOverlongTailKeepsOnlyItsNewest4096Units) {
    CTamselDlg& d = Connected();
    std::string sent;
    for (int i = 0; i < 9; ++i) {
        std::string batch(480, static_cast<char>('a' + i));
        sent += batch;
        Poll(Bytes(batch));
    }
    Poll(Bytes("U2XK1NWP1=8,8,8,8"));
    sent += "U2XK1NWP1=8,8,8,8";
    // Also guards the subtraction in the next line, which would wrap around for a shorter string.
    ASSERT_GT(sent.size(), 4096u);
    EXPECT_EQ(d.m_lineAssembler.Pending(), QString::fromLatin1(sent.substr(sent.size() - 4096)));
    // The CR completes a line with 4079 letters in front of the key, and the address is still
    // found in it.
    Poll(Bytes("\r"));
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "8,8,8,8");
    EXPECT_TRUE(d.m_lineAssembler.Pending().isEmpty());
}

TEST_F(ReceiveTest, AReconnectStartsWithoutTheOldTail) {
    CTamselDlg& d = Connected();
    Poll(Bytes("U2XK1NWP1=9,9"));
    // The LF of the device's last CR LF starts the tail.
    ASSERT_EQ(d.m_lineAssembler.Pending(), "\nU2XK1NWP1=9,9");
    // The first click disconnects, and that alone must already drop the tail.
    QTest::mouseClick(d.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_EQ(d.m_connected, 0);
    EXPECT_TRUE(d.m_lineAssembler.Pending().isEmpty());

    const std::vector<uint8_t> stale = Bytes("U2XK1NWP3=9,9");
    // Fed straight to the parser while disconnected, to leave a new tail that the connect below
    // has to drop as well. Both ends of a connection clear it.
    d.ProcessReceivedBytes(stale.data(), static_cast<uint16_t>(stale.size()));
    QTest::mouseClick(d.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    ASSERT_EQ(d.m_connected, 1);
    // Checked before any poll, since the device's answers would leave an LF pending again.
    EXPECT_TRUE(d.m_lineAssembler.Pending().isEmpty());
}

// Through the event loop as a user meets it: the poll timer, not direct
// ticks, brings the device's answers in.
TEST_F(ReceiveTest, ConnectShowsTheDeviceAndANewAddressComesBackAfterSetAndRefresh) {
    auto b = AddBridge("1001");
    const std::shared_ptr<sim::XkvDevice> device = sim::Bench::xkvDevice(*b);
    ASSERT_NE(device, nullptr);
    // A copy taken before the address is changed, so the expected values come from the device
    // itself and not from constants.
    const sim::NetworkSettings held = device->settings();
    CTamselDlg& d = ShowDialog();

    QTest::mouseClick(d.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
    const Shown expected = {
        {IDC_STATIC_IP, QString::fromStdString(held.ipAddress)},
        {IDC_STATIC_MAC, QString::fromStdString(held.macAddress).toUpper()},
        {IDC_STATIC_MASK, QString::fromStdString(held.subnetMask)},
        {IDC_STATIC_GATEWAY, QString::fromStdString(held.gateway)},
        {IDC_STATIC_DHCP, held.dhcp == "1" ? "Enabled" : "Disabled"},
        {IDC_EDIT_IP, QString::fromStdString(held.ipAddress)},
        {IDC_EDIT_MASK, QString::fromStdString(held.subnetMask)},
        {IDC_EDIT_GATEWAY, QString::fromStdString(held.gateway)},
        {IDC_COMBO_DHCP, held.dhcp == "1" ? "Enabled" : "Disabled"},
    };
    EXPECT_TRUE(WaitFor([&] { return Everything(d) == expected; }, 1000));
    // Repeats the comparison so that a failure prints the controls that differ, which the wait
    // above cannot do.
    EXPECT_EQ(Everything(d), expected);

    QWidget* ip = d.GetDlgItem(IDC_EDIT_IP);
    // Connecting filled the edit, and key clicks would add to that text.
    qobject_cast<QLineEdit*>(ip)->clear();
    // An address in the device's subnet: one outside it would be asked about.
    QTest::keyClicks(ip, "10.0.0.77");
    QTest::mouseClick(d.GetDlgItem(IDC_BUTTON_SET_TO_DEVICE), Qt::LeftButton);
    // Refresh follows at once, without waiting for the set commands to be answered. The address
    // typed with dots comes back with commas, the form the device keeps.
    QTest::mouseClick(d.GetDlgItem(IDC_BUTTON_REFRESH), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return d.GetDlgItemText(IDC_STATIC_IP) == "10,0,0,77"; }, 1000));
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "10,0,0,77");
    // Shows that the device itself took the address, beyond what the dialog displays.
    EXPECT_EQ(device->settings().ipAddress, "10,0,0,77");
    EXPECT_TRUE(messages.texts.isEmpty());
}
