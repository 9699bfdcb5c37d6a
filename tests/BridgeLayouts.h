// Report layouts that bridge tests give their bridges.
#pragma once

#include "bridge/ReportDescriptor.h"

namespace testing_support {

// Every feature and output report declared at the full 63 bytes, a layout
// firmware often has: a report sent at any other length stalls.
inline bridge::report::ReportLayout fullLengthLayout() {
    bridge::report::ReportLayout layout = bridge::report::expectedBridgeLayout();
    for (auto* reports : {&layout.feature, &layout.output}) {
        for (auto& [id, length] : *reports) {
            length = 63;
        }
    }
    return layout;
}

} // namespace testing_support
