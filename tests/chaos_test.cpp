// A tray of 64 emulated devices set up while faults strike at random: a
// bridge unplugged in the middle of the commands, a bridge that stops
// taking bytes, a device that hangs, an answer cut short. Afterwards every
// device is read directly and compared with the report: a row may fail,
// but it must never say what the device does not hold.
//
// ONDARO_CHAOS_SEEDS=N runs seeds 1 to N (scripts/bench runs 20) and
// prints the rows checked and the rows wrong.
#include "QtPrinters.h"
#include "bridge/HidTransport.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/XkvDevice.h"
#include "tray/Apply.h"
#include "tray/ExitCodes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr int kBridges = 64;
// Long enough for a device that answers; short enough for the test.
constexpr int kAnswerTimeoutMs = 1000;
// The mended tray's run must not fail on a slow machine: its devices all
// answer, so the wait ends with their answers.
constexpr int kMendedAnswerTimeoutMs = 3000;
// Faults strike within the time a row takes without them: the open, the
// first read, the set commands and the read-back.
constexpr int kFaultWindowMs = 6000;
#ifdef ONDARO_SANITIZED
constexpr int kDefaultSeeds = 1;
#else
constexpr int kDefaultSeeds = 2;
#endif

enum class Fault { None, Unplug, StallWrites, Hang, CutAnswer };

struct Strike {
    std::chrono::milliseconds at;
    int bridge;
    Fault fault;
};

// The device's form of a setting: addresses with commas, DHCP 0 or 1.
std::string deviceForm(const QString& shown) {
    return QString(shown).replace('.', ',').toStdString();
}

std::string deviceDhcp(bool enabled) {
    return enabled ? "1" : "0";
}

class ChaosTest : public ::testing::Test {
protected:
    ChaosTest() { bridge::SetHidTransport(&transport); }
    ~ChaosTest() override { bridge::SetHidTransport(nullptr); }

    // Bridges 1001 upwards, each with settings that differ from the plan in
    // every field.
    void SetUpTray() {
        for (int i = 0; i < kBridges; ++i) {
            const std::string host = std::to_string(i + 1);
            sim::NetworkSettings initial{"10,9,0," + host,
                                         "00:1a:2b:3c:4d:" + std::to_string(10 + i), "255,0,0,0",
                                         "10,9,0,254", i % 2 ? "1" : "0"};
            bench.addXkvBridge({std::to_string(1001 + i)}, initial);
            initials.push_back(initial);
        }
    }

