// A run of apply as the engine tells it, without the command line: its
// notes, its rows and its summary come back as values, in the order they
// happen, and a run that stops sends nothing.
#include "QtPrinters.h"
#include "bridge/HidTransport.h"
#include "sim/Bench.h"
#include "sim/EmulatorTransport.h"
#include "sim/XkvDevice.h"
#include "tray/ApplyRun.h"
#include "tray/ExitCodes.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace tray;

class ApplyRunTest : public ::testing::Test {
protected:
    ApplyRunTest() { bridge::SetHidTransport(&transport); }
    ~ApplyRunTest() override { bridge::SetHidTransport(nullptr); }

    QString Write(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    ApplyRequest Request(const QString& plan) {
        ApplyRequest request;
        request.planFile = plan;
        request.timeoutMs = 300;
        return request;
    }
    // Every event as a line, so that their order shows.
    ApplyEvents Recorder() {
        ApplyEvents events;
        events.note = [this](const QString& note) { told.append("note " + note); };
        events.doneBefore = [this](const QJsonObject& line) {
            told.append("before " + line.value("serial").toString());
        };
        events.rowEnded = [this](const RowEnded& ended) {
            told.append(QString("[%1/%2] %3 %4")
                            .arg(ended.done)
                            .arg(ended.total)
                            .arg(ended.row.serial, resultName(ended.outcome.result)));
        };
        return events;
    }

    sim::Bench bench;
    sim::EmulatorTransport transport{bench};
    QTemporaryDir dir;
    QStringList told;
};

TEST_F(ApplyRunTest, ARunTellsItsRowsAndAResumedRunTheRowsDoneBefore) {
    auto first = bench.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(1));
    bench.addXkvBridge({"1002"}, sim::Bench::defaultNetworkSettings(2));
    ApplyRequest request =
        Request(Write("plan.csv", "serial,ip\n1001,10.0.0.5\n1002,192.168.0.12\n"));
    request.reportFile = dir.filePath("r1.jsonl");
    request.jobs = 1;
    const ApplySummary summary = applyPlan(request, Recorder());
    EXPECT_TRUE(summary.ran);
    EXPECT_EQ(summary.status, kExitOk);
    EXPECT_EQ(summary.ok, 2u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.failure, "");
    EXPECT_EQ(told, QStringList({"[1/2] 1001 ok", "[2/2] 1002 ok"}));
    EXPECT_EQ(sim::Bench::xkvDevice(*first)->settings().ipAddress, "10,0,0,5");

    told.clear();
    ApplyRequest resumed =
        Request(Write("plan2.csv", "serial,ip\n1001,10.0.0.5\n1002,192.168.0.12\n1003,\n"));
    resumed.resumeFile = request.reportFile;
    resumed.reportFile = dir.filePath("r2.jsonl");
    const ApplySummary again = applyPlan(resumed, Recorder());
    EXPECT_TRUE(again.ran);
    EXPECT_EQ(again.status, kExitNoBridge);
    EXPECT_EQ(again.ok, 0u);
    EXPECT_EQ(again.failed, 1u);
    EXPECT_EQ(again.okBefore, 2u);
    EXPECT_EQ(told, QStringList({"before 1001", "before 1002", "[1/1] 1003 not found"}));
    QFile report(resumed.reportFile);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    // The run's first line, the two rows done before, and the new row.
    EXPECT_EQ(report.readAll().count('\n'), 4);
}

TEST_F(ApplyRunTest, ARunThatStopsSaysWhyAndSendsNothing) {
    auto bridge = bench.addXkvBridge({"1001"}, sim::Bench::defaultNetworkSettings(1));
    const QString good = Write("good.csv", "serial,ip\n1001,10.0.0.5\n");
    const QString clash = Write("clash.csv", "serial,ip\n1001,10.0.0.5\n1001,10.0.0.5\n");
    const QString unreadable = Write("broken.jsonl", "{\n");
    const QString mixed =
        Write("mixed.csv", "serial,ip,mask\n1001,192.168.1.0,255.255.255.0\n1002,x,\n");
    struct Case {
        const char* name;
        QString plan;
        QString resume;
        QString report;
        int status;
        QStringList told;
        QString failure;
    };
    const std::vector<Case> cases = {
        {"no such plan",
         dir.filePath("none.csv"),
         {},
         {},
         kExitNoInput,
         {},
         "reading " + dir.filePath("none.csv") +
             ": No such file or directory; check the file name; nothing was sent"},
        {"a plan that is a folder",
         dir.path(),
         {},
         {},
         kExitNoInput,
         {},
         "reading " + dir.path() + ": it is a folder; check the file name; nothing was sent"},
        {"a serial twice, unforced",
         clash,
         {},
         {},
         kExitBadValue,
         {"note " + clash + " line 3: serial \"1001\" is on line 2 too",
          "note " + clash + " line 3: ip \"10.0.0.5\" is on line 2 too"},
         clash + ": nothing was sent; mend the rows named above, or give --force to send them "
                 "as they are"},
        {"a conflict, then an error: told in line order",
         mixed,
         {},
         {},
         kExitBadValue,
         {"note " + mixed +
              " line 2: ip \"192.168.1.0\" is the network address of the subnet 192.168.1.0/24, "
              "which no device may have",
          "note " + mixed +
              " line 3: ip \"x\" is not an address (four numbers from 0 to 255 without leading "
              "zeros, separated by dots)"},
         mixed + ": nothing was sent; mend the rows named above"},
        {"no such former report",
         good,
         dir.filePath("none.jsonl"),
         {},
         kExitNoInput,
         {},
         "reading the report " + dir.filePath("none.jsonl") +
             ": No such file or directory; check the file name; nothing was sent"},
        {"a report that cannot be made",
         good,
         unreadable,
         dir.filePath("no/r.jsonl"),
         kExitIoFailed,
         {"note " + unreadable + ": 1 lines are not JSON objects; their rows run again"},
         "writing the report " + dir.filePath("no/r.jsonl") +
             ": No such file or directory; choose a file you may write; nothing was sent"},
    };
    for (const Case& c : cases) {
        told.clear();
        ApplyRequest request = Request(c.plan);
        request.resumeFile = c.resume;
        request.reportFile = c.report;
        const ApplySummary summary = applyPlan(request, Recorder());
        EXPECT_FALSE(summary.ran) << c.name;
        EXPECT_EQ(summary.status, c.status) << c.name;
        EXPECT_EQ(told, c.told) << c.name;
        EXPECT_EQ(summary.failure, c.failure) << c.name;
    }
    EXPECT_EQ(sim::Bench::xkvDevice(*bridge)->settings().ipAddress, "10,0,0,20");
}

