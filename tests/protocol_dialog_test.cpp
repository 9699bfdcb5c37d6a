// What goes out on the bridge's UART: command lines, the raw transmit box,
// and the query and apply sequences behind the dialog's buttons.
#include "DialogFixture.h"

#include "core/StatusText.h"
#include "gui/ControlIds.h"
#include "gui/platform/WinComboBox.h"
#include "sim/XkvDevice.h"

#include <QTest>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Two upper-case digits a byte with single spaces between, so {0x0A, 0xFF} gives "0A FF". An empty
// vector gives "", which is what the cases that send nothing compare with.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        static const char digits[] = "0123456789ABCDEF";
        // The space goes in front of a pair once there is text, so none is left at either end.
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The fields that show what the device reported. The edits and the DHCP combo box are left out
// because ClearInfoEmptiesOnlyTheDisplays checks that those keep their contents.
const int kDisplays[] = {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY,
                         IDC_STATIC_DHCP};

} // namespace

class ProtocolDialogTest : public DialogTest {
protected:
    // The tests compare the bridge's log and the recorded sleeps straight after this call without
    // clearing them, so it has to hand back a connected dialog with both still empty.
    CTamselDlg& Connected() { return ConnectedTo("1001"); }
};

// The pause is 25 for each character of the command, without the CR: "U2XK1NWP1?" has 10
// characters, hence 250. The second argument decides whether there is a pause at all.
TEST_F(ProtocolDialogTest, SendCommandWritesTheLineWithCrAndPacesByItsLength) {
    CTamselDlg& d = Connected();
    d.SendCommand("U2XK1NWP1?", true);
    EXPECT_EQ(Sent(*bridge), "U2XK1NWP1?\r");
    EXPECT_EQ(sleeps.sleeps, std::vector<unsigned>({250}));
    EXPECT_TRUE(messages.texts.isEmpty());

    // The log is cleared but the sleeps are not, so a count that stays at 1 shows that the call
    // with false added no pause.
    bridge->clearLog();
    d.SendCommand("AB", false);
    EXPECT_EQ(Sent(*bridge), "AB\r");
    EXPECT_EQ(sleeps.sleeps.size(), 1u);
}

// ASCII mode sends the low byte of each UTF-16 unit and leaves the box alone. Hex mode also
// rewrites the box to show the pairs it sent, unless it found no digit, in which case the box
// keeps its text.
TEST_F(ProtocolDialogTest, TransmitBoxSendsItsTextAsTyped) {
    struct Case {
        const char* name;
        bool hex;
        QString typed;    // set as the box's text
        const char* keys; // or typed key by key, Return between lines
        std::string sent; // hex bytes on the wire
        QString boxAfter;
    };
    // "é€" is U+00E9 and U+20AC, so E9 AC goes out. In hex mode separators are skipped and digits
    // pair up from the left: "1 2 3" gives 12, then a lone 3 that becomes 03. A character that is
    // neither digit nor separator ends the reading, so "12 3G 45" also gives 12 03 and the 45 is
    // dropped from the box too.
    const std::vector<Case> cases = {
        {"ascii low bytes of each unit", false, QString::fromUtf8("é€"), nullptr, "E9 AC",
         QString::fromUtf8("é€")},
        {"ascii two lines", false, {}, "a\nb", "61 0D 0A 62", "a\r\nb"},
        {"ascii empty", false, "", nullptr, "", ""},
        {"hex odd digit count pads the last", true, "1 2 3", nullptr, "12 03", "12 03"},
        {"hex separators and case kept", true, "0A,0b\r\nFF", nullptr, "0A 0B FF", "0A 0b FF"},
        {"hex stops at a non-digit", true, "12 3G 45", nullptr, "12 03", "12 03"},
        {"hex one digit", true, "A", nullptr, "0A", "0A"},
        {"hex one pair has no space", true, "AB", nullptr, "AB", "AB"},
        {"hex leading non-digit", true, "x12", nullptr, "", "x12"},
        {"hex only separators", true, " , ", nullptr, "", " , "},
    };
    CTamselDlg& d = Connected();
    for (const Case& c : cases) {
        bridge->clearLog();
        // One dialog serves all the cases, so the mode is chosen anew each time instead of being
        // inherited from the case before.
        d.CheckDlgButton(c.hex ? IDC_RADIO_HEX : IDC_RADIO_ASCII, true);
        if (c.keys != nullptr) {
            // Key clicks add to what is in the box, so the text left by the previous case has to
            // go first.
            d.SetDlgItemText(IDC_EDIT_TRANSMIT, QString());
            QWidget* box = d.GetDlgItem(IDC_EDIT_TRANSMIT);
            for (const char* k = c.keys; *k != '\0'; ++k) {
                if (*k == '\n') {
                    // A Return typed into the box becomes CR LF, both on the wire (0D 0A) and in
                    // the text read back ("\r\n").
                    QTest::keyClick(box, Qt::Key_Return);
                } else {
                    QTest::keyClicks(box, QString(QLatin1Char(*k)));
                }
            }
        } else {
            d.SetDlgItemText(IDC_EDIT_TRANSMIT, c.typed);
        }
        d.OnBnClickedButtonTransmit();
        EXPECT_EQ(Hex(bridge->transmitted()), c.sent) << c.name;
        EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_TRANSMIT), c.boxAfter) << c.name;
    }
    // Raw transmission is not paced, unlike commands sent with pacing on.
    EXPECT_TRUE(sleeps.sleeps.empty());
    EXPECT_TRUE(messages.texts.isEmpty());
}

