// The All Bridges window's own words: every message it shows says what to
// do with the window (Refresh, Resume, the Apply's confirm, Export
// Inventory), never with a command; and a bridge whose read failed is
// never passed over unsaid.
#include "AllBridgesFixture.h"
#include "ProvisioningFixture.h"
#include "gui/allbridges/WindowRemedies.h"
#include "tray/ExitCodes.h"

namespace {

using namespace all_bridges_testing;

// A column's cells in the rows of a serial number, in the table's order.
QStringList CellsOf(QAbstractItemModel* shown, const QString& serial, int column = kMessage) {
    QStringList cells;
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, kSerial).data().toString() == serial) {
            cells.append(shown->index(row, column).data().toString());
        }
    }
    return cells;
}

QStringList Listed(QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items.append(list->item(i)->text());
    }
    return items;
}

// One tray that makes every message a read, an apply or an import can end
// with, told the window's way.
TEST_F(AllBridgesTest, EveryMessageTheWindowShowsSaysWhatToDoInTheWindow) {
    auto changedUnderfoot = Add("1001", 1);
    Add("1002", 3)->faults().accessDenied = true;
    Device(Add("1003", 5))->faults().silent = true;
    auto naking = Add("1004", 7);
    Add("1005", 9);
    Add("1005", 11);
    auto spoiled = Add("1006", 13);
    spoiled->attachPeer(std::make_shared<traytest::SpoilingPeer>(
        Device(spoiled), traytest::Spoiling("U2XK1NWP1=10,0,0,106", 2, 0, traytest::CutValue)));
    Add("1007", 15);
    Open();
    auto* listed = Find<QListWidget>("problemList");
    const QStringList readNotes = Listed(listed);
    for (const auto& [serial, ip] :
         std::vector<std::pair<QString, QString>>{{"1001", "10.0.0.101"},
                                                  {"1004", "10.0.0.104"},
                                                  {"1005", "10.0.0.105"},
                                                  {"1006", "10.0.0.106"},
                                                  {"1007", "10.0.0.107"}}) {
        Type(serial, kPlanIp, ip);
    }
    // Read as one subnet, 1001 is moved to another before the Apply: the
    // engine's own check refuses it.
    Device(changedUnderfoot)->setSettings(sim::Bench::defaultNetworkSettings(2));
    naking->faults().outputNaked = true;
    // 1007's bridge drops the last bytes it held when it is closed.
    tray::BridgeCalls undrained;
    undrained.close = [](HID_UART_DEVICE device, uint32_t* dropped) {
        const auto serial = core::openedString(device, HID_UART_GET_SERIAL_STR);
        HidUart_CloseCountingDropped(device, dropped);
        const bool stuck = serial && *serial == QLatin1String("1007");
        *dropped = stuck ? 11 : 0;
        return static_cast<HID_UART_STATUS>(stuck ? HID_UART_WRITE_TIMED_OUT : HID_UART_SUCCESS);
    };
    {
        const traytest::ContractCalls calls(undrained);
        Click("applyButton");
        ASSERT_TRUE(Idle());
    }
    const QString applied = Status();
    const QStringList applyNotes = Listed(listed);
    fileAnswer = Write("empty.csv", "");
    Click("importButton");
    const QString imported = listed->count() > 0 ? listed->item(0)->text() : QString();

    QAbstractItemModel* shown = Table()->model();
    const QStringList shared = CellsOf(shown, "1005");
    const QStringList sharedNodes = CellsOf(shown, "1005", kNode);
    ASSERT_EQ(shared.size(), 2);
    const QString sharedWhy = QString(" 1005: 2 attached bridges have this serial number, %1 and "
                                      "%2, and which one is meant cannot be told; nothing was "
                                      "sent: unplug all but one of them, or give each bridge a "
                                      "serial number of its own, then Refresh and Apply again")
                                  .arg(sharedNodes.value(0), sharedNodes.value(1));
    struct Case {
        const char* name;
        QString shown;
        // The whole text, where it is pinned; else only its words are held
        // to the window's.
        QString whole;
    };
    const std::vector<Case> cases = {
        {"the engine's check of a device changed since its read", CellsOf(shown, "1001").value(0),
         "checking 1001 against the settings it holds: gateway 192.168.0.1 (the device's own) is "
         "outside the subnet 10.0.0.0/24 of the IP address and mask; no setting was sent: name "
         "the other settings too, or Refresh, then confirm the Apply to send them as they are"},
        {"a bridge the user may not open", CellsOf(shown, "1002").value(0),
         "connecting to 1002: no permission to open the bridge; install the udev rule "
         "70-tamsel-bridges.rules, then unplug the bridge, plug it in again and Refresh"},
        {"a device that does not answer", CellsOf(shown, "1003").value(0), {}},
        {"a bridge that NAKs every write", CellsOf(shown, "1004").value(0), {}},
        {"the read of a second bridge with a serial number", shared.value(1),
         "reading" + sharedWhy},
        {"the apply to the first of them", shared.value(0), "setting" + sharedWhy},
        {"a read-back that stays unreadable", CellsOf(shown, "1006").value(0),
         "reading back from 1006: the answer for ip (\"10,0,\") was unreadable when asked twice, "
         "so whether the device took it is not known; read it with Refresh, then Resume"},
        {"a close that found the transmit buffer undrained", CellsOf(shown, "1007").value(0),
         "closing 1007: the bridge's transmit buffer did not drain and 11 bytes were dropped, so "
         "the last bytes sent (\"U2XK1NWP5?\") may not have reached the device; check the "
         "device's cable and power, then read it with Refresh"},
        {"the Apply's status line", applied,
         "0 ok, 5 failed; 3 bridges could not be read, so nothing was sent to them (their rows "
         "say why); Refresh reads them again"},
        {"the notes of the read", readNotes.join("\n"), {}},
        {"the notes of the apply", applyNotes.join("\n") + " ", {}},
        {"an empty plan imported", imported,
         fileAnswer + " is empty: a plan begins with a header naming its columns, such as "
                      "serial,ip,mask,gateway,dhcp (Export Inventory writes one); nothing was "
                      "sent"},
        // A bridge gone between the listing and its open.
        {"a bridge not found",
         tray::openFailure("1009", HID_UART_DEVICE_NOT_FOUND, windowRemedies(WindowStep::Reading))
             .message,
         "connecting to 1009: no bridge with that serial number is attached; check the cable, "
         "then Refresh"},
        {"an open that failed otherwise",
         tray::openFailure("1009", HID_UART_DEVICE_IO_FAILED, windowRemedies(WindowStep::Applying))
             .message,
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.shown.isEmpty()) << c.name;
        EXPECT_FALSE(c.shown.contains("tamsel-cli")) << c.name << ": " << c.shown.toStdString();
        EXPECT_FALSE(c.shown.contains("--")) << c.name << ": " << c.shown.toStdString();
        if (!c.whole.isEmpty()) {
            EXPECT_EQ(c.shown, c.whole) << c.name;
        }
    }
    EXPECT_EQ(Text("1004", kState), "failed midway");
    EXPECT_EQ(Text("1003", kState), "no answer");
}

