#include "gui/DialogTemplate.h"

#include "gui/ControlIds.h"

#include <array>

namespace ui {
namespace {

using K = ControlKind;
// These short names keep a table row on one line. Flags combine with |: the baud rate edit has H |
// D | G | T, so it starts hidden and disabled, carries the group start flag and takes its place in
// the tab order.
constexpr unsigned H = kHidden;
constexpr unsigned D = kDisabled;
constexpr unsigned R = kAlignRight;
constexpr unsigned T = kTabStop;
constexpr unsigned G = kGroupStart;
constexpr int L = 8; // label height

// clang-format off
constexpr std::array kMainControls = {
    ControlTemplate{ 1, IDC_STATIC, nullptr, K::GroupBox, "Connection", 7, 7, 131, 50, 0, 0},
    ControlTemplate{ 2, IDC_COMBO_DEVICES, "IDC_COMBO_DEVICES", K::ComboBox, "", 11, 20, 121, 172, T, 0},
    ControlTemplate{ 3, IDC_CHECK_CONNECT, "IDC_CHECK_CONNECT", K::PushCheckBox, "&Connect", 83, 36, 50, 14, G | T, 0},
    ControlTemplate{ 4, IDC_STATIC, nullptr, K::Label, "Manufacturer:", 148, 20, 47, L, R, IDC_STATIC_MANUFACTURER},
    ControlTemplate{ 5, IDC_STATIC, nullptr, K::Label, "Product:", 167, 35, 28, L, R, IDC_STATIC_PRODUCT},
    ControlTemplate{ 6, IDC_STATIC, nullptr, K::GroupBox, "Configuration", 7, 60, 131, 68, H, 0},
    ControlTemplate{ 7, IDC_STATIC, nullptr, K::Label, "Baud Rate:", 14, 72, 37, L, H, IDC_EDIT_BAUD},
    ControlTemplate{ 8, IDC_EDIT_BAUD, "IDC_EDIT_BAUD", K::Edit, "", 11, 82, 122, 13, H | D | G | T, 0},
    ControlTemplate{ 9, IDC_STATIC, nullptr, K::Label, "D:", 13, 99, 8, L, H, IDC_COMBO_DATA_BITS},
    ControlTemplate{10, IDC_COMBO_DATA_BITS, "IDC_COMBO_DATA_BITS", K::ComboBox, "", 11, 109, 24, 106, H | D | T, 0},
    ControlTemplate{11, IDC_STATIC, nullptr, K::Label, "P:", 41, 99, 8, L, H, IDC_COMBO_PARITY},
    ControlTemplate{12, IDC_COMBO_PARITY, "IDC_COMBO_PARITY", K::ComboBox, "", 39, 109, 24, 110, H | D | T, 0},
    ControlTemplate{13, IDC_STATIC, nullptr, K::Label, "S:", 68, 99, 8, L, H, IDC_COMBO_STOP_BITS},
    ControlTemplate{14, IDC_COMBO_STOP_BITS, "IDC_COMBO_STOP_BITS", K::ComboBox, "", 66, 109, 37, 116, H | D | T, 0},
    ControlTemplate{15, IDC_STATIC, nullptr, K::Label, "FC:", 108, 99, 12, L, H, IDC_COMBO_FLOW_CONTROL},
    ControlTemplate{16, IDC_COMBO_FLOW_CONTROL, "IDC_COMBO_FLOW_CONTROL", K::ComboBox, "", 106, 109, 27, 118, H | D | T, 0},
    ControlTemplate{17, IDC_STATIC, nullptr, K::Label, "Transmit:", 7, 137, 31, L, H, IDC_EDIT_TRANSMIT},
    ControlTemplate{18, IDC_EDIT_TRANSMIT, "IDC_EDIT_TRANSMIT", K::MultiLineEdit, "", 5, 147, 199, 45, H | G | T, 0},
    ControlTemplate{19, IDC_BUTTON_TRANSMIT, "IDC_BUTTON_TRANSMIT", K::PushButton, "&Transmit", 10, 193, 50, 14, H | G | T, 0},
    ControlTemplate{20, IDC_RADIO_ASCII, "IDC_RADIO_ASCII", K::RadioButton, "Ascii", 77, 187, 30, 10, H | G, 0},
    ControlTemplate{21, IDC_RADIO_HEX, "IDC_RADIO_HEX", K::RadioButton, "Hex", 77, 198, 29, 10, H, 0},
    ControlTemplate{22, IDC_STATIC, nullptr, K::Label, "Receive:", 262, 181, 29, L, H, IDC_EDIT_RECEIVE},
    ControlTemplate{23, IDC_EDIT_RECEIVE, "IDC_EDIT_RECEIVE", K::HexEdit, "", 138, 188, 252, 19, H | G | T, 0},
    ControlTemplate{24, IDC_BUTTON_CLEAR, "IDC_BUTTON_CLEAR", K::PushButton, "C&lear", 209, 177, 50, 14, H | G | T, 0},
    ControlTemplate{25, IDC_STATIC, nullptr, K::GroupBox, "Device Information", 144, 7, 262, 97, 0, 0},
    ControlTemplate{26, IDC_STATIC, nullptr, K::Label, "IP-Adr.:", 167, 55, 27, L, R, IDC_STATIC_IP},
    ControlTemplate{27, IDC_STATIC_IP, "IDC_STATIC_IP", K::ValueDisplay, "", 197, 53, 74, 12, 0, 0},
    ControlTemplate{28, IDC_STATIC_MANUFACTURER, "IDC_STATIC_MANUFACTURER", K::ValueDisplay, "", 198, 18, 202, 12, 0, 0},
    ControlTemplate{29, IDC_STATIC_PRODUCT, "IDC_STATIC_PRODUCT", K::ValueDisplay, "", 198, 33, 201, 12, 0, 0},
    ControlTemplate{30, IDC_STATIC, nullptr, K::Label, "MAC Adr.:", 159, 87, 34, L, R, IDC_STATIC_MAC},
    ControlTemplate{31, IDC_STATIC_MAC, "IDC_STATIC_MAC", K::ValueDisplay, "", 197, 85, 74, 12, 0, 0},
    ControlTemplate{32, IDC_STATIC, nullptr, K::Label, "Subnet Mask:", 278, 55, 44, L, R, IDC_STATIC_MASK},
    ControlTemplate{33, IDC_STATIC_MASK, "IDC_STATIC_MASK", K::ValueDisplay, "", 326, 53, 74, 12, 0, 0},
    ControlTemplate{34, IDC_STATIC, nullptr, K::Label, "Gateway Adr.:", 275, 69, 48, L, R, IDC_STATIC_GATEWAY},
    ControlTemplate{35, IDC_STATIC_GATEWAY, "IDC_STATIC_GATEWAY", K::ValueDisplay, "", 326, 68, 74, 12, 0, 0},
    ControlTemplate{36, IDC_STATIC, nullptr, K::Label, "DHCP:", 172, 70, 22, L, R, IDC_STATIC_DHCP},
    ControlTemplate{37, IDC_STATIC_DHCP, "IDC_STATIC_DHCP", K::ValueDisplay, "", 197, 68, 74, 12, 0, 0},
    ControlTemplate{38, IDC_STATIC, nullptr, K::GroupBox, "IP Configuration", 143, 106, 260, 69, 0, 0},
    ControlTemplate{39, IDC_STATIC, nullptr, K::Label, "IP-Adr.:", 163, 120, 27, L, R, IDC_EDIT_IP},
    ControlTemplate{40, IDC_STATIC, nullptr, K::Label, "Subnet Mask:", 279, 120, 44, L, R, IDC_EDIT_MASK},
    ControlTemplate{41, IDC_STATIC, nullptr, K::Label, "Gateway Adr.:", 275, 136, 48, L, R, IDC_EDIT_GATEWAY},
    ControlTemplate{42, IDC_STATIC, nullptr, K::Label, "DHCP:", 167, 137, 22, L, R, IDC_COMBO_DHCP},
    ControlTemplate{43, IDC_EDIT_IP, "IDC_EDIT_IP", K::Edit, "", 197, 118, 74, 12, T, 0},
    ControlTemplate{44, IDC_EDIT_MASK, "IDC_EDIT_MASK", K::Edit, "", 326, 118, 74, 12, T, 0},
    ControlTemplate{45, IDC_EDIT_GATEWAY, "IDC_EDIT_GATEWAY", K::Edit, "", 326, 134, 74, 12, T, 0},
    ControlTemplate{46, IDC_COMBO_DHCP, "IDC_COMBO_DHCP", K::ComboBox, "", 197, 134, 74, 172, T, 0},
    ControlTemplate{47, IDC_BUTTON_REFRESH, "IDC_BUTTON_REFRESH", K::PushButton, "&Refresh", 349, 87, 50, 14, T, 0},
    ControlTemplate{48, IDC_BUTTON_SET_TO_DEVICE, "IDC_BUTTON_SET_TO_DEVICE", K::PushButton, "&Set to Device", 348, 157, 50, 14, T, 0},
    ControlTemplate{49, IDC_STATIC, nullptr, K::Separator, "", 149, 48, 255, 1, 0, 0},
    ControlTemplate{50, IDC_BUTTON_CLEAR_INFO, "IDC_BUTTON_CLEAR_INFO", K::PushButton, "Clear &Info", 280, 87, 43, 14, T, 0},
    ControlTemplate{51, IDOK, "IDOK", K::PushButton, "Clo&se", 348, 179, 50, 14, G | T, 0},
};

// Numbers start again at 1, as they need to be unique within one template only. The first two
// texts have object names but the id IDC_STATIC, so they are missing from the map BuildControls
// returns; the two version labels have ids of their own and can be reached through it. OK is the
// one button in either table with kDefaultButton, so Enter presses it.
constexpr std::array kAboutControls = {
    ControlTemplate{1, IDC_STATIC, nullptr, K::Icon, "", 14, 23, 20, 20, 0, 0},
    ControlTemplate{2, IDC_STATIC, "IDC_STATIC_PRODUCT_LINE", K::Label, "Ondaro  Version 1.2", 42, 14, 189, 8, G, 0},
    ControlTemplate{3, IDC_STATIC, "IDC_STATIC_LEGAL", K::Label, "Copyright (C) 2026 Brenvalt", 42, 44, 189, 8, G, 0},
    ControlTemplate{4, IDOK, "IDOK", K::PushButton, "OK", 181, 55, 50, 14, kDefaultButton | G | T, 0},
    ControlTemplate{5, IDC_STATIC_LIB_VERSION, "IDC_STATIC_LIB_VERSION", K::Label, "hiduart: Version ", 42, 24, 189, 8, G, 0},
    ControlTemplate{6, IDC_STATIC_HID_VERSION, "IDC_STATIC_HID_VERSION", K::Label, "hidapi: Version", 42, 34, 189, 8, G, 0},
};

// The Configuration group fits in the left column where the template has it.
// The rest goes below the Close button: the transmit box with its button and
// radios, then the receive view across the whole width, so that a dump line
// holds as many bytes as it can.
constexpr std::array kRawTrafficPlaces = {
    ControlPlace{17, 7, 200, 31, L},     // "Transmit:"
    ControlPlace{18, 7, 210, 334, 46},   // IDC_EDIT_TRANSMIT
    ControlPlace{19, 348, 210, 50, 14},  // IDC_BUTTON_TRANSMIT
    ControlPlace{20, 348, 230, 30, 10},  // IDC_RADIO_ASCII
    ControlPlace{21, 348, 242, 29, 10},  // IDC_RADIO_HEX
    ControlPlace{22, 7, 264, 29, L},     // "Receive:"
    ControlPlace{23, 7, 274, 397, 100},  // IDC_EDIT_RECEIVE
    ControlPlace{24, 348, 258, 50, 14},  // IDC_BUTTON_CLEAR
};
// clang-format on

constexpr std::array<const char*, 4> kDataBits = {"5", "6", "7", "8"};
// GetUartSettings sends the position as the parity code: N is 0, O is 1, E is 2, M is 3 and S is
// 4. A new entry in the middle would shift the codes after it.
constexpr std::array<const char*, 5> kParity = {"N", "O", "E", "M", "S"};
// Position 1 covers both longer stop settings with a single code. "1" stands first, so selecting
// by that text finds it ahead of "1.5/2", which begins the same way.
constexpr std::array<const char*, 2> kStopBits = {"1", "1.5/2"};
// SetDefaultUartSettings selects "No" by its text, so a changed wording must be changed there as
// well.
constexpr std::array<const char*, 2> kFlowControl = {"No", "HW"};
// Disabled is position 0 and Enabled position 1; swapping them would reverse what a position
// means.
constexpr std::array<const char*, 2> kDhcp = {"Disabled", "Enabled"};

// Pairs each combo box id with its list. The lists differ in length, so rows refer to the arrays
// above, which therefore have to be constants of the namespace and not locals. IDC_COMBO_DEVICES
// is absent because UpdateDeviceList fills it with serial numbers at run time.
constexpr std::array kComboItems = {
    ComboItems{IDC_COMBO_DATA_BITS, kDataBits}, ComboItems{IDC_COMBO_PARITY, kParity},
    ComboItems{IDC_COMBO_STOP_BITS, kStopBits}, ComboItems{IDC_COMBO_FLOW_CONTROL, kFlowControl},
    ComboItems{IDC_COMBO_DHCP, kDhcp},
};

constexpr DialogTemplate kMain{IDD_MAIN, "XKV - Ondaro", 411, 207, kMainControls};
constexpr DialogTemplate kAbout{IDD_ABOUTBOX, "About Ondaro", 238, 76, kAboutControls};
// Tall enough for the status bar below the receive view.
constexpr DialogLayout kRawTraffic{411, 394, kRawTrafficPlaces, 23};

} // namespace

const DialogTemplate& MainDialogTemplate() {
    return kMain;
}
const DialogTemplate& AboutDialogTemplate() {
    return kAbout;
}
// Same width as the main template, but 394 units high instead of 207. The receive view ends at 274
// + 100 = 374, so 20 units remain for the status bar. Controls 6 to 16 are hidden in the template
// yet not listed here, so they appear at their template places.
const DialogLayout& RawTrafficLayout() {
    return kRawTraffic;
}
// The order of the items is part of the contract, because GetUartSettings reads selections back as
// positions; fill the boxes in this order and without sorting.
std::span<const ComboItems> MainDialogComboItems() {
    return kComboItems;
}

// An unknown id gives an empty string, not null, so the result can go straight into a string
// conversion. The texts are literals, so the caller has nothing to free.
const char* LoadString(int id) {
    switch (id) {
    case IDS_ABOUTBOX:
        return "&About Tamsel...";
    case IDS_READY:
        return "Ready";
    default:
        return "";
    }
}

} // namespace ui
