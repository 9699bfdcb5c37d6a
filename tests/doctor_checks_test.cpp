// The doctor's pure pieces, one table each: the verdict each check of the
// chip, the descriptor and the link gives for what was seen. What it reads
// from sysfs and a node's ACL is in doctor_access_test.cpp.
#include "QtPrinters.h"
#include "cli/doctor/ChipChecks.h"
#include "cli/doctor/DescriptorCheck.h"
#include "cli/doctor/DoctorReport.h"
#include "cli/doctor/LinkChecks.h"
#include "tray/ExitCodes.h"

#include <gtest/gtest.h>

namespace {

using namespace cli;
using namespace tray;
using namespace cli::doctor;

// The printed form of a check under the fixed serial number 1001. The tables below can therefore
// hold whole lines, padding and punctuation included, and a mismatch shows both lines in full.
QString Line(const Check& check) {
    return checkLine(QStringLiteral("1001"), check);
}

TEST(DoctorChecks, TellsTheByteOrderOfTheFifoCounts) {
    struct Case {
        // The status report as read after the write. Bytes 1 and 2 hold the TX count, whose byte
        // order is the question here.
        std::vector<uint8_t> after;
        bool assumedMsbFirst;
        Verdict verdict;
        // A part of the line, enough to tell which branch gave the verdict. Several rows share the
        // verdict Warn and differ in these words alone.
        const char* words;
    };
    const std::vector<uint8_t> empty = {0x42, 0, 0, 0, 0, 0, 0};
    // Four bytes are written, so a believable count is at most 4. Bytes 0, 4 read as 1024 low byte
    // first and as 4 high byte first, which settles the order; 0, 0 reads the same both ways and
    // settles nothing. Bytes 0x90, 0x01 give 400 or 36865: neither fits, but 400 is still within
    // the FIFO's 480, so this is a warning, whereas 65535 exceeds it in both orders and fails.
    const std::vector<Case> cases = {
        {{0x42, 4, 0, 0, 0, 0, 0},
         false,
         Verdict::Ok,
         "least significant byte first, as the library assumes"},
        {{0x42, 0, 4, 0, 0, 0, 0},
         false,
         Verdict::Warn,
         "1024 is more than was written, but read most significant byte first it is 4: the "
         "counts come most significant byte first, not least significant byte first as the "
         "library assumes"},
        {{0x42, 0, 4, 0, 0, 0, 0},
         true,
         Verdict::Ok,
         "most significant byte first, as the library assumes"},
        {{0x42, 0, 0, 0, 0, 0, 0},
         false,
         Verdict::Warn,
         "plausible in either byte order, so the order cannot be told"},
        {{0x42, 0xFF, 0xFF, 0, 0, 0, 0},
         false,
         Verdict::Fail,
         "implausible in either byte order (65535 or 65535), and more than the FIFO holds, so "
         "the library's writes would wait for room that is there"},
        {{0x42, 0x90, 0x01, 0, 0, 0, 0},
         false,
         Verdict::Warn,
         "implausible in either byte order (400 or 36865); the library goes by its own count"},
        {{0x42, 0xE0, 0x01, 0, 0, 0, 0},
         false,
         Verdict::Warn,
         "TX FIFO 0 before and 480 after writing 4 bytes (report 0x42 after: 42 e0 01 00 00 00 "
         "00): the FIFO reads full though only 4 bytes were written after a purge"},
        {{0x42, 4, 0}, false, Verdict::Fail, "report 0x42 came with 3 bytes"},
    };
    for (const Case& c : cases) {
        // The count before the write is zero in every row, so what the second report shows can be
        // held against the 4 bytes written.
        const Check check = fifoOrderCheck(empty, c.after, 4, c.assumedMsbFirst);
        EXPECT_EQ(check.verdict, c.verdict) << Line(check).toStdString();
        EXPECT_TRUE(check.seen.contains(c.words)) << Line(check).toStdString();
        // Only a failure carries an exit code of its own. A warning, even about the other byte
        // order, must leave the doctor's exit code alone.
        EXPECT_EQ(check.status, c.verdict == Verdict::Fail ? kExitIoFailed : kExitOk);
    }
}

// A TX count at or near the FIFO's size right after a purge that does not
// fall while the line could send the FIFO: a chip that takes no bytes, told
// apart from counts in the other byte order and from no counts at all.
TEST(DoctorChecks, TellsAFullFifoThatNeverDrains) {
    using Bytes = std::vector<uint8_t>;
    // The arguments are named for the order least significant byte first. Rows about the other
    // order pass them swapped: 0x01, 0xE0 stands for 480 there.
    const auto status = [](uint8_t low, uint8_t high) {
        return Bytes{0x42, low, high, 0, 0, 0, 0};
    };
    struct Case {
        const char* name;
        // The report read right after the purge, when a working chip would have an empty FIFO. The
        // later one is read after the line had time to send it.
        Bytes purged;
        Bytes later;
        // Empty when the counts do not say the chip takes no bytes.
        QString words;
    };
    // The limit is room for one report of 63 data bytes. At 0x01A2 = 418 waiting, 480 - 418 leaves
    // 62, too few, so the check speaks up; at 0x01A1 = 417 exactly 63 fit and it stays silent. A
    // fall by a single byte, 480 to 479, also proves that the chip sends. Counts of 65535 and a
    // report of 3 bytes say nothing about the FIFO, so they give no finding here.
    const std::vector<Case> cases = {
        {"full, staying full", status(0xE0, 0x01), status(0xE0, 0x01),
         "the chip takes no bytes: its TX FIFO stays full, 480 of 480 bytes waiting right after "
         "a purge and still 480 after 42 ms, the time the line (115200 8N1) takes for 480 "
         "bytes, so nothing written reaches the device"},
        {"less room than a report, staying", status(0xA2, 0x01), status(0xA2, 0x01),
         "418 of 480 bytes waiting right after a purge and still 418 after"},
        {"full in the other byte order", status(0x01, 0xE0), status(0x01, 0xE0),
         "480 of 480 bytes waiting right after a purge and still 480 after 42 ms, the time the "
         "line (115200 8N1) takes for 480 bytes (the counts read most significant byte first)"},
        {"room for a report", status(0xA1, 0x01), status(0xA1, 0x01), ""},
        {"full, draining", status(0xE0, 0x01), status(0xDF, 0x01), ""},
        {"full, then empty", status(0xE0, 0x01), status(0, 0), ""},
        {"empty", status(0, 0), status(0, 0), ""},
        {"four bytes in the other byte order", status(0, 0x04), status(0, 0x04), ""},
        {"no count at all", status(0xFF, 0xFF), status(0xFF, 0xFF), ""},
        {"full, then no count", status(0xE0, 0x01), status(0xFF, 0xFF), ""},
        {"full, then too short", status(0xE0, 0x01), {0x42, 0xE0, 0x01}, ""},
    };
    const bridge::report::UartConfig line{115200, 3, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 42 ms are the time this line needs for a full FIFO: 480 bytes of 10 bits at 115200
        // baud take 41.7 ms. After a shorter wait a count that had not fallen would prove less.
        const std::optional<Check> check =
            fullFifoCheck(c.purged, c.later, std::chrono::milliseconds(42), line, false);
        // No value means that this check has nothing to say, which is not the same as a verdict of
        // Ok. Empty words in the table stand for that.
        ASSERT_EQ(check.has_value(), !c.words.isEmpty());
        if (check) {
            EXPECT_EQ(check->verdict, Verdict::Fail);
            EXPECT_EQ(check->status, kExitIoFailed);
            EXPECT_TRUE(check->seen.contains(c.words)) << Line(*check).toStdString();
            // A device holding CTS off looks the same from the host as a dead chip, so the advice
            // has to name that cause before it blames the chip.
            EXPECT_TRUE(check->todo.contains("check that the device does not hold CTS off; "
                                             "otherwise the chip or its firmware is at fault"))
                << Line(*check).toStdString();
        }
    }
}

TEST(DoctorChecks, TellsWhetherInputReportsArePadded) {
    struct Case {
        // Pairs of the report's length and the data bytes it carried. An unpadded report is one
        // byte longer than its data: 6 for 5, 13 for 12.
        std::vector<InputReportSeen> seen;
        bool assumedPadded;
        Verdict verdict;
        const char* words;
    };
    // A report of 63 data bytes is 64 long whether padded or not, so it decides nothing and gives
    // a warning, as does having no report. Reports of both kinds in one run are counted separately
    // and warn too, because neither assumption would then hold.
    const std::vector<Case> cases = {
        {{{64, 5}, {64, 12}}, true, Verdict::Ok, "input reports arrive padded (64 bytes for 5"},
        {{{6, 5}, {13, 12}},
         true,
         Verdict::Warn,
         "input reports arrive unpadded (6 bytes for 5 data bytes), not padded as assumed"},
        {{{6, 5}}, false, Verdict::Ok, "arrive unpadded (6 bytes for 5 data bytes), as assumed"},
        {{{64, 5}, {13, 12}}, true, Verdict::Warn, "1 input reports padded, 1 not"},
        {{{64, 63}}, true, Verdict::Warn, "only full input reports came"},
        {{}, true, Verdict::Warn, "no input report came"},
    };
    for (const Case& c : cases) {
        const Check check = paddingCheck(c.seen, c.assumedPadded);
        EXPECT_EQ(check.verdict, c.verdict) << Line(check).toStdString();
        EXPECT_TRUE(check.seen.contains(c.words)) << Line(check).toStdString();
    }
}

TEST(DoctorChecks, SaysWhatTheChipMadeOfAnOutOfRangeRate) {
    using bridge::report::UartConfig;
    struct Case {
        bool taken;
        // Empty when the rate could not be read back. Together with taken it separates a chip that
        // refused the Set from one that accepted it and then gave no answer.
        std::optional<UartConfig> readBack;
        Verdict verdict;
        const char* words;
    };
    // The rate sent is 2000000 baud. A different rate read back is a warning and not a failure,
    // since the question is what the chip makes of such a rate.
    const std::vector<Case> cases = {
        {true, UartConfig{2'000'000, 3, 0, 0, 0}, Verdict::Ok,
         "2000000 baud read back as sent (2000000 8N1)"},
        {true, UartConfig{1'000'000, 3, 0, 0, 0}, Verdict::Warn,
         "2000000 baud read back as 1000000, not as sent"},
        {false, std::nullopt, Verdict::Warn, "the chip stalled the Set of 2000000 baud"},
        {true, std::nullopt, Verdict::Warn, "could not be read back"},
    };
    for (const Case& c : cases) {
        const Check check = outOfRangeBaudCheck(c.taken, c.readBack);
        EXPECT_EQ(check.verdict, c.verdict) << Line(check).toStdString();
        EXPECT_TRUE(check.seen.contains(c.words)) << Line(check).toStdString();
    }
}

TEST(DoctorChecks, NamesEveryDifferenceOfTheDescriptor) {
    using bridge::report::expectedBridgeLayout;
    // Two sizes larger than expected and one report that is not expected. The library can still
    // work with this layout, so the differences are listed, inputs before features, under a
    // warning.
    auto sizes = expectedBridgeLayout();
    sizes.feature[0x42] = 8;
    sizes.input[0x05] = 63;
    sizes.feature[0x70] = 2;
    // One changed size is enough to fail here, because with this report too short the library
    // refuses the bridge.
    auto tooShort = expectedBridgeLayout();
    tooShort.feature[0x50] = 4;
    struct Case {
        std::vector<uint8_t> bytes;
        Verdict verdict;
        int status;
        QString words;
    };
    // Three bytes that do not parse and no bytes at all both fail, but in different words: the
    // first is a descriptor that is broken, the second one that could not be read.
    const std::vector<Case> cases = {
        {bridge::report::writeReportDescriptor(expectedBridgeLayout()), Verdict::Ok, kExitOk,
         "every report as expected, 2 top-level collections"},
        {bridge::report::writeReportDescriptor(sizes), Verdict::Warn, kExitOk,
         "input 0x05: 63 bytes, expected 5, feature 0x42: 8 bytes, expected 6, feature "
         "0x70: 2 bytes, not expected; the library sends"},
        {bridge::report::writeReportDescriptor(tooShort), Verdict::Fail, kExitIoFailed,
         "the library refuses this bridge: "},
        {{0x05, 0x01, 0xA1},
         Verdict::Fail,
         kExitIoFailed,
         "the report descriptor (3 bytes) cannot be parsed"},
        {{}, Verdict::Fail, kExitIoFailed, "the report descriptor could not be read"},
    };
    for (const Case& c : cases) {
        const Check check = descriptorCheck(c.bytes);
        EXPECT_EQ(check.verdict, c.verdict) << Line(check).toStdString();
        EXPECT_EQ(check.status, c.status);
        EXPECT_TRUE(check.seen.contains(c.words)) << Line(check).toStdString();
    }
}

// The count finds its place again after bytes lost or come twice, so each
// fault is counted once, as what it was, wherever in the 64 KiB it falls.
TEST(DoctorChecks, CountsLoopbackBytesLostAndChangedApart) {
    const std::vector<uint8_t> sent = loopbackPattern(kLoopbackBytes);
    using Bytes = std::vector<uint8_t>;
    // Takes its bytes by value, as do the two helpers below, so sent stays whole and calls can be
    // nested. Offsets in a nested call count in what the inner call returned.
    const auto cut = [&](Bytes bytes, std::size_t at, std::size_t n) {
        bytes.erase(bytes.begin() + at, bytes.begin() + at + n);
        return bytes;
    };
    const auto flip = [](Bytes bytes, std::size_t at) {
        // Flipping one bit guarantees a value that differs from the one sent, whatever the pattern
        // holds there.
        bytes[at] ^= 0x01;
        return bytes;
    };
    const auto insert = [](Bytes bytes, std::size_t at, Bytes more) {
        bytes.insert(bytes.begin() + at, more.begin(), more.end());
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes received;
        std::size_t lost, changed, extra;
        // Offsets into what was sent, not into what was received. Empty when nothing of that kind
        // happened; extra bytes have no offset to report.
        std::optional<std::size_t> firstLoss, firstChange;
    };
    // The 63 data bytes of one full report, starting at 6300 = 100 * 63. Inserted at 6363, right
    // behind the original, they stand for a report delivered twice.
    const Bytes oneReport(sent.begin() + 6300, sent.begin() + 6363);
    // After a loss the two offsets drift apart: with 65 bytes cut at 3000, the byte received at
    // 3000 was sent at 3065. In the row with two losses the cut at 40,000 is made first, so that
    // the one at 100 does not shift it; the flip at 30,000 comes after both and so lies at 30,000
    // + 301 = 30,301, and the losses add up to 308.
    const std::vector<Case> cases = {
        {"whole", sent, 0, 0, 0, {}, {}},
        {"65 lost on the wire", cut(sent, 20'000, 65), 65, 0, 0, 20'000, {}},
        {"65 lost at the start", cut(sent, 0, 65), 65, 0, 0, 0, {}},
        {"the last 65 lost", cut(sent, sent.size() - 65, 65), 65, 0, 0, sent.size() - 65, {}},
        {"hidraw's queue of 63 full reports dropped",
         cut(sent, 1000, 63 * 63),
         63 * 63,
         0,
         0,
         1000,
         {}},
        {"one byte changed", flip(sent, 10), 0, 1, 0, {}, 10},
        {"two changed bytes in a row", flip(flip(sent, 500), 501), 0, 2, 0, {}, 500},
        {"the last byte changed", flip(sent, sent.size() - 1), 0, 1, 0, {}, sent.size() - 1},
        {"65 lost, then the next byte changed", flip(cut(sent, 3000, 65), 3000), 65, 1, 0, 3000,
         3065},
        {"lost in two places and changed in a third",
         flip(cut(cut(sent, 40'000, 7), 100, 301), 30'000), 308, 1, 0, 100, 30'301},
        {"a report that came twice", insert(sent, 6363, oneReport), 0, 0, 63, {}, {}},
        {"a stray byte", insert(sent, 777, {0x00}), 0, 0, 1, {}, {}},
        {"nothing", {}, sent.size(), 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackCount count = countLoopback(sent, c.received);
        EXPECT_EQ(count.lost, c.lost);
        EXPECT_EQ(count.changed, c.changed);
        EXPECT_EQ(count.extra, c.extra);
        EXPECT_EQ(count.firstLoss, c.firstLoss);
        EXPECT_EQ(count.firstChange, c.firstChange);
    }
    EXPECT_FALSE(std::count(sent.begin(), sent.end(), '\r') ||
                 std::count(sent.begin(), sent.end(), '\n'))
        << "a device that hears the pattern must never see a command end";
    // Any four bytes of it tell their place.
    for (std::size_t at = 0; at + 4 <= sent.size(); ++at) {
        ASSERT_EQ(patternOffset(std::span(sent).subspan(at, 4)), at);
    }
}

TEST(DoctorChecks, SaysWhatCameBackThroughTheLoopback) {
    // 1000 bytes keep the rates easy to follow: in 100 ms they make 10000 bytes/s. At 10 bits a
    // byte the line carries 115200 / 10 = 11520 bytes/s, so that is 86.8 %, printed as 87 %.
    const std::vector<uint8_t> sent = loopbackPattern(1000);
    std::vector<uint8_t> lost65 = sent;
    lost65.erase(lost65.begin() + 100, lost65.begin() + 165);
    std::vector<uint8_t> changed = sent;
    changed[10] ^= 0x01;
    std::vector<uint8_t> more = sent;
    more.push_back(0x55);
    struct Case {
        std::vector<uint8_t> received;
        std::chrono::milliseconds elapsed;
        Verdict verdict;
        QString line;
    };
    // The advice shared by the three rows in which bytes did come back but not as sent. When
    // nothing came back the likely cause is the wiring, so that row ends with advice of its own.
    const QString todo = "; check the wire from TX to RX, then rerun; if bytes are still lost, "
                         "please send us the report (--report FILE)";
    // The rate counts the bytes received: with 65 lost, 935 bytes in 100 ms give 9350 bytes/s, 81
    // % of the line. Whole data at 1000 bytes/s is 9 % and still only a warning, as no byte was
    // damaged.
    const std::vector<Case> cases = {
        {sent, std::chrono::milliseconds(100), Verdict::Ok,
         "ok   1001 loopback: 1000 bytes back whole and in order; 10000 bytes/s, 87 % of the "
         "line's 11520 bytes/s"},
        {sent, std::chrono::milliseconds(1000), Verdict::Warn,
         "warn 1001 loopback: 1000 bytes back whole and in order; 1000 bytes/s, 9 % of the "
         "line's 11520 bytes/s; the bridge moves bytes slower than its line: a busy USB hub or "
         "machine? rerun on another port"},
        {lost65, std::chrono::milliseconds(100), Verdict::Fail,
         "fail 1001 loopback: of 1000 bytes 65 lost, 0 changed (first lost at offset 100); 9350 "
         "bytes/s, 81 % of the line's 11520 bytes/s" +
             todo},
        {changed, std::chrono::milliseconds(100), Verdict::Fail,
         "fail 1001 loopback: of 1000 bytes 0 lost, 1 changed (first changed at offset 10: sent "
         "00, got 01); 10000 bytes/s, 87 % of the line's 11520 bytes/s" +
             todo},
        {more, std::chrono::milliseconds(100), Verdict::Fail,
         "fail 1001 loopback: of 1000 bytes 0 lost, 0 changed, 1 more came than were sent; "
         "10010 bytes/s, 87 % of the line's 11520 bytes/s" +
             todo},
        {{},
         std::chrono::milliseconds(100),
         Verdict::Fail,
         "fail 1001 loopback: none of 1000 bytes came back; wire the bridge's TX to its RX (and "
         "nothing else) for --loopback"},
    };
    for (const Case& c : cases) {
        const Check check = loopbackVerdict(sent, c.received, c.elapsed, 115200, 10);
        EXPECT_EQ(check.verdict, c.verdict) << Line(check).toStdString();
        EXPECT_EQ(Line(check), c.line);
    }
}

} // namespace
