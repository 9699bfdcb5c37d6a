#include "usb/Gadget.h"

#include "served/SysfsFiles.h"
#include "usb/UsbDescriptors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace usb {

namespace {

using served::listDirectory;
using served::SetupError;

// A file that cannot be opened gives an empty string, the same as an empty first line.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Permission is checked first, since loading a module would not help there. ENOENT and ENODEV lead
// to the modprobe hint only if the caller names a module; with an empty name they are reported as
// a plain failure.
SetupError failure(const std::string& operation, int cause, const std::string& missingModule) {
    if (cause == EACCES || cause == EPERM) {
        return {SetupError::NoPermission,
                operation + ": permission denied; serving USB gadgets needs root"};
    }
    if (!missingModule.empty() && (cause == ENOENT || cause == ENODEV)) {
        return {SetupError::NoUhid, operation + ": " + std::strerror(cause) +
                                        "; load the kernel module: modprobe " + missingModule};
    }
    return {SetupError::Failed, operation + ": " + std::strerror(cause)};
}

// One write and no loop: FunctionFS expects each block whole in a single call, so a short write
// counts as a failure.
bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// configfs must be mounted for the gadget directories to exist; a minimal
// system (an initramfs) may not have done it.
bool ensureGadgetRoot(SetupError* error) {
    if (exists(kGadgetRoot)) {
        return true;
    }
    if (!exists(kConfigFsRoot)) {
        *error = {SetupError::NoUhid, std::string(kConfigFsRoot) +
                                          " is missing: this kernel has no configfs; load it "
                                          "with: modprobe configfs"};
        return false;
    }
    // The directory exists even when nothing is mounted on it, so being empty is the sign that the
    // mount is missing. EBUSY is accepted as already mounted.
    if (listDirectory(kConfigFsRoot).empty()) {
        if (mount("configfs", kConfigFsRoot, "configfs", 0, nullptr) != 0 && errno != EBUSY) {
            *error =
                failure(std::string("mounting configfs at ") + kConfigFsRoot, errno, "configfs");
            return false;
        }
    }
    // Checked again because the mount can only show this directory if the gadget framework is
    // loaded.
    if (!exists(kGadgetRoot)) {
        *error = {SetupError::NoUhid, std::string(kGadgetRoot) +
                                          " is missing: load the USB gadget framework: "
                                          "modprobe libcomposite"};
        return false;
    }
    return true;
}

} // namespace

// Returns exactly `wanted` names, or none and an error. With three controllers and one taken, a
// wish for 2 succeeds and a wish for 3 gives InUse. The names are not reserved: if another gadget
// takes one in the meantime, bind() reports it.
std::vector<std::string> freeControllers(std::size_t wanted, SetupError* error) {
    if (!ensureGadgetRoot(error)) {
        return {};
    }
    const std::vector<std::string> all = listDirectory(kControllerRoot);
    if (all.empty()) {
        *error = {SetupError::NoUhid,
                  std::string("no USB device controller in ") + kControllerRoot +
                      ": load the software one with: modprobe dummy_hcd num=" +
                      std::to_string(wanted) + ", or use a board with a USB device port"};
        return {};
    }
    std::vector<std::string> taken;
    for (const std::string& gadget : listDirectory(kGadgetRoot)) {
        // A gadget that is not bound has an empty UDC line, which matches no controller name.
        taken.push_back(readLine(std::string(kGadgetRoot) + "/" + gadget + "/UDC"));
    }
    std::vector<std::string> free;
    for (const std::string& name : all) {
        if (std::find(taken.begin(), taken.end(), name) == taken.end()) {
            free.push_back(name);
        }
    }
    if (free.size() < wanted) {
        *error = {SetupError::InUse,
                  "serving " + std::to_string(wanted) +
                      " bridges needs as many free USB device "
                      "controllers; " +
                      std::to_string(free.size()) + " of " + std::to_string(all.size()) + " in " +
                      kControllerRoot +
                      " are free (the others are in use by another gadget): unbind those, or load "
                      "more with: modprobe dummy_hcd num=" +
                      std::to_string(wanted)};
        return {};
    }
    free.resize(wanted);
    return free;
}

// A directory that already exists counts as made and is recorded too, so the destructor will try
// to remove it. The order of the records matters, as removal runs backwards through them.
bool Gadget::makeDirectory(const std::string& path, SetupError* error,
                           const std::string& missingModule) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = failure("creating " + path, errno, missingModule);
        return false;
    }
    m_made.push_back(path);
    return true;
}

