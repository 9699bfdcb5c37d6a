// Identifiers of the dialogs, controls, strings and commands.
#pragma once

enum : int {
    IDD_ABOUTBOX = 100,
    IDS_ABOUTBOX = 101,
    IDD_MAIN = 102,
    IDS_READY = 103,
    IDR_MAINFRAME = 128,

    IDOK = 1,
    IDCANCEL = 2,
    IDC_STATIC = -1,

    IDC_STATIC_MANUFACTURER = 273,
    IDC_COMBO_DEVICES = 1000,
    IDC_COMBO_DHCP = 1001,
    IDC_CHECK_CONNECT = 1002,
    IDC_BUTTON_REFRESH = 1004,
    IDC_STATIC_PRODUCT = 1010,
    IDC_EDIT_BAUD = 1011,
    IDC_COMBO_DATA_BITS = 1012,
    IDC_COMBO_PARITY = 1013,
    IDC_COMBO_STOP_BITS = 1014,
    IDC_COMBO_FLOW_CONTROL = 1015,
    IDC_EDIT_TRANSMIT = 1016,
    IDC_EDIT_RECEIVE = 1017,
    IDC_BUTTON_TRANSMIT = 1018,
    IDC_RADIO_ASCII = 1019,
    IDC_RADIO_HEX = 1020,
    IDC_BUTTON_CLEAR = 1036,
    IDC_STATIC_LIB_VERSION = 1037,
    IDC_STATIC_HID_VERSION = 1038,
    IDC_STATIC_IP = 1054,
    IDC_STATIC_MAC = 1055,
    IDC_STATIC_MASK = 1056,
    IDC_STATIC_GATEWAY = 1057,
    IDC_STATIC_DHCP = 1058,
    IDC_EDIT_IP = 1060,
    IDC_EDIT_MASK = 1065,
    IDC_EDIT_GATEWAY = 1066,
    IDC_BUTTON_CLEAR_INFO = 11111,
    IDC_BUTTON_SET_TO_DEVICE = 11121,
};

// System commands. The low four bits of a system command id are reserved,
// so commands are compared after masking.
enum : unsigned {
    IDM_ABOUTBOX = 0x0010,
    SC_COMMAND_MASK = 0xFFF0,
    SC_MINIMIZE = 0xF020,
    SC_CLOSE = 0xF060,
};

enum : unsigned { ID_TIMER_READ = 1 };
constexpr int kReadTimerPeriodMs = 50;