// The other transmit tests call the handler directly; this one goes through the button. It chooses
// no mode, so it also relies on ASCII being the initial one: in hex mode "hi" would send nothing.
// No CR is added, unlike in SendCommand.
TEST_F(ProtocolDialogTest, TransmitButtonIsWiredToTheBox) {
    CTamselDlg& d = Connected();
    d.SetDlgItemText(IDC_EDIT_TRANSMIT, "hi");
    Click(IDC_BUTTON_TRANSMIT);
    EXPECT_EQ(Sent(*bridge), "hi");
}

TEST_F(ProtocolDialogTest, FailedWriteShowsTheStatusAndStillUpdatesTheHexBox) {
    CTamselDlg& d = Connected();
    // Set after connecting, so that the connection succeeds and the failures come from the two
    // transmissions below.
    bridge->faults().writeTimesOut = true;
    const QString expected = "Failed to transmit : " + GetStatusText(HID_UART_WRITE_TIMED_OUT);
    // Pins the wording itself. Without it, a changed status text would alter the expected and the
    // shown message alike and go unnoticed.
    ASSERT_EQ(expected, "Failed to transmit : Write timed out");

    d.CheckDlgButton(IDC_RADIO_HEX, true);
    d.SetDlgItemText(IDC_EDIT_TRANSMIT, "1,2");
    d.OnBnClickedButtonTransmit();
    // The box is rewritten from "1,2" to "12" although nothing reached the bridge. The ASCII
    // attempt that follows then fails on that same text, which makes the second message.
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_TRANSMIT), "12");

    d.CheckDlgButton(IDC_RADIO_ASCII, true);
    d.OnBnClickedButtonTransmit();
    EXPECT_EQ(messages.texts, QStringList({expected, expected}));
    EXPECT_TRUE(bridge->transmitted().empty());
    // A write that times out is reported but does not end the connection.
    EXPECT_EQ(d.m_connected, 1);
}

// All six commands are 10 characters long, so each pause is 250. A failed write does not cut the
// sequence short: the remaining commands are still tried, giving six message boxes and the same
// six pauses.
TEST_F(ProtocolDialogTest, RefreshSendsTheSixQueriesEachPacedWhateverTheWritesDo) {
    struct Case {
        const char* name;
        bool writesFail;
        std::string sent;
        QStringList boxes;
    };
    const std::vector<Case> cases = {
        {"bridge takes the bytes",
         false,
         "U2XK1DRI=1\rU2XK1NWP1?\rU2XK1NWP2?\rU2XK1NWP3?\rU2XK1NWP4?\rU2XK1NWP5?\r",
         {}},
        {"bridge takes none", true, "", QStringList(6, "Failed to transmit : Write timed out")},
    };
    CTamselDlg& d = Connected();
    for (const Case& c : cases) {
        bridge->clearLog();
        sleeps.sleeps.clear();
        messages.texts.clear();
        // Assigned in both directions, since the bridge is shared by the cases and a fault would
        // otherwise stay on.
        bridge->faults().writeTimesOut = c.writesFail;
        Click(IDC_BUTTON_REFRESH);
        EXPECT_EQ(Sent(*bridge), c.sent) << c.name;
        EXPECT_EQ(sleeps.sleeps, std::vector<unsigned>(6, 250)) << c.name;
        EXPECT_EQ(messages.texts, c.boxes) << c.name;
        EXPECT_TRUE(IsConnected(d)) << c.name;
    }
}

