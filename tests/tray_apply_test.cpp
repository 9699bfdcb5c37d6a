// Many devices at once: the rows of a plan worked in parallel, each bridge
// opened before the first row and closed after the last, and inventory.
#include "ProvisioningFixture.h"
#include "tray/Apply.h"
#include "tray/ExitCodes.h"
#include "tray/Inventory.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using namespace traytest;
using namespace tray;

TEST_F(ProvisioningTest, InventoryLeavesTheCellsOfADoubtfulDeviceEmpty) {
    AddDevice("1001", 1);
    bench.addBridge({"1002"}); // nothing wired: no answer
    auto odd = AddDevice("1003", 2);
    sim::NetworkSettings settings = Device(*odd)->settings();
    settings.gateway = "none,\"x\"";
    Device(*odd)->setSettings(settings);

    QStringList notes;
    const std::vector<InventoryEntry> entries = takeInventory(0, kShortTimeoutMs, notes);
    ASSERT_EQ(entries.size(), 3u);
    QStringList rows;
    for (const InventoryEntry& entry : entries) {
        rows.append(inventoryRow(entry, notes));
    }
    EXPECT_EQ(rows, QStringList({"1001,10.0.0.20,255.0.0.0,10.0.0.1,on\n", "1002,,,,\n",
                                 "1003,192.168.0.11,255.255.255.0,,off\n"}));
    EXPECT_EQ(entries[1].outcome.exitCode, kExitNoAnswer);
    EXPECT_EQ(notes, QStringList{"1003: gateway \"none,\"x\"\" is not an address; its cell is "
                                 "left empty"});

    // As handed on whole: the header, the rows, each note once in row order,
    // and the worst status.
    const InventoryReport report = inventoryReport(entries, false, {});
    EXPECT_EQ(report.text, "serial,ip,mask,gateway,dhcp\n" + rows.join(""));
    EXPECT_EQ(report.notes, QStringList({entries[1].outcome.message, notes[0]}));
    EXPECT_EQ(report.status, kExitUnconfirmed);
    EXPECT_EQ(report.failure, "");
    const InventoryReport none = inventoryReport({}, true, {});
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.status, kExitNoBridge);
    EXPECT_EQ(none.failure, "inventory: no bridge is attached; plug the bridges in and check "
                            "'tamsel-cli list'");
}

TEST_F(ProvisioningTest, RowsOfOneSerialRunOneAfterAnotherInPlanOrder) {
    // A plan sent with --force may name a bridge twice: never open it twice
    // at once, and let the later row have the last word.
    auto bridge = AddDevice("1001");
    std::vector<BatchRow> rows(2);
    rows[0] = {2, "1001", {}};
    rows[0].changes.ip = "10.0.0.5";
    rows[1] = {3, "1001", {}};
    rows[1].changes.ip = "10.0.0.6";
    QStringList done;
    applyRows(rows, 0, 3000, [&](const BatchRow& row, const Outcome& outcome) {
        done.append(QString("%1 %2").arg(row.line).arg(resultName(outcome.result)));
    });
    EXPECT_EQ(done, QStringList({"2 ok", "3 ok"}));
    EXPECT_EQ(Device(*bridge)->settings().ipAddress, "10,0,0,6");
}

// A bridge unplugged during a row and plugged in again 300 ms later ends
// that row, but not its later ones: they run once every bridge of the tray
// is closed, on the bridge reopened, and only then.
TEST_F(ProvisioningTest, ABridgeReplugedMidTrayRunsItsLaterRowsAfterTheLastRow) {
    auto bridge = AddDevice("1001", 1);
    AddDevice("1002", 2);
    std::vector<BatchRow> rows(3);
    rows[0] = {2, "1001", {}};
    rows[0].changes.ip = "10.0.0.5";
    rows[1] = {3, "1002", {}};
    rows[1].changes.ip = "192.168.0.7";
    rows[2] = {4, "1001", {}};
    rows[2].changes.ip = "10.0.0.6";
    std::thread replug;
    std::atomic<bool> pulled{false};
    BridgeCalls calls;
    calls.write = [&](HID_UART_DEVICE device, const uint8_t* bytes, uint32_t count,
                      uint32_t* written) {
        const std::string line(reinterpret_cast<const char*>(bytes), count);
        if (line == "U2XK1NWP1=10,0,0,5\r" && !pulled.exchange(true)) {
            bench.unplug("1001");
            replug = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                bench.plug("1001");
            });
        }
        return HidUart_Write(device, bytes, count, written);
    };
    const ContractCalls contract(calls);
    QStringList done;
    applyRows(rows, 0, kShortTimeoutMs, [&](const BatchRow& row, const Outcome& outcome) {
        done.append(
            QString("%1 %2 %3").arg(row.line).arg(resultName(outcome.result), outcome.message));
    });
    if (replug.joinable()) {
        replug.join();
    }
    EXPECT_EQ(done, QStringList({"2 failed midway talking to 1001: the bridge was unplugged",
                                 "3 ok ", "4 ok "}));
    EXPECT_EQ(Device(*bridge)->settings().ipAddress, "10,0,0,6");
}

