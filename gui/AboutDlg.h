#pragma once

#include "bridge/HidUart.h"

#include <QDialog>
#include <map>

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    using VersionQuery = HID_UART_STATUS (*)(uint8_t* major, uint8_t* minor, int32_t* release);

    explicit CAboutDlg(QWidget* owner = nullptr);

    int DoModal();
    bool OnInitDialog();
    QWidget* GetDlgItem(int id) const;

    // The names the two version lines give: this project's bridge library
    // and the HID library beneath it.
    static constexpr const char* kBridgeLibraryName = "hiduart";
    static constexpr const char* kHidLibraryName = "hidapi";

    // Where the two version lines come from; tests put fakes here.
    static VersionQuery s_libraryVersion;
    static VersionQuery s_hidLibraryVersion;
    // What is beneath the bridge library: hidapi, unless something else
    // has taken its place (the demo's emulated bench).
    static const char* s_hidLibraryName;

private:
    std::map<int, QWidget*> m_controls;
};

// "<library>: Version <major>.<minor> (Release|Debug)"
QString FormatVersionLine(const char* library, CAboutDlg::VersionQuery query);

// The version of the hidapi that the process has loaded, which may be newer
// than the headers it was built with.
HID_UART_STATUS RunningHidapiVersion(uint8_t* major, uint8_t* minor, int32_t* release);
