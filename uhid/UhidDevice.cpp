#include "uhid/UhidDevice.h"

#include "served/SysfsFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <unistd.h>

namespace uhid {

using served::listDirectory;
using served::readFile;
using served::SetupError;

namespace {

// N comes from the array itself, so a 64-byte field takes at most 63 bytes of text. Longer text is
// cut without an error, and a cut phys would not match in findHidraw.
template <std::size_t N> void copyText(uint8_t (&field)[N], const std::string& text) {
    // The kernel reads these as C strings; always leave the terminator.
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

} // namespace

std::unique_ptr<UhidDevice> UhidDevice::create(const DeviceSetup& setup, SetupError* error) {
    const int fd = open(kUhidPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int cause = errno;
        if (error) {
            if (cause == ENOENT || cause == ENODEV || cause == ENXIO) {
                *error = {SetupError::NoUhid,
                          std::string(kUhidPath) +
                              " is missing: load the uhid module: modprobe uhid"};
            } else if (cause == EACCES || cause == EPERM) {
                *error = {SetupError::NoPermission,
                          std::string("cannot open ") + kUhidPath +
                              ": permission denied; needs root or write access to /dev/uhid"};
            } else {
                *error = {SetupError::Failed,
                          std::string("cannot open ") + kUhidPath + ": " + std::strerror(cause)};
            }
        }
        return nullptr;
    }
    // Owns the descriptor from here on, so the early returns below close it through the
    // destructor.
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd));

    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    copyText(create.name, setup.name);
    copyText(create.phys, setup.phys);
    copyText(create.uniq, setup.uniq);
    create.bus = setup.bus;
    create.vendor = setup.vendor;
    create.product = setup.product;
    create.version = setup.version;
    create.country = 0;
    if (setup.descriptor.size() > sizeof create.rd_data) {
        if (error) {
            *error = {SetupError::Failed, "the report descriptor is too long for uhid"};
        }
        // No device was registered, so the destructor must close the file without sending a
        // destroy event.
        device->m_destroyed = true;
        return nullptr;
    }
    create.rd_size = static_cast<uint16_t>(setup.descriptor.size());
    std::copy(setup.descriptor.begin(), setup.descriptor.end(), create.rd_data);
    if (!device->send(event)) {
        if (error) {
            *error = {SetupError::Failed, std::string("creating a device on ") + kUhidPath +
                                              " failed: " + std::strerror(errno)};
        }
        device->m_destroyed = true;
        return nullptr;
    }
    return device;
}

UhidDevice::~UhidDevice() {
    destroy();
    close(m_fd);
}

void UhidDevice::destroy() {
    if (m_destroyed) {
        return;
    }
    // Set before the send, so that the destructor sends nothing after an explicit destroy, and a
    // failed send is not tried again.
    m_destroyed = true;
    uhid_event event{};
    event.type = UHID_DESTROY;
    send(event);
}

// uhid takes one event per write, so a short count is a failure, not a cue to write the rest.
bool UhidDevice::send(const uhid_event& event) {
    for (;;) {
        const ssize_t written = write(m_fd, &event, sizeof event);
        if (written == static_cast<ssize_t>(sizeof event)) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

std::optional<uhid_event> UhidDevice::readEvent(int timeoutMs) {
    pollfd pfd{m_fd, POLLIN, 0};
    // The descriptor blocks, so the wait must be bounded here and not in read; a negative timeout
    // waits without limit.
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready <= 0 || !(pfd.revents & POLLIN)) {
        return std::nullopt;
    }
    uhid_event event{};
    const ssize_t got = read(m_fd, &event, sizeof event);
    if (got <= 0) {
        return std::nullopt;
    }
    return event;
}

bool UhidDevice::sendInput(std::span<const uint8_t> report) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    const std::size_t length = std::min(report.size(), sizeof event.u.input2.data);
    event.u.input2.size = static_cast<uint16_t>(length);
    std::copy_n(report.begin(), length, event.u.input2.data);
    return send(event);
}

bool UhidDevice::replyGetReport(uint32_t requestId, uint16_t error,
                                std::span<const uint8_t> report) {
    uhid_event event{};
    event.type = UHID_GET_REPORT_REPLY;
    auto& reply = event.u.get_report_reply;
    reply.id = requestId;
    reply.err = error;
    // With an error set no data goes out, whatever report holds.
    const std::size_t length = error ? 0 : std::min(report.size(), sizeof reply.data);
    reply.size = static_cast<uint16_t>(length);
    std::copy_n(report.begin(), length, reply.data);
    return send(event);
}

bool UhidDevice::replySetReport(uint32_t requestId, uint16_t error) {
    uhid_event event{};
    event.type = UHID_SET_REPORT_REPLY;
    event.u.set_report_reply.id = requestId;
    event.u.set_report_reply.err = error;
    return send(event);
}

std::optional<std::string> UhidDevice::findHidraw(const std::string& phys) {
    const std::string devices = "/sys/bus/hid/devices/";
    for (const std::string& name : listDirectory(devices)) {
        const std::string uevent = readFile(devices + name + "/uevent");
        // The newline ends the match at the full value: phys "a/1" must not find a device whose
        // line is HID_PHYS=a/10.
        if (uevent.find("HID_PHYS=" + phys + "\n") == std::string::npos) {
            continue;
        }
        // Gives the first node in name order. Without a hidraw entry yet the body never runs, and
        // the caller can ask again, as waitForNode does.
        for (const std::string& node : listDirectory(devices + name + "/hidraw")) {
            return "/dev/" + node;
        }
    }
    return std::nullopt;
}

} // namespace uhid
