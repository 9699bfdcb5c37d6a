#include "usb/ControlRequest.h"

#include "usb/UsbDescriptors.h"

namespace usb {

// A shorter answer is left as it is, not padded: 20 bytes for a request of 64 stay 20.
std::vector<uint8_t> cutToRequest(std::vector<uint8_t> answer, std::size_t length) {
    if (answer.size() > length) {
        answer.resize(length);
    }
    return answer;
}

ControlAction decideControl(const SetupPacket& setup, std::span<const uint8_t> reportDescriptor,
                            const bridge::report::ReportLayout& layout) {
    const uint8_t high = static_cast<uint8_t>(setup.value >> 8);
    const uint8_t low = static_cast<uint8_t>(setup.value & 0xff);
    ControlAction action;
    if (setup.requestType == kRequestTypeInInterfaceStandard &&
        setup.request == kRequestGetDescriptor) {
        // The low byte is the descriptor's index; the interface has one
        // descriptor of each class type.
        if (low != 0) {
            return action;
        }
        if (high == kDescriptorTypeReport) {
            action.kind = ControlAction::Send;
            action.bytes =
                cutToRequest({reportDescriptor.begin(), reportDescriptor.end()}, setup.length);
        } else if (high == kDescriptorTypeHid) {
            action.kind = ControlAction::Send;
            action.bytes = cutToRequest(hidDescriptor(reportDescriptor.size()), setup.length);
        }
        return action;
    }
    if (setup.requestType == kRequestTypeInInterfaceClass && setup.request == kHidGetReport) {
        if (high == kReportTypeFeature && layout.feature.contains(low)) {
            action.kind = ControlAction::GetFeature;
        } else if ((high == kReportTypeInput && layout.input.contains(low)) ||
                   (high == kReportTypeOutput && layout.output.contains(low))) {
            action.kind = ControlAction::GetData;
            action.dataType = high == kReportTypeInput ? bridge::report::ReportType::Input
                                                       : bridge::report::ReportType::Output;
        } else {
            return action;
        }
        action.reportId = low;
        action.length = setup.length;
        return action;
    }
    if (setup.requestType == kRequestTypeOutInterfaceClass && setup.request == kHidSetReport &&
        high == kReportTypeFeature) {
        const auto declared = layout.feature.find(low);
        if (declared != layout.feature.end() && setup.length == declared->second + 1) {
            action.kind = ControlAction::SetFeature;
            action.reportId = low;
            action.length = setup.length;
        }
        return action;
    }
    if (setup.requestType == kRequestTypeOutInterfaceClass && setup.request == kHidSetIdle &&
        setup.length == 0) {
        action.kind = ControlAction::Acknowledge;
    }
    return action;
}

} // namespace usb