    static std::vector<tray::BatchRow> Plan() {
        std::vector<tray::BatchRow> rows;
        for (int i = 0; i < kBridges; ++i) {
            tray::BatchRow row;
            row.line = i + 2;
            row.serial = QString::number(1001 + i);
            row.changes.ip = QString("10.1.0.%1").arg(i + 1);
            row.changes.mask = "255.255.0.0";
            row.changes.gateway = "10.1.0.254";
            row.changes.dhcpEnabled = i % 2 == 0;
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<Strike> StrikesFor(unsigned seed) const {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> kind(0, 7);
        std::uniform_int_distribution<int> when(0, kFaultWindowMs);
        std::vector<Strike> strikes;
        for (int i = 0; i < kBridges; ++i) {
            // Half of the bridges meet a fault, the four kinds alike.
            const int k = kind(random);
            const int at = when(random);
            if (k < 4) {
                strikes.push_back({std::chrono::milliseconds(at), i, static_cast<Fault>(k + 1)});
            }
        }
        std::sort(strikes.begin(), strikes.end(),
                  [](const Strike& a, const Strike& b) { return a.at < b.at; });
        return strikes;
    }

    void Land(const Strike& strike) {
        const std::shared_ptr<sim::EmulatedBridge> bridge = bench.at(strike.bridge);
        switch (strike.fault) {
        case Fault::Unplug:
            bridge->setPlugged(false);
            break;
        case Fault::StallWrites:
            bridge->faults().writeTimesOut = true;
            break;
        case Fault::Hang:
            sim::Bench::xkvDevice(*bridge)->faults().silent = true;
            break;
        case Fault::CutAnswer:
            sim::Bench::xkvDevice(*bridge)->faults().cutNextAnswer = true;
            break;
        case Fault::None:
            break;
        }
    }

    // Applies the plan while the strikes land; the report's line per serial.
    std::map<QString, QJsonObject> ApplyUnderFire(const std::vector<tray::BatchRow>& rows,
                                                  const std::vector<Strike>& strikes,
                                                  int timeoutMs = kAnswerTimeoutMs) {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::thread striker([&] {
            const auto start = std::chrono::steady_clock::now();
            std::unique_lock lock(mutex);
            for (const Strike& strike : strikes) {
                if (ended.wait_until(lock, start + strike.at, [&] { return done; })) {
                    return;
                }
                Land(strike);
            }
        });
        std::map<QString, QJsonObject> report;
        tray::applyRows(rows, 0, timeoutMs,
                        [&](const tray::BatchRow& row, const tray::Outcome& outcome) {
                            report[row.serial] = tray::reportObject(row, outcome);
                        });
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
        striker.join();
        return report;
    }

    // What is wrong with a row's line against what its device holds; empty
    // when the line is true.
    QStringList Disagreements(int i, const tray::BatchRow& row, const QJsonObject& line) const {
        QStringList wrong;
        const sim::NetworkSettings& held =
            sim::Bench::xkvDevice(*bench.at(static_cast<std::size_t>(i)))->settings();
        const sim::NetworkSettings& initial = initials[static_cast<std::size_t>(i)];
        const sim::NetworkSettings planned{
            deviceForm(row.changes.ip), initial.macAddress, deviceForm(row.changes.mask),
            deviceForm(row.changes.gateway), deviceDhcp(*row.changes.dhcpEnabled)};
        const QString result = line.value("result").toString();
        if (result == "ok" && held != planned) {
            wrong << "ok, but the device does not hold the plan";
        }
        if ((result == "not found" || result == "refused") && held != initial) {
            wrong << result + ", but the device was changed";
        }
        const QStringList sent = line.value("sent").toVariant().toStringList();
        // A setting that was not sent keeps its value; one that was may or
        // may not have reached the device before the fault.
        const std::array<std::tuple<const char*, std::string sim::NetworkSettings::*, int>, 4>
            settings = {std::tuple{"ip", &sim::NetworkSettings::ipAddress, 1},
                        std::tuple{"mask", &sim::NetworkSettings::subnetMask, 3},
                        std::tuple{"gateway", &sim::NetworkSettings::gateway, 4},
                        std::tuple{"dhcp", &sim::NetworkSettings::dhcp, 5}};
        const QJsonObject after = line.value("after").toObject();
        for (const auto& [key, field, number] : settings) {
            const bool wasSent = std::any_of(sent.begin(), sent.end(), [&](const QString& c) {
                return c.startsWith(QString("U2XK1NWP%1=").arg(number));
            });
            const std::string& value = held.*field;
            if (!wasSent && value != initial.*field) {
                wrong << QString("%1 changed, but the report says it was not sent").arg(key);
            }
            if (wasSent && value != initial.*field && value != planned.*field) {
                wrong << QString("%1 holds neither the old nor the planned value").arg(key);
            }
            // What the report says it read back is what the device holds.
            const QJsonValue readBack = after.value(key);
            if (!readBack.isNull()) {
                const std::string shown =
                    QString::fromStdString(value).replace(',', '.').toStdString();
                const std::string dhcpShown = value == "1" ? "on" : "off";
                if (readBack.toString().toStdString() !=
                    (std::string(key) == "dhcp" ? dhcpShown : shown)) {
                    wrong << QString("%1 read back as %2, but the device holds %3")
                                 .arg(key, readBack.toString(), QString::fromStdString(value));
                }
            }
        }
        return wrong;
    }

    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    std::vector<sim::NetworkSettings> initials;
};

TEST_F(ChaosTest, TheReportTellsWhatEachDeviceHoldsAndResumeFinishesTheTray) {
    const char* configured = std::getenv("ONDARO_CHAOS_SEEDS");
    const int seeds = configured ? std::max(1, std::atoi(configured)) : kDefaultSeeds;
    const std::vector<tray::BatchRow> rows = Plan();
    int checked = 0, wrongRows = 0;
    std::map<QString, int> results;
    for (int seed = 1; seed <= seeds; ++seed) {
        while (bench.size() > 0) {
            bench.removeAt(0);
        }
        initials.clear();
        SetUpTray();
        const std::map<QString, QJsonObject> report =
            ApplyUnderFire(rows, StrikesFor(static_cast<unsigned>(seed)));
        ASSERT_EQ(report.size(), rows.size());
        for (int i = 0; i < kBridges; ++i) {
            const tray::BatchRow& row = rows[static_cast<std::size_t>(i)];
            const QJsonObject& line = report.at(row.serial);
            ++checked;
            ++results[line.value("result").toString()];
            const QStringList wrong = Disagreements(i, row, line);
            if (!wrong.isEmpty()) {
                ++wrongRows;
                ADD_FAILURE() << "seed " << seed << ", " << row.serial.toStdString() << ": "
                              << wrong.join("; ").toStdString();
            }
        }

        if (seed != 1) {
            continue;
        }
        // The tray mended: every fault cleared and every bridge plugged in.
        // A second run with the report skips the rows done.
        for (std::size_t i = 0; i < bench.size(); ++i) {
            bench.at(i)->clearFaults();
            bench.at(i)->setPlugged(true);
            sim::Bench::xkvDevice(*bench.at(i))->faults().silent = false;
        }
        QByteArray former;
        for (const auto& [serial, line] : report) {
            former += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        }
        const std::vector<std::optional<QJsonObject>> done =
            tray::rowsDone(tray::readFormerReport(former), rows);
        std::vector<tray::BatchRow> rest;
        std::size_t okBefore = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!done[i]) {
                rest.push_back(rows[i]);
            }
            okBefore += report.at(rows[i].serial).value("result") == "ok" ? 1 : 0;
        }
        EXPECT_EQ(rest.size(), rows.size() - okBefore);
        const std::map<QString, QJsonObject> second =
            ApplyUnderFire(rest, {}, kMendedAnswerTimeoutMs);
        for (const auto& [serial, line] : second) {
            EXPECT_EQ(line.value("result"), "ok") << serial.toStdString();
        }
        for (int i = 0; i < kBridges; ++i) {
            const tray::BatchRow& row = rows[static_cast<std::size_t>(i)];
            EXPECT_EQ(
                sim::Bench::xkvDevice(*bench.at(static_cast<std::size_t>(i)))->settings().ipAddress,
                deviceForm(row.changes.ip))
                << row.serial.toStdString();
        }
    }
    std::cout << "chaos_seeds " << seeds << "\nchaos_rows_checked " << checked
              << "\nchaos_rows_wrong " << wrongRows << "\n";
    for (const auto& [result, count] : results) {
        std::cout << "chaos_result \"" << result.toStdString() << "\" " << count << "\n";
    }
    EXPECT_EQ(wrongRows, 0);
    // The faults struck: not every row can have come through.
    EXPECT_LT(results["ok"], checked);
}

} // namespace