// A bridge that could not be read shows why from the start; its planned
// cells say why they take nothing; an Apply tells it was not sent, and
// Refresh reads it again.
TEST_F(AllBridgesTest, ABridgeWhoseReadFailedIsNeverPassedOverUnsaid) {
    auto good = Add("1001", 1);
    auto hung = Add("1002", 3);
    Device(hung)->faults().silent = true;
    Open();
    EXPECT_EQ(Text("1002", kState), "no answer");
    EXPECT_TRUE(Text("1002", kMessage).startsWith("reading from 1002: no answer for"))
        << Text("1002", kMessage).toStdString();
    EXPECT_EQ(Status(), "Read 2 bridges: 1 ready, 1 failed (each row's message says why)");
    const QString blocked = "1002 could not be read (no answer), so nothing can be planned for it "
                            "or sent to it; Refresh reads it again";
    for (const int column : {kPlanIp, kPlanMask, kPlanGateway, kPlanDhcp}) {
        EXPECT_FALSE(window->model().flags(Cell("1002", column)) & Qt::ItemIsEditable) << column;
        EXPECT_EQ(Text("1002", column, Qt::ToolTipRole), blocked) << column;
    }
    // The keyboard on such a cell tells it too.
    Table()->setCurrentIndex(Cell("1002", kPlanIp));
    EXPECT_EQ(Status(), blocked);
    // The fill helpers pass it over.
    Table()->selectAll();
    Find<QLineEdit>("fillStartEdit")->setText("10.0.0.201");
    Click("numberButton");
    EXPECT_EQ(Status(), "Number IPs: 1 rows numbered from 10.0.0.201");
    EXPECT_EQ(Text("1002", kPlanIp), "");

    Click("applyButton");
    EXPECT_EQ(Status(), "Apply: sending 1 rows; 1 bridge could not be read, so nothing was sent to "
                        "it (its row says why); Refresh reads it again");
    EXPECT_EQ(Find<QProgressBar>("progressBar")->text(), "0/1, 1 not read and not sent");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("1001", kState), "ok");
    EXPECT_EQ(Device(good)->settings().ipAddress, "10,0,0,201");
    EXPECT_EQ(Status(), "1 ok, 0 failed; 1 bridge could not be read, so nothing was sent to it "
                        "(its row says why); Refresh reads it again");
    EXPECT_EQ(Find<QProgressBar>("progressBar")->text(), "1/1, 1 not read and not sent");
    EXPECT_EQ(Text("1002", kState), "no answer");
    // With nothing else to send, the Apply says why nothing went.
    Click("applyButton");
    EXPECT_EQ(Status(), "Apply: no attached row that was read plans a change; 1 bridge could not "
                        "be read, so nothing was sent to it (its row says why); Refresh reads it "
                        "again");

    // A plan imported for it is marked, and not sent either.
    fileAnswer = Write("plan.csv", "serial,ip\n1002,10.0.0.202\n");
    Click("importButton");
    EXPECT_EQ(Text("1002", kPlanIp), "10.0.0.202");
    EXPECT_EQ(Text("1002", kPlanIp, Qt::ToolTipRole), blocked);
    EXPECT_TRUE(Cell("1002", kPlanIp).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(Cell("1002", kPlanMask).data(Qt::BackgroundRole).isValid());
    Click("applyButton");
    EXPECT_TRUE(Status().startsWith("Apply: no attached row that was read plans a change; 1 "
                                    "bridge"))
        << Status().toStdString();

    Device(hung)->faults().silent = false;
    Click("refreshButton");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Text("1002", kState), "ready");
    EXPECT_TRUE(window->model().flags(Cell("1002", kPlanIp)) & Qt::ItemIsEditable);
    EXPECT_EQ(Text("1002", kPlanIp, Qt::ToolTipRole), "");
}

