#include "gui/bench/BenchWindow.h"
#include "sim/Bench.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

class BenchWindowTest : public testing::Test {
protected:
    // Made and destroyed here: a QApplication left to the exit handlers
    // outlives Qt's own statics and crashes the run after the last test.
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "bench_window_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete application;
        application = nullptr;
    }

    void SetUp() override {
        bench = sim::Bench::MakeDefault();
        window = std::make_unique<gui::bench::BenchWindow>(*bench);
        window->show();
    }

    // Serial numbers of the rows, top to bottom, as their labels show them.
    QStringList shownSerials() const {
        QStringList serials;
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            const QString name = label->objectName();
            // "BenchRow_" is 9 characters, so mid(9) leaves "1001" for the serial label but
            // "1001_Ip" for another cell of the same row; the second underscore rules that one
            // out.
            if (name.startsWith(QLatin1String("BenchRow_")) && !name.mid(9).contains('_')) {
                serials << label->text();
            }
        }
        return serials;
    }

    QCheckBox* plugBox(const QString& accessibleName) const {
        for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
            if (box->accessibleName() == accessibleName) {
                return box;
            }
        }
        return nullptr;
    }

    // A label that isn't there gives "<missing name>" instead of a null dereference, so the failed
    // comparison itself says which label was absent.
    QString text(const QString& objectName) const {
        const auto* label = window->findChild<QLabel*>(objectName);
        return label != nullptr ? label->text() : QStringLiteral("<missing %1>").arg(objectName);
    }

    // Tests the condition before the deadline, so one that already holds returns true without
    // processing any events. Each pass handles events for up to about 20 ms, and the deadline is
    // looked at only between passes.
    static bool waitFor(const std::function<bool()>& done, int timeoutMs = 1000) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    static inline QApplication* application = nullptr;
    std::unique_ptr<sim::Bench> bench;
    std::unique_ptr<gui::bench::BenchWindow> window;
};

TEST_F(BenchWindowTest, ShowsEachBridgeOfTheDefaultBenchPlugged) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ondaro bench"));
    EXPECT_EQ(shownSerials(), QStringList({"1001", "1002"}));
    EXPECT_EQ(text("BenchRow_1001_Product"), QStringLiteral("XKV 100"));
    for (const char* name : {"Plug 1001", "Plug 1002"}) {
        QCheckBox* box = plugBox(QString::fromLatin1(name));
        ASSERT_NE(box, nullptr) << name;
        EXPECT_EQ(box->text(), QStringLiteral("Plugged"));
        EXPECT_TRUE(box->isChecked()) << name;
    }
    EXPECT_EQ(text("BenchRow_1001_Ip"), QStringLiteral("192,168,0,10"));
    EXPECT_EQ(text("BenchRow_1001_Dhcp"), QStringLiteral("Disabled"));
    EXPECT_EQ(text("BenchRow_1002_Mac"), QStringLiteral("00:1a:2b:3c:4d:5f"));
    EXPECT_EQ(text("BenchRow_1002_Dhcp"), QStringLiteral("Enabled"));

    // A picture of the window is saved only when this variable names a directory; the test's
    // result doesn't depend on it.
    if (const char* dir = std::getenv("ONDARO_TEST_OUTPUT")) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        window->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/bench_window.png"));
    }
}

// At scale 1.5 the table is wider than a 1280-pixel screen: the window then
// fits the available area, and the columns it cannot show scroll into view.
TEST_F(BenchWindowTest, FitsTheAvailableAreaAndScrollsWhatDoesNotFit) {
    const QSize whole = window->sizeHint();
    const struct {
        const char* name;
        QRect area;
        bool scrolls;
    } cases[] = {
        {"room to spare", QRect(0, 0, whole.width() + 300, whole.height() + 300), false},
        {"narrow", QRect(20, 30, whole.width() - 150, whole.height() + 300), true},
        {"half as wide", QRect(0, 0, whole.width() / 2, whole.height() + 100), true},
    };
    for (const auto& c : cases) {
        window->placeInArea(c.area, 10, 40);
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->isVisible(); })) << c.name;
        const QRect outer(window->pos(), window->size() + QSize(10, 40));
        EXPECT_TRUE(c.area.contains(outer)) << c.name;
        EXPECT_EQ(outer.right(), std::max(c.area.left() + outer.width() - 1, c.area.right() - 16))
            << c.name << ": not in the top right corner";
        auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("BenchScroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum() > 0, c.scrolls) << c.name;
        auto* stream = window->findChild<QCheckBox*>(QStringLiteral("BenchRow_1002_Stream"));
        ASSERT_NE(stream, nullptr);
        scroll->ensureWidgetVisible(stream);
        const QRect shown(stream->mapTo(scroll->viewport(), QPoint(0, 0)), stream->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
            << c.name << ": the Streaming column cannot be reached";
    }
}

TEST_F(BenchWindowTest, PlugBoxUnplugsAndPlugsItsBridge) {
    std::vector<sim::Bench::Event> events;
    bench->addListener(
        [&](sim::Bench::Event event, const std::string&) { events.push_back(event); });
    QCheckBox* box = plugBox(QStringLiteral("Plug 1001"));
    ASSERT_NE(box, nullptr);

    // click() runs the connected slots before it returns, so the checks below need no wait: the
    // bench must have changed within the click.
    box->click();
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(bench->at(0)->plugged());
    EXPECT_TRUE(bench->at(1)->plugged());

    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(bench->at(0)->plugged());
    // Compares the whole list, so a repeated notification or the wrong order fails as well as a
    // missing one.
    EXPECT_EQ(events, (std::vector{sim::Bench::Event::Removal, sim::Bench::Event::Arrival}));
}