TEST_F(ProtocolDialogTest, RefreshShowsWhatTheDeviceHoldsNow) {
    CTamselDlg& d = Connected();
    // Changed behind the program's back, as another tool or a reset would.
    sim::NetworkSettings changed = sim::Bench::xkvDevice(*bridge)->settings();
    changed.ipAddress = "172,16,0,9";
    changed.dhcp = "0";
    // The settings edited above are a copy, so the device changes at this call. The display must
    // still show the old address afterwards, because nothing has asked the device yet.
    sim::Bench::xkvDevice(*bridge)->setSettings(changed);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "10,0,0,20");

    Click(IDC_BUTTON_REFRESH);
    // A direct tick stands in for the poll timer. This one tick has to bring in the answers to all
    // the queries, as the address and DHCP are both checked right after it.
    d.OnTimer(ID_TIMER_READ);
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_IP), "172,16,0,9");
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IP), "172,16,0,9");
    EXPECT_EQ(d.GetDlgItemText(IDC_STATIC_DHCP), "Disabled");
    // Index 0 of the combo box is "Disabled" and index 1 is "Enabled", matching the digit the
    // device uses.
    EXPECT_EQ(d.m_comboDhcp->GetCurSel(), 0);
}

// A connection attempt runs the six queries even when it fails, so the refused cases see the same
// pauses as a Refresh on a dialog that never connected.
TEST_F(ProtocolDialogTest, QueryWithoutAnOpenDeviceSendsNothingButStillPaces) {
    struct Case {
        const char* name;
        std::function<void(sim::EmulatedBridge&)> fault;
    };
    const std::vector<Case> cases = {
        {"never connected", nullptr},
        {"connection refused", [](sim::EmulatedBridge& b) { b.faults().accessDenied = true; }},
        {"settings read back differ",
         [](sim::EmulatedBridge& b) {
             b.faults().configReadBackDiffers = sim::ConfigField::Parity;
         }},
    };
    auto b = AddBridge("1001");
    for (const Case& c : cases) {
        // The bridge outlives each case's dialog, so the previous fault is lifted before a new
        // dialog is made.
        b->clearFaults();
        CTamselDlg d;
        d.show();
        sleeps.sleeps.clear();
        messages.texts.clear();
        if (c.fault) {
            c.fault(*b);
            QTest::mouseClick(d.GetDlgItem(IDC_CHECK_CONNECT), Qt::LeftButton);
            // The failed attempt's own box and its pause; the query adds neither.
            EXPECT_EQ(messages.texts.size(), 1) << c.name;
            // Stops the test here if nothing was recorded, since front() and erase() below need an
            // element.
            ASSERT_FALSE(sleeps.sleeps.empty()) << c.name;
            EXPECT_EQ(sleeps.sleeps.front(), 500u) << c.name;
            // Drops the 500 of the failed attempt, so that both branches leave just the query's
            // six pauses, 6 x 250 = 1500, for the shared checks.
            sleeps.sleeps.erase(sleeps.sleeps.begin());
        } else {
            d.OnBnClickedButtonRefresh();
            EXPECT_TRUE(messages.texts.isEmpty()) << c.name;
        }
        EXPECT_TRUE(b->transmitted().empty()) << c.name;
        EXPECT_EQ(sleeps.sleeps, std::vector<unsigned>(6, 250)) << c.name;
        EXPECT_EQ(sleeps.total(), 1500u) << c.name;
        d.done(0);
    }
}

// The DHCP command always goes first, with an empty value when nothing is selected. Address fields
// left blank are skipped instead of being sent empty.
TEST_F(ProtocolDialogTest, SetToDeviceSendsDhcpThenTheFilledAddresses) {
    struct Case {
        const char* name;
        int dhcp;
        QString ip, mask, gateway;
        std::string sent;
        std::vector<unsigned> paced;
    };
    // Pauses follow the length of the line at 25 a character: "U2XK1NWP1=192,168,0,10" has 22,
    // hence 550, and "U2XK1NWP5=" has 10, hence 250. Dots become commas without changing the
    // length.
    const std::vector<Case> cases = {
        {"enabled only", 1, "", "", "", "U2XK1NWP5=1\r", {275}},
        {"disabled only", 0, "", "", "", "U2XK1NWP5=0\r", {275}},
        {"no selection", -1, "", "", "", "U2XK1NWP5=\r", {250}},
        {"dotted IP",
         1,
         "192.168.0.10",
         "",
         "",
         "U2XK1NWP5=1\rU2XK1NWP1=192,168,0,10\r",
         {275, 550}},
        {"gateway only", 0, "", "", "10.0.0.1", "U2XK1NWP5=0\rU2XK1NWP4=10,0,0,1\r", {275, 450}},
        {"all, in the order 5 1 3 4, commas as typed",
         -1,
         "10,1,2,3",
         "255.255.0.0",
         "10.1.2.254",
         "U2XK1NWP5=\rU2XK1NWP1=10,1,2,3\rU2XK1NWP3=255,255,0,0\rU2XK1NWP4=10,1,2,254\r",
         {250, 450, 525, 500}},
    };
    CTamselDlg& d = Connected();
    for (const Case& c : cases) {
        bridge->clearLog();
        sleeps.sleeps.clear();
        // Connecting filled these controls with the device's values and the previous case left its
        // own, so all four are set every time, blank ones included.
        d.m_comboDhcp->SetCurSel(c.dhcp);
        d.SetDlgItemText(IDC_EDIT_IP, c.ip);
        d.SetDlgItemText(IDC_EDIT_MASK, c.mask);
        d.SetDlgItemText(IDC_EDIT_GATEWAY, c.gateway);
        Click(IDC_BUTTON_SET_TO_DEVICE);
        EXPECT_EQ(Sent(*bridge), c.sent) << c.name;
        EXPECT_EQ(sleeps.sleeps, c.paced) << c.name;
        // The edits keep what was typed: the commas go only on the wire.
        EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IP), c.ip) << c.name;
    }
    EXPECT_TRUE(messages.texts.isEmpty());
}