// Every bridge of the tray is open before the first write of any row, and
// closed only after the last row ended: an open or a close while a write is
// blocked would wait for the kernel's lock over all hidraw devices. A row's
// report line is on the disk before its worker writes to the next bridge.
TEST_F(ProvisioningTest, ApplyOpensEveryBridgeFirstAndClosesAfterTheLastRow) {
    AddDevice("1001", 1);
    AddDevice("1002", 2);
    std::mutex mutex;
    QStringList events;
    const auto log = [&](const QString& event) {
        const std::lock_guard lock(mutex);
        // One entry for a run of writes.
        if (event != "write" || events.isEmpty() || events.last() != event) {
            events.append(event);
        }
    };
    MovingTransport opens(transport);
    std::function<void()> logOpen = [&] {
        log("open");
        opens.beforeFirstOpen = logOpen;
    };
    opens.beforeFirstOpen = logOpen;
    bridge::SetHidTransport(&opens);
    BridgeCalls logged;
    logged.write = [&](HID_UART_DEVICE device, const uint8_t* bytes, uint32_t count,
                       uint32_t* written) {
        log("write");
        return HidUart_Write(device, bytes, count, written);
    };
    logged.close = [&](HID_UART_DEVICE device, uint32_t* dropped) {
        log("close");
        return HidUart_CloseCountingDropped(device, dropped);
    };
    const ContractCalls calls(logged);
    QTemporaryDir dir;
    ReportWriter report;
    report.setSync([&](int fd) {
        log("sync");
        return ::fdatasync(fd);
    });
    ASSERT_TRUE(report.open(dir.filePath("r.jsonl"), {{"plan", "p.csv"}}));
    std::vector<BatchRow> rows(3);
    rows[0] = {2, "1001", {}};
    rows[1] = {3, "1002", {}};
    rows[2] = {4, "1001", {}};
    applyRows(rows, 1, kShortTimeoutMs, [&](const BatchRow& row, const Outcome& outcome) {
        EXPECT_EQ(outcome.result, Result::Ok) << outcome.message.toStdString();
        log("row " + row.serial);
        EXPECT_TRUE(report.write(reportObject(row, outcome)));
    });
    EXPECT_EQ(events,
              QStringList({"sync", "open", "open", "write", "row 1001", "sync", "write", "row 1001",
                           "sync", "write", "row 1002", "sync", "close", "close"}));
    bridge::SetHidTransport(&transport);
}

// A chip that NAKs every write while it says its FIFO has room keeps the
// report its bridge's count vouched for in the kernel for the USB timeout,
// holding the lock that every hidraw device shares. Nothing of the tray
// opens while rows write, so no other bridge's row waits behind that
// report: they all end ok.
TEST_F(ProvisioningTest, ABridgeThatNaksEveryWriteHoldsUpNoOtherRow) {
    AddDevice("1001", 1)->faults().outputNaked = true;
    for (int n = 2; n <= 4; ++n) {
        AddDevice(std::to_string(1000 + n), n);
    }
    std::vector<BatchRow> rows(6);
    rows[0] = {2, "1001", {}};
    rows[1] = {3, "1002", {}};
    rows[2] = {4, "1002", {}};
    rows[3] = {5, "1002", {}};
    rows[4] = {6, "1003", {}};
    rows[5] = {7, "1004", {}};
    QStringList ended;
    applyRows(rows, 2, kShortTimeoutMs, [&](const BatchRow& row, const Outcome& outcome) {
        ended.append(
            QString("%1 line %2 %3").arg(row.serial).arg(row.line).arg(resultName(outcome.result)));
    });
    ended.sort();
    EXPECT_EQ(ended, QStringList({"1001 line 2 failed midway", "1002 line 3 ok", "1002 line 4 ok",
                                  "1002 line 5 ok", "1003 line 6 ok", "1004 line 7 ok"}));
}

