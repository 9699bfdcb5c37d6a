// The device list: which bridges it shows, and which item stays selected
// when it is brought up to date.
#include "DialogFixture.h"

#include "gui/ControlIds.h"
#include "gui/platform/WinComboBox.h"

#include <QAbstractItemView>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// One set of bridges on the bench and the list it must give. The count is kept apart from the
// items because the placeholder fills a row without being a device: one item, count 0.
struct ListingCase {
    std::vector<std::string> serials;
    QStringList items;
    int deviceCount;
};

class DeviceListTest : public DialogTest {};

class DeviceListListing : public DialogTest, public ::testing::WithParamInterface<ListingCase> {};

} // namespace

TEST_P(DeviceListListing, ListsSerialsWithANonZeroValueUnchanged) {
    // The bridges go in before the dialog is shown, and nothing here calls UpdateDeviceList: the
    // list must be filled by the time ShowDialog returns.
    for (const std::string& serial : GetParam().serials) {
        AddBridge(serial);
    }
    CTamselDlg& d = ShowDialog();
    EXPECT_EQ(Items(d.m_comboDevices), GetParam().items);
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 0);
    EXPECT_EQ(d.m_comboDevices->GetWindowText(), GetParam().items.value(0));
    EXPECT_EQ(d.m_deviceCount, GetParam().deviceCount);
    EXPECT_EQ(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled(), GetParam().deviceCount != 0);
}

// A serial is listed if the number it begins with is not zero, and its text is kept as it is.
// "0001234" keeps its zeros, "12AB" counts as 12, and "-3" and " 42" pass too, while "0", "000"
// and "ABC" drop out. If nothing is left, the placeholder takes row 0.
INSTANTIATE_TEST_SUITE_P(
    Serials, DeviceListListing,
    ::testing::Values(ListingCase{{"0001234", "ABC"}, {"0001234"}, 1},
                      ListingCase{{"0", "000", "12AB", "-3", " 42"}, {"12AB", "-3", " 42"}, 3},
                      ListingCase{{}, {"<No Device Found>"}, 0},
                      ListingCase{{"0", "ABC"}, {"<No Device Found>"}, 0}));

TEST_F(DeviceListTest, AnUnchangedListKeepsTheSelectionJustMade) {
    // "12" is a prefix of "123": a rebuild would move the selection to "123".
    AddBridge("123");
    AddBridge("12");
    CTamselDlg& d = ShowDialog();
    d.m_comboDevices->setCurrentIndex(1);
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"123", "12"}));
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 1);
    EXPECT_EQ(d.m_comboDevices->GetWindowText(), "12");
}

TEST_F(DeviceListTest, ReorderedSerialsRebuildTheListAndReselectTheRememberedOne) {
    AddBridge("1001");
    AddBridge("1002");
    AddBridge("1003");
    CTamselDlg& d = ShowDialog();
    d.m_comboDevices->setCurrentIndex(2);
    // Taking "1001" out and adding it again puts it last: the same three serials in another order
    // must count as a changed list. "1003" moves from row 2 to row 1, so keeping the row number
    // would select "1001" instead.
    wiring.bench().remove("1001");
    AddBridge("1001");
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1002", "1003", "1001"}));
    EXPECT_EQ(d.m_comboDevices->GetWindowText(), "1003");
    EXPECT_EQ(d.m_deviceCount, 3);
}

TEST_F(DeviceListTest, TheRememberedTextSelectsTheFirstItemBeginningWithIt) {
    AddBridge("12");
    CTamselDlg& d = ShowDialog();
    // The case needs "12" to be the remembered text before the bench changes.
    ASSERT_EQ(d.m_comboDevices->GetWindowText(), "12");
    wiring.bench().remove("12");
    AddBridge("123");
    AddBridge("12");
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"123", "12"}));
    // "123" in row 0 begins with "12" and comes before the exact match in row 1, so the search
    // ends there.
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 0);
}

TEST_F(DeviceListTest, UnpluggingTheSelectedBridgeSelectsTheFirstItem) {
    AddBridge("1001");
    AddBridge("1002");
    AddBridge("1003");
    CTamselDlg& d = ShowDialog();
    // Row 1 is chosen so that a selection left alone would show: it would then be "1003", not the
    // first item.
    d.m_comboDevices->setCurrentIndex(1);
    wiring.bench().unplug("1002");
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001", "1003"}));
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 0);
    EXPECT_EQ(d.m_deviceCount, 2);
}

