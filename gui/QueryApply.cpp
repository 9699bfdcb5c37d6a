// Reading and writing the device's network settings.
#include "gui/TamselDlg.h"

#include "core/AddressCheck.h"
#include "core/DeviceCommands.h"
#include "core/DotsToCommas.h"
#include "core/Messages.h"
#include "core/ResponseParser.h"
#include "core/SubnetCheck.h"
#include "gui/BusyCursor.h"
#include "gui/ControlIds.h"
#include "gui/platform/MessageBox.h"
#include "gui/platform/WinComboBox.h"

#include <array>

int CTamselDlg::DotsToCommas(QString& text) {
    return protocol::DotsToCommas(text);
}

// Only sends: no reply is read here. The answers come in through PollReceive, and
// ParseResponseLine puts them in the fields.
void CTamselDlg::QueryNetworkSettings() {
    for (const QString& command : core::queryCommands()) {
        SendCommand(command, true);
    }
}

void CTamselDlg::OnBnClickedButtonRefresh() {
    const gui::BusyCursor busy(this);
    QueryNetworkSettings();
}

void CTamselDlg::OnBnClickedButtonClearInfo() {
    // Empties the display fields alone; the edit fields and the DHCP list keep what they hold, so
    // the values to send are not lost.
    for (int id :
         {IDC_STATIC_IP, IDC_STATIC_MAC, IDC_STATIC_MASK, IDC_STATIC_GATEWAY, IDC_STATIC_DHCP}) {
        SetDlgItemText(id, QString());
    }
}

void CTamselDlg::OnBnClickedButtonSetToDevice() {
    core::NetworkChanges changes;
    const int dhcp = m_comboDhcp->GetCurSel();
    // The list index is the setting: 0 is disabled and 1 enabled, the same order ParseResponseLine
    // selects by. With nothing selected (-1) dhcpEnabled is not assigned.
    if (dhcp == 0 || dhcp == 1) {
        changes.dhcpEnabled = dhcp == 1;
    }
    // The pointers lead into changes, so the loop below fills it while it checks. The last item is
    // the field's name for the error text.
    const std::array<std::tuple<int, QString*, const char*>, 3> addresses = {
        std::tuple{IDC_EDIT_IP, &changes.ip, "IP address"},
        std::tuple{IDC_EDIT_MASK, &changes.mask, "subnet mask"},
        std::tuple{IDC_EDIT_GATEWAY, &changes.gateway, "gateway"}};
    // A device may take any text as its address and drop off the network:
    // check them all before the first command goes out.
    for (const auto& [editId, value, field] : addresses) {
        *value = GetDlgItemText(editId);
        // An empty field passes the check; the first bad address ends the whole request with
        // nothing sent.
        if (!value->isEmpty() && !core::isAddress(*value)) {
            platform::MessageBox(this, core::badAddressText(QString::fromLatin1(field), *value));
            return;
        }
    }
    // A mask with holes or a gateway outside the subnet: the device takes
    // them and drops off the network, so the user confirms.
    std::vector<core::SubnetProblem> problems =
        core::subnetProblems(core::parseAddress(changes.ip), core::parseAddress(changes.mask),
                             core::parseAddress(changes.gateway));
    // Problems reported against the IP address itself are dropped, so only those of the other
    // fields can raise the question.
    std::erase_if(problems, [](const auto& p) { return p.field == core::AddressField::Ip; });
    if (!problems.empty() && !platform::AskYesNo(this, core::sendAnywayText(problems))) {
        return;
    }
    // Made only after the questions, so the busy cursor covers the sending and not the message
    // boxes.
    const gui::BusyCursor busy(this);
    for (const QString& command : core::applyCommands(changes)) {
        SendCommand(command, true);
    }
}

void CTamselDlg::ParseResponseLine(QString line) {
    const protocol::ResponseFields fields = protocol::ParseResponse(line);
    // The first items are references into fields, which must outlive this table. An edit id of 0
    // marks a value that is only displayed: the MAC has no edit field.
    const std::array<std::tuple<const std::optional<QString>&, int, int>, 4> values = {
        std::tuple<const std::optional<QString>&, int, int>{fields.ip, IDC_STATIC_IP, IDC_EDIT_IP},
        {fields.mac, IDC_STATIC_MAC, 0},
        {fields.mask, IDC_STATIC_MASK, IDC_EDIT_MASK},
        {fields.gateway, IDC_STATIC_GATEWAY, IDC_EDIT_GATEWAY}};
    for (const auto& [value, displayId, editId] : values) {
        // A line need not carry every value; a field the line does not mention keeps its present
        // text.
        if (!value) {
            continue;
        }
        SetDlgItemText(displayId, *value);
        if (editId != 0) {
            // The edit field follows the device's answer, replacing anything typed there but not
            // yet sent.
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