TEST_F(BenchWindowTest, AddBridgeAddsARowWithTheNextSerialNumber) {
    auto* add = window->findChild<QPushButton*>(QStringLiteral("AddBridge"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("Add bridge"));

    add->click();

    // An assertion, not an expectation: at(2) below needs the third device to exist.
    ASSERT_EQ(bench->size(), 3u);
    EXPECT_NE(sim::Bench::xkvDevice(*bench->at(2)), nullptr);
    EXPECT_EQ(shownSerials(), QStringList({"1001", "1002", "1003"}));
    QCheckBox* box = plugBox(QStringLiteral("Plug 1003"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
}

TEST_F(BenchWindowTest, EachAddedDeviceHasAnAddressAndAMacOfItsOwn) {
    auto* add = window->findChild<QPushButton*>(QStringLiteral("AddBridge"));
    ASSERT_NE(add, nullptr);
    // A bridge gone from the bench must not make the next one repeat a
    // device that is still there.
    add->click();
    // With 1003 added and 1001 gone, the bench holds two devices again, as it did before 1003 was
    // made. Numbering by the current count would hand out 1003 twice; the next two must be 1004
    // and 1005.
    bench->remove("1001");
    add->click();
    add->click();

    const struct {
        const char* serial;
        const char* ip;
        const char* mac;
    } expected[] = {
        {"1002", "10,0,0,20", "00:1a:2b:3c:4d:5f"},
        {"1003", "192,168,0,11", "00:1a:2b:3c:4d:60"},
        {"1004", "10,0,0,21", "00:1a:2b:3c:4d:61"},
        {"1005", "192,168,0,12", "00:1a:2b:3c:4d:62"},
    };
    for (const auto& row : expected) {
        const QString name = QStringLiteral("BenchRow_") + QString::fromLatin1(row.serial);
        EXPECT_EQ(text(name + "_Ip"), QString::fromLatin1(row.ip)) << row.serial;
        EXPECT_EQ(text(name + "_Mac"), QString::fromLatin1(row.mac)) << row.serial;
    }
}

TEST_F(BenchWindowTest, IsAWindowToAccessibilityClientsWithAHeadingOverEachColumn) {
    EXPECT_TRUE(window->isWindow());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Ondaro bench"));

    // Each heading sits in the column of the row below it.
    const struct {
        const char* heading;
        QWidget* cell;
    } columns[] = {
        {"Serial number", window->findChild<QLabel*>(QStringLiteral("BenchRow_1001"))},
        {"Product", window->findChild<QLabel*>(QStringLiteral("BenchRow_1001_Product"))},
        {"Plugged", plugBox(QStringLiteral("Plug 1001"))},
        {"IP address", window->findChild<QLabel*>(QStringLiteral("BenchRow_1001_Ip"))},
        {"DHCP", window->findChild<QLabel*>(QStringLiteral("BenchRow_1001_Dhcp"))},
        {"Streaming", window->findChild<QCheckBox*>(QStringLiteral("BenchRow_1001_Stream"))},
    };
    for (const auto& column : columns) {
        ASSERT_NE(column.cell, nullptr) << column.heading;
        const QLabel* heading = nullptr;
        // Only labels are searched, so the "Plugged" heading can't be confused with the check
        // boxes that carry the same text.
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == QLatin1String(column.heading)) {
                heading = label;
            }
        }
        ASSERT_NE(heading, nullptr) << column.heading;
        // x() and y() are relative to the parent widget, so this comparison relies on heading and
        // cell sharing one parent.
        EXPECT_EQ(heading->x(), column.cell->x()) << column.heading;
        EXPECT_LT(heading->y(), column.cell->y()) << column.heading;
    }
}

TEST_F(BenchWindowTest, RowFollowsTheSettingsTheDeviceHolds) {
    const auto device = sim::Bench::xkvDevice(*bench->at(1));
    ASSERT_NE(device, nullptr);

    // The order is IP address, MAC, mask, gateway, DHCP, as the checks below show; "0" for DHCP
    // reads as "Disabled".
    device->setSettings({"172,16,5,9", "02:00:00:aa:bb:cc", "255,255,0,0", "172,16,0,254", "0"});

    // Only the IP label is waited for. The other labels are read straight after it, so the row has
    // to be refreshed as a whole.
    EXPECT_TRUE(waitFor([&] { return text("BenchRow_1002_Ip") == "172,16,5,9"; }))
        << text("BenchRow_1002_Ip").toStdString();
    EXPECT_EQ(text("BenchRow_1002_Mac"), QStringLiteral("02:00:00:aa:bb:cc"));
    EXPECT_EQ(text("BenchRow_1002_Mask"), QStringLiteral("255,255,0,0"));
    EXPECT_EQ(text("BenchRow_1002_Gateway"), QStringLiteral("172,16,0,254"));
    EXPECT_EQ(text("BenchRow_1002_Dhcp"), QStringLiteral("Disabled"));
    EXPECT_EQ(text("BenchRow_1001_Ip"), QStringLiteral("192,168,0,10"));
}

TEST_F(BenchWindowTest, LabelsShowDeviceTextsAsPlainText) {
    sim::Bench::xkvDevice(*bench->at(0))
        ->setSettings({"<b>1</b>", "00:1a:2b:3c:4d:5e", "255,255,255,0", "192,168,0,1", "1"});
    ASSERT_TRUE(waitFor([&] { return text("BenchRow_1001_Ip") == "<b>1</b>"; }));
    const auto* label = window->findChild<QLabel*>(QStringLiteral("BenchRow_1001_Ip"));
    // text() returns the raw string whether or not the label renders markup, so the wait above
    // would pass for rich text too. The format is what shows that the tags appear literally;
    // QLabel's default, AutoText, would guess from the content.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

} // namespace