// The tray's goal: one bridge NAKs every write, another is unplugged 50 ms
// into that NAK and plugged in again 300 ms later. The unplug and the plug,
// and udev's opens of the node they bring, take the lock that every hidraw
// device shares, behind the NAKed report, and every other bridge's requests
// wait behind them: the healthy rows read on past the kernel's 5 s and read
// their devices back, so they end ok and true to their devices.
TEST_F(ProvisioningTest, ANakingBridgeAndAReplugMidTrayFailNoHealthyRow) {
    // Settings of one network family, so that each row's address fits.
    const auto first = AddDevice("1001", 2);
    const auto naking = AddDevice("1002", 4);
    AddDevice("1003", 6);
    const auto healthy = AddDevice("1004", 8);
    naking->faults().outputNaked = true;
    std::vector<BatchRow> rows(4);
    for (int n = 0; n < 4; ++n) {
        rows[n].line = n + 2;
        rows[n].serial = QString::number(1001 + n);
        rows[n].changes.ip = QString("192.168.0.%1").arg(201 + n);
    }
    std::atomic<bool> replugStarted = false;
    std::thread replug;
    BridgeCalls calls;
    calls.write = [&](HID_UART_DEVICE device, const uint8_t* bytes, uint32_t count,
                      uint32_t* written) {
        char serial[HID_UART_DEVICE_STRLEN] = {};
        HidUart_GetOpenedString(device, serial, HID_UART_GET_SERIAL_STR);
        if (std::string(serial) == "1002" && !replugStarted.exchange(true)) {
            replug = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // Each takes hidraw's lock for writing, as the kernel's
                // disconnect and connect do, and as udev's or any other
                // program's open of the node does.
                const auto plugEvent = [&](bool plugged) {
                    plugged ? bench.plug("1003") : bench.unplug("1003");
                    const sim::ExclusiveHidrawHold otherProgramOpens(*naking->hidrawLock());
                };
                plugEvent(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                plugEvent(true);
            });
        }
        return HidUart_Write(device, bytes, count, written);
    };
    const ContractCalls contract(calls);
    std::map<QString, Outcome> ended;
    applyRows(rows, 4, kShortTimeoutMs,
              [&](const BatchRow& row, const Outcome& outcome) { ended[row.serial] = outcome; });
    if (replug.joinable()) {
        replug.join();
    }
    EXPECT_TRUE(replugStarted);
    for (const char* serial : {"1001", "1004"}) {
        EXPECT_EQ(ended[serial].result, Result::Ok)
            << serial << ": " << ended[serial].message.toStdString();
    }
    EXPECT_NE(ended["1002"].result, Result::Ok);
    EXPECT_EQ(Device(*first)->settings().ipAddress, "192,168,0,201");
    EXPECT_EQ(Device(*healthy)->settings().ipAddress, "192,168,0,204");
}

// With the closes after the last row, a close that finds the transmit
// buffer undrained tells its bridge's last row again: ok becomes failed
// midway, and only that row.
TEST_F(ProvisioningTest, AnUndrainedCloseAfterApplyTellsTheBridgesLastRowAgain) {
    AddDevice("1001", 1);
    AddDevice("1002", 2);
    BridgeCalls undrained;
    undrained.close = [](HID_UART_DEVICE device, uint32_t* dropped) {
        const auto serial = core::openedString(device, HID_UART_GET_SERIAL_STR);
        HidUart_CloseCountingDropped(device, dropped);
        const bool stuck = serial && *serial == QLatin1String("1002");
        *dropped = stuck ? 11 : 0;
        return static_cast<HID_UART_STATUS>(stuck ? HID_UART_WRITE_TIMED_OUT : HID_UART_SUCCESS);
    };
    const ContractCalls calls(undrained);
    std::vector<BatchRow> rows(3);
    rows[0] = {2, "1002", {}};
    rows[1] = {3, "1001", {}};
    rows[2] = {4, "1002", {}};
    QStringList ended, closed;
    applyRows(
        rows, 0, kShortTimeoutMs,
        [&](const BatchRow& row, const Outcome& outcome) {
            ended.append(QString("%1 line %2 %3")
                             .arg(row.serial)
                             .arg(row.line)
                             .arg(resultName(outcome.result)));
        },
        false,
        [&](const BatchRow& row, const Outcome& was, const Outcome& now) {
            EXPECT_EQ(was.result, Result::Ok);
            EXPECT_EQ(now.exitCode, kExitIoFailed);
            EXPECT_EQ(now.unconfirmed, QStringList{"U2XK1NWP5?"});
            EXPECT_EQ(now.message,
                      "closing 1002: the bridge's transmit buffer did not drain and 11 bytes were "
                      "dropped, so the last bytes sent (\"U2XK1NWP5?\") may not have reached the "
                      "device; check the device's cable and power, then read it with "
                      "'tamsel-cli get 1002'");
            closed.append(
                QString("%1 line %2 %3").arg(row.serial).arg(row.line).arg(resultName(now.result)));
        });
    ended.sort();
    EXPECT_EQ(ended, QStringList({"1001 line 3 ok", "1002 line 2 ok", "1002 line 4 ok"}));
    EXPECT_EQ(closed, QStringList{"1002 line 4 failed midway"});
}

} // namespace
