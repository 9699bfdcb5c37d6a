// Reading and writing the device's network settings.
#include "gui/TamselDlg.h"

#include "gui/platform/WinComboBox.h"
#include "core/DotsToCommas.h"
#include "core/ResponseParser.h"
#include "gui/ControlIds.h"

#include <array>

namespace {
constexpr std::array kQueryCommands = {"U2XK1DRI=1", "U2XK1NWP1?", "U2XK1NWP2?",
                                       "U2XK1NWP3?", "U2XK1NWP4?", "U2XK1NWP5?"};
enum Setting { kIpAddress = 1, kSubnetMask = 3, kGateway = 4, kDhcp = 5 };

QString SetCommand(int setting) {
    return QStringLiteral("U2XK1NWP%1=").arg(setting);
}
} // namespace

int CTamselDlg::DotsToCommas(QString& text) {
    return protocol::DotsToCommas(text);
}

void CTamselDlg::QueryNetworkSettings() {
    for (const char* command : kQueryCommands) {
        SendCommand(QString::fromLatin1(command), true);
    }
}

void CTamselDlg::OnBnClickedButtonRefresh() {
    QueryNetworkSettings();
}

void CTamselDlg::OnBnClickedButtonClearInfo() {
    for (int id :
         {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY, IDC_STATIC_DHCP}) {
        SetDlgItemText(id, QString());
    }
}

void CTamselDlg::OnBnClickedButtonSetToDevice() {
    QString dhcp = SetCommand(kDhcp);
    switch (m_comboDhcp->GetCurSel()) {
    case 0:
        dhcp += u'0';
        break;
    case 1:
        dhcp += u'1';
        break;
    default:
        break;
    }
    SendCommand(dhcp, true);

    const std::array<std::pair<int, Setting>, 3> addresses = {
        std::pair{IDC_EDIT_IP, kIpAddress}, std::pair{IDC_EDIT_MASK, kSubnetMask},
        std::pair{IDC_EDIT_GATEWAY, kGateway}};
    for (const auto& [editId, setting] : addresses) {
        QString value = GetDlgItemText(editId);
        if (value.isEmpty()) {
            continue;
        }
        DotsToCommas(value);
        SendCommand(SetCommand(setting) + value, true);
    }
}

void CTamselDlg::ParseResponseLine(QString line) {
    const protocol::ResponseFields fields = protocol::ParseResponse(line);
    const std::array<std::tuple<const std::optional<QString>&, int, int>, 4> values = {
        std::tuple<const std::optional<QString>&, int, int>{fields.ip, IDC_STATIC_IP, IDC_EDIT_IP},
        {fields.mac, IDC_STATIC_MAC, 0},
        {fields.mask, IDC_STATIC_MASK, IDC_EDIT_MASK},
        {fields.gateway, IDC_STATIC_GATEWAY, IDC_EDIT_GATEWAY}};
    for (const auto& [value, displayId, editId] : values) {
        if (!value) {
            continue;
        }
        SetDlgItemText(displayId, *value);
        if (editId != 0) {
            SetDlgItemText(editId, *value);
        }
    }
    if (fields.dhcpEnabled) {
        const bool enabled = *fields.dhcpEnabled;
        SetDlgItemText(IDC_STATIC_DHCP,
                       enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
        m_comboDhcp->SetCurSel(enabled ? 1 : 0);
    }
}