// A bridge unplugged after its plan was typed keeps its row and its plan;
// the Apply sends the others and says which it could not send, and why.
TEST_F(AllBridgesTest, AnUnpluggedBridgeWithAPlanIsNeverPassedOverUnsaid) {
    auto kept = Add("1001", 1);
    Add("1002", 2);
    Open();
    Type("1001", kPlanIp, "10.0.0.201");
    Type("1002", kPlanIp, "192.168.0.202");
    ASSERT_TRUE(wiring.bench().unplug("1002"));
    ASSERT_TRUE(
        WaitFor([&] { return Cell("1002", kSerial).data(Qt::ForegroundRole).isValid(); }, kRunMs));

    Click("applyButton");
    EXPECT_EQ(Status(), "Apply: sending 1 rows; 1 bridge with a planned change is unplugged, so "
                        "nothing was sent to it; plug it in again, then Apply");
    EXPECT_EQ(Find<QProgressBar>("progressBar")->text(), "0/1, 1 unplugged and not sent");
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Device(kept)->settings().ipAddress, "10,0,0,201");
    EXPECT_EQ(Status(), "1 ok, 0 failed; 1 bridge with a planned change is unplugged, so nothing "
                        "was sent to it; plug it in again, then Apply");
    EXPECT_EQ(Text("1002", kPlanIp), "192.168.0.202");
    Click("applyButton");
    EXPECT_EQ(Status(), "Apply: no attached row that was read plans a change; 1 bridge with a "
                        "planned change is unplugged, so nothing was sent to it; plug it in "
                        "again, then Apply");
}

} // namespace