bool Gadget::writeAttribute(const std::string& relative, const std::string& value,
                            SetupError* error) {
    const std::string path = m_dir + "/" + relative;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = failure("opening " + path, errno, {});
        return false;
    }
    const ssize_t written = write(fd, value.data(), value.size());
    // Saved before close, which may change errno.
    const int cause = errno;
    close(fd);
    if (written != static_cast<ssize_t>(value.size())) {
        if (cause == EBUSY) {
            *error = {SetupError::InUse, "writing \"" + value + "\" to " + path +
                                             ": the USB device controller is in use by another "
                                             "gadget: unbind it first"};
        } else {
            *error = failure("writing \"" + value + "\" to " + path, cause, {});
        }
        return false;
    }
    return true;
}

std::unique_ptr<Gadget> Gadget::create(const GadgetSetup& setup, SetupError* error) {
    if (!ensureGadgetRoot(error)) {
        return nullptr;
    }
    std::unique_ptr<Gadget> gadget(new Gadget);
    Gadget& g = *gadget;
    g.m_dir = std::string(kGadgetRoot) + "/" + setup.name;
    const std::string function = "functions/ffs." + setup.name;
    if (!g.makeDirectory(g.m_dir, error, "libcomposite") ||
        !g.makeDirectory(g.m_dir + "/strings/0x409", error, {}) ||
        !g.makeDirectory(g.m_dir + "/" + kConfiguration, error, {})) {
        return nullptr;
    }
    for (const ConfigFsAttribute& attribute : gadgetAttributes(setup.vendorId, setup.productId)) {
        if (!g.writeAttribute(attribute.path, attribute.value, error)) {
            return nullptr;
        }
    }
    if (!g.writeAttribute("strings/0x409/manufacturer", setup.manufacturer, error) ||
        !g.writeAttribute("strings/0x409/product", setup.product, error) ||
        !g.writeAttribute("strings/0x409/serialnumber", setup.serialNumber, error) ||
        !g.makeDirectory(g.m_dir + "/" + function, error, "usb_f_fs")) {
        return nullptr;
    }
    g.m_link = g.m_dir + "/" + kConfiguration + "/ffs." + setup.name;
    if (symlink((g.m_dir + "/" + function).c_str(), g.m_link.c_str()) != 0) {
        *error = failure("linking the FunctionFS function into " + g.m_dir, errno, {});
        g.m_link.clear();
        return nullptr;
    }
    mkdir(kMountRoot, 0755);
    g.m_mount = std::string(kMountRoot) + "/" + setup.name;
    if (!g.makeDirectory(g.m_mount, error, {})) {
        return nullptr;
    }
    if (mount(setup.name.c_str(), g.m_mount.c_str(), "functionfs", 0, nullptr) != 0) {
        *error = failure("mounting FunctionFS at " + g.m_mount, errno, "usb_f_fs");
        return nullptr;
    }
    g.m_mounted = true;
    g.m_ep0 = open((g.m_mount + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (g.m_ep0 < 0 || !writeAll(g.m_ep0, setup.descriptors) || !writeAll(g.m_ep0, setup.strings)) {
        *error = failure("handing the interface descriptors to " + g.m_mount + "/ep0", errno, {});
        return nullptr;
    }
    // Non-blocking only for the wait until the host configures the device,
    // so that a thread of ours never sleeps there forever; once the endpoint
    // is enabled a read or write waits for the host as usual.
    g.m_in = open((g.m_mount + "/" + kInEndpointFile).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    g.m_out = open((g.m_mount + "/" + kOutEndpointFile).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (g.m_in < 0 || g.m_out < 0) {
        *error = failure("opening the endpoints in " + g.m_mount, errno, {});
        return nullptr;
    }
    return gadget;
}

bool Gadget::bind(const std::string& controller, SetupError* error) {
    if (!writeAttribute("UDC", controller, error)) {
        return false;
    }
    // Set only after the write succeeded, so unbind() never releases a controller this gadget did
    // not get.
    m_bound = true;
    return true;
}

// Does nothing when not bound, so calling it before the destructor does is harmless. A failed
// write is ignored and the gadget counts as unbound either way.
void Gadget::unbind() {
    if (!m_bound) {
        return;
    }
    SetupError ignored;
    // configfs takes a newline as "no controller".
    writeAttribute("UDC", "\n", &ignored);
    m_bound = false;
}

// Undoes create() in reverse. The descriptors are closed before the unmount, which would fail as
// busy with files open; the link goes before the directories, since configfs refuses to remove a
// function or configuration that is still linked.
Gadget::~Gadget() {
    unbind();
    for (const int fd : {m_out, m_in, m_ep0}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (m_mounted) {
        umount(m_mount.c_str());
    }
    if (!m_link.empty()) {
        unlink(m_link.c_str());
    }
    // Backwards, so that children go before their parents: the mount point first and the gadget's
    // own directory last. In configfs rmdir takes the attribute files along, so they need no
    // removal of their own.
    for (auto made = m_made.rbegin(); made != m_made.rend(); ++made) {
        rmdir(made->c_str());
    }
}

} // namespace usb