// The addresses are checked before anything is sent, so one bad field holds back the DHCP command
// as well as the good addresses.
TEST_F(ProtocolDialogTest, SetToDeviceSendsNothingWhileAnAddressIsNotOne) {
    struct Case {
        int editId;
        QString text;
        QString message;
    };
    const QString hint =
        QStringLiteral(" is not an address. Type four numbers from 0 to 255 without leading "
                       "zeros, separated by dots, for example 192.168.0.10.");
    // Dots alone or commas alone are accepted, as the test above shows, but "10.0,0.1" mixes them
    // and is refused. Surrounding spaces are not trimmed.
    const std::vector<Case> cases = {
        {IDC_EDIT_IP, "hello", "Nothing was sent: the IP address \"hello\"" + hint},
        {IDC_EDIT_IP, "300.1.2.3", "Nothing was sent: the IP address \"300.1.2.3\"" + hint},
        {IDC_EDIT_MASK, "255.255.0", "Nothing was sent: the subnet mask \"255.255.0\"" + hint},
        {IDC_EDIT_GATEWAY, "10.0,0.1", "Nothing was sent: the gateway \"10.0,0.1\"" + hint},
        {IDC_EDIT_GATEWAY, " 10.0.0.1", "Nothing was sent: the gateway \" 10.0.0.1\"" + hint},
        // Some readers take 010 as octal 8: the device would not get what was meant.
        {IDC_EDIT_IP, "010.0.0.5", "Nothing was sent: the IP address \"010.0.0.5\"" + hint},
    };
    CTamselDlg& d = Connected();
    for (const Case& c : cases) {
        bridge->clearLog();
        sleeps.sleeps.clear();
        messages.texts.clear();
        // The other edits hold good addresses: one bad field stops them all.
        d.SetDlgItemText(IDC_EDIT_IP, "192.168.0.10");
        d.SetDlgItemText(IDC_EDIT_MASK, "255.255.255.0");
        d.SetDlgItemText(IDC_EDIT_GATEWAY, "192.168.0.1");
        // Comes after the three good values and replaces one of them, so exactly one field is bad.
        d.SetDlgItemText(c.editId, c.text);
        Click(IDC_BUTTON_SET_TO_DEVICE);
        EXPECT_EQ(Sent(*bridge), "") << c.text.toStdString();
        EXPECT_TRUE(sleeps.sleeps.empty()) << c.text.toStdString();
        EXPECT_EQ(messages.texts, QStringList{c.message});
        // The rejected text stays in the edit, where the user can correct it.
        EXPECT_EQ(d.GetDlgItemText(c.editId), c.text);
    }
}

TEST_F(ProtocolDialogTest, ClearInfoEmptiesOnlyTheDisplays) {
    CTamselDlg& d = Connected();
    for (int id : kDisplays) {
        // Gives every display some text, so that an empty one afterwards must be the button's
        // doing.
        d.SetDlgItemText(id, "shown");
    }
    d.SetDlgItemText(IDC_EDIT_IP, "1.2.3.4");
    d.SetDlgItemText(IDC_EDIT_MASK, "255.0.0.0");
    d.SetDlgItemText(IDC_EDIT_GATEWAY, "1.2.3.1");
    d.m_comboDhcp->SetCurSel(1);

    Click(IDC_BUTTON_CLEAR_INFO);
    for (int id : kDisplays) {
        EXPECT_EQ(d.GetDlgItemText(id), "") << id;
    }
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_IP), "1.2.3.4");
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_MASK), "255.0.0.0");
    EXPECT_EQ(d.GetDlgItemText(IDC_EDIT_GATEWAY), "1.2.3.1");
    EXPECT_EQ(d.m_comboDhcp->GetCurSel(), 1);
    // Clearing is local to the dialog: the device is neither told nor asked.
    EXPECT_TRUE(bridge->transmitted().empty());
    EXPECT_TRUE(sleeps.sleeps.empty());
}
