// One emulated bridge served as a USB HID device through configfs and
// FunctionFS on a USB device controller: dummy_hcd on this machine, or the
// device port of a board, where a real host then sees a bridge stand-in.
//
// The chip decides everything the host sees: ep0 requests get the chip's
// answers (or a stall where it refuses); the OUT endpoint is read one
// packet at a time and only while the chip's TX FIFO has room, so the host
// meets NAKs and usbhid's writes block as with a real chip; input reports
// go out at the chip's pace, one per poll of the host.
#pragma once

#include "served/ServedBridge.h"
#include "usb/Gadget.h"

#include <linux/usb/ch9.h>

#include <atomic>
#include <thread>

namespace usb {

class UsbBridge final : public served::ServedBridge {
public:
    // `name` is unique on the machine; `controller` is the device
    // controller to bind to.
    UsbBridge(std::shared_ptr<sim::EmulatedBridge> chip, std::string name, std::string controller);
    ~UsbBridge() override;

    bool plug(served::SetupError* error) override;
    void unplug() override;
    bool plugged() const override { return m_plugged; }
    std::optional<std::string> waitForNode(int timeoutMs) const override;

private:
    void runControl();
    void runCollect();
    void runInput();
    void runOutput();
    void handleSetup(const ::usb_ctrlrequest& request);
    // Waits, bounded, while the other thread has a transfer in hand that
    // the host has seen end.
    static void settle(const std::atomic<bool>& inHand);
    // Sleeps `ms` in short steps; false once the bridge is going away.
    bool pause(int ms) const;
    // The hidraw node the host made for this gadget, if sysfs still has one.
    std::optional<std::string> nodeOnHost() const;

    const std::string m_name;
    const std::string m_controller;
    bridge::report::ReportLayout m_layout;
    std::unique_ptr<Gadget> m_gadget;
    bool m_plugged = false;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_enabled{false};
    // The output thread has read a packet that is not in the TX FIFO yet.
    std::atomic<bool> m_outputInHand{false};
    // ep0 takes a Set Feature's data that the chip has not applied yet.
    std::atomic<bool> m_setInHand{false};
    std::thread m_control;
    std::thread m_collect;
    std::thread m_input;
    std::thread m_output;
};

} // namespace usb