// A window shows each row's step as it goes and may stop a run: the rows
// in progress end, the others never start, and a resumed run that holds
// the former report in memory runs only those.
TEST_F(ApplyRunTest, ARowTellsItsStepsAndAStopStartsNoMoreRows) {
    std::vector<std::shared_ptr<sim::EmulatedBridge>> bridges;
    for (int i = 1; i <= 3; ++i) {
        bridges.push_back(
            bench.addXkvBridge({std::to_string(1000 + i)}, sim::Bench::defaultNetworkSettings(1)));
    }
    const Batch batch = parseBatch("serial,ip\n1001,10.0.0.5\n1002,10.0.0.6\n1003,10.0.0.7\n");
    ASSERT_TRUE(batch.errors.isEmpty());
    ApplyRequest request = Request("window");
    request.jobs = 1;
    std::atomic<bool> stop{false};
    ApplyEvents events = Recorder();
    events.rowPhase = [&](const BatchRow& row, RowPhase phase) {
        told.append(QString("%1 step %2").arg(row.serial).arg(static_cast<int>(phase)));
    };
    FormerReport kept;
    const auto rowEnded = events.rowEnded;
    events.rowEnded = [&](const RowEnded& ended) {
        rowEnded(ended);
        kept.rows[ended.row.serial][ended.row.line] = reportObject(ended.row, ended.outcome);
        stop = true;
    };
    ApplyControl control;
    control.stop = &stop;
    const ApplySummary summary = applyBatch(batch, request, events, control);
    EXPECT_TRUE(summary.ran);
    EXPECT_EQ(summary.ok, 1u);
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_EQ(summary.notStarted, 2u);
    EXPECT_EQ(told, QStringList({"1001 step 0", "1001 step 1", "1001 step 2", "[1/3] 1001 ok"}));
    EXPECT_EQ(sim::Bench::xkvDevice(*bridges[0])->settings().ipAddress, "10,0,0,5");
    EXPECT_EQ(sim::Bench::xkvDevice(*bridges[1])->settings().ipAddress, "10,0,0,20");

    told.clear();
    stop = false;
    ApplyEvents again = Recorder();
    ApplyControl resumed;
    resumed.former = kept;
    const ApplySummary rest = applyBatch(batch, request, again, resumed);
    EXPECT_EQ(rest.okBefore, 1u);
    EXPECT_EQ(rest.ok, 2u);
    EXPECT_EQ(rest.notStarted, 0u);
    EXPECT_EQ(told, QStringList({"before 1001", "[1/2] 1002 ok", "[2/2] 1003 ok"}));
    EXPECT_EQ(sim::Bench::xkvDevice(*bridges[2])->settings().ipAddress, "10,0,0,7");
}

// Each listed problem of a plan names its line and the column to mark, with
// the text the command line prints.
TEST(PlanProblemPlaces, EachProblemNamesItsLineAndColumn) {
    const Batch batch = parseBatch("serial,ip,mask,gateway,dhcp\n"
                                   "1001,10.0.0.5,255.255.255.0,10.0.0.1,on\n"
                                   "1002,10.0.0.5,255.0.255.0,,\n"
                                   "1003,10.0.0.x,,,maybe\n"
                                   "1004,10.0.0.9,255.255.255.0,10.0.1.1,\n");
    std::vector<std::pair<int, QString>> where;
    QStringList texts;
    for (const Batch::Place& place : batch.places) {
        where.emplace_back(place.line, place.column);
        texts.append(place.text);
    }
    const std::vector<std::pair<int, QString>> expected = {
        {3, "ip"}, {3, "mask"}, {4, "ip"}, {4, "dhcp"}, {5, "gateway"}};
    EXPECT_EQ(where, expected);
    QStringList listed = batch.errors + batch.conflicts;
    listed.sort();
    texts.sort();
    EXPECT_EQ(texts, listed);
}

} // namespace