TEST_F(DeviceListTest, BridgesReplacingThePlaceholderSelectTheFirst) {
    CTamselDlg& d = ShowDialog();
    ASSERT_FALSE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());
    AddBridge("1002");
    // The lower serial is added second: the list follows the bench's order and is not sorted.
    AddBridge("1001");
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1002", "1001"}));
    EXPECT_EQ(d.m_comboDevices->currentIndex(), 0);
    EXPECT_EQ(d.m_deviceCount, 2);
    EXPECT_TRUE(d.GetDlgItem(IDC_CHECK_CONNECT)->isEnabled());
}

TEST_F(DeviceListTest, NothingChangesWhileTheListIsOpen) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    d.m_comboDevices->showPopup();
    ASSERT_TRUE(d.m_comboDevices->GetDroppedState());
    AddBridge("1002");
    d.UpdateDeviceList();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001"}));
    EXPECT_EQ(d.m_deviceCount, 1);

    // No UpdateDeviceList call follows: closing the list must itself bring in the bridge that was
    // held back.
    d.m_comboDevices->hidePopup();
    ProcessPostedEvents();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001", "1002"}));
    EXPECT_EQ(d.m_comboDevices->GetWindowText(), "1001");
    EXPECT_EQ(d.m_deviceCount, 2);
}

TEST_F(DeviceListTest, OpeningTheListRefreshesIt) {
    AddBridge("1001");
    CTamselDlg& d = ShowDialog();
    AddBridge("1002");
    // Opening must refresh before the list counts as open, since an open list is left unchanged.
    d.m_comboDevices->showPopup();
    EXPECT_EQ(Items(d.m_comboDevices), QStringList({"1001", "1002"}));
    d.m_comboDevices->hidePopup();
}

// A bridge comes or goes while the list is open, then the user clicks an
// item: the pick is kept by its serial number where that is still listed.
TEST_F(DeviceListTest, APickMadeWhileBridgesChangeLandsOnItsSerial) {
    struct Case {
        const char* name;
        std::function<void(sim::Bench&)> changeWhileOpen;
        // Counted in the list as it was opened, with "1001" in row 0 and "1002" in row 1, whatever
        // has changed since.
        int pickedRow;
        QStringList items;
        QString selected;
    };
    // Each case picks "1002". When "1001" leaves, the pick moves from row 1 to row 0; when "1002"
    // itself leaves, the first remaining item is selected.
    const std::vector<Case> cases = {
        {"arrival",
         [](sim::Bench& b) { b.addXkvBridge({"1003"}, sim::Bench::defaultNetworkSettings(1)); },
         1,
         {"1001", "1002", "1003"},
         "1002"},
        {"another one leaves", [](sim::Bench& b) { b.unplug("1001"); }, 1, {"1002"}, "1002"},
        {"the picked one leaves", [](sim::Bench& b) { b.unplug("1002"); }, 1, {"1001"}, "1001"},
    };
    for (const Case& c : cases) {
        AddBridge("1001");
        AddBridge("1002");
        CTamselDlg& d = ShowDialog();
        d.m_comboDevices->showPopup();
        c.changeWhileOpen(wiring.bench());
        ProcessPostedEvents();
        QAbstractItemView* view = d.m_comboDevices->view();
        // visualRect answers in the viewport's coordinates, so the click must go to the viewport
        // and not to the view.
        const QRect row = view->visualRect(view->model()->index(c.pickedRow, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
        ProcessPostedEvents();
        EXPECT_FALSE(d.m_comboDevices->GetDroppedState()) << c.name;
        EXPECT_EQ(Items(d.m_comboDevices), c.items) << c.name;
        EXPECT_EQ(d.m_comboDevices->GetWindowText(), c.selected) << c.name;
        // Called by hand so that the next case can show a dialog of its own. GoogleTest calls it
        // once more after the test body, so TearDown must bear being repeated.
        TearDown();
        while (wiring.bench().size() > 0) {
            wiring.bench().removeAt(0);
        }
    }
}
