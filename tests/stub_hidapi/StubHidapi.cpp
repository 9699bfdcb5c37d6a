#include "StubHidapi.h"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <thread>

struct hid_device_ {
    std::string path;
};

namespace stubhid {

namespace {

constexpr std::size_t kFifoSize = 480;
constexpr uint8_t kUartEnable = 0x41;
constexpr uint8_t kUartStatus = 0x42;

std::vector<Device>& devices() {
    static std::vector<Device> all;
    return all;
}

int& opens() {
    static int count = 0;
    return count;
}

wchar_t* copyWide(const std::wstring& text) {
    auto* copy = static_cast<wchar_t*>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, text.c_str(), text.size());
    return copy;
}

} // namespace

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

Device* find(const std::string& path) {
    auto& all = devices();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Device& d) { return d.path == path; });
    return it == all.end() ? nullptr : &*it;
}

void addDevice(Device device) {
    std::lock_guard guard(lock());
    devices().push_back(std::move(device));
}

void reset() {
    std::lock_guard guard(lock());
    devices().clear();
    opens() = 0;
}

int openCalls() {
    std::lock_guard guard(lock());
    return opens();
}

} // namespace stubhid

using stubhid::Device;

extern "C" {

int hid_init(void) {
    return 0;
}

int hid_exit(void) {
    return 0;
}

const struct hid_api_version* hid_version(void) {
    static const hid_api_version running{0, 13, 1};
    return &running;
}

struct hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    std::lock_guard guard(stubhid::lock());
    hid_device_info* head = nullptr;
    hid_device_info** tail = &head;
    for (const Device& d : stubhid::devices()) {
        if (d.gone || (vendor_id != 0 && d.vendorId != vendor_id) ||
            (product_id != 0 && d.productId != product_id)) {
            continue;
        }
        for (int listing = 0; listing < d.listings; ++listing) {
            auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
            info->path = strdup(d.path.c_str());
            info->vendor_id = d.vendorId;
            info->product_id = d.productId;
            info->serial_number = stubhid::copyWide(d.serialNumber);
            info->manufacturer_string = stubhid::copyWide(d.manufacturer);
            info->product_string = stubhid::copyWide(d.product);
            info->usage = static_cast<unsigned short>(listing + 1);
            *tail = info;
            tail = &info->next;
        }
    }
    return head;
}

void hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* hid_open_path(const char* path) {
    std::lock_guard guard(stubhid::lock());
    ++stubhid::opens();
    const Device* d = stubhid::find(path);
    return d && !d->gone ? new hid_device_{path} : nullptr;
}

void hid_close(hid_device* dev) {
    delete dev;
}

int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    std::lock_guard guard(stubhid::lock());
    Device* d = stubhid::find(dev->path);
    if (!d || d->gone || length == 0) {
        return -1;
    }
    d->featureSets.emplace_back(data, data + length);
    const auto declared = d->featureLengths.find(data[0]);
    // The chip stalls a Set of another length than it declares.
    if (declared == d->featureLengths.end() || length != declared->second + 1) {
        return -1;
    }
    if (data[0] == stubhid::kUartEnable) {
        d->uartEnabled = data[1] != 0;
    }
    return static_cast<int>(length);
}

int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    std::lock_guard guard(stubhid::lock());
    Device* d = stubhid::find(dev->path);
    if (!d || d->gone || length == 0) {
        return -1;
    }
    const auto declared = d->featureLengths.find(data[0]);
    if (declared == d->featureLengths.end()) {
        return -1;
    }
    std::vector<uint8_t> answer(declared->second + 1, 0);
    answer[0] = data[0];
    if (data[0] == stubhid::kUartEnable) {
        answer[1] = d->uartEnabled ? 1 : 0;
    } else if (data[0] == stubhid::kUartStatus) {
        answer[1] = static_cast<uint8_t>(d->txWaiting & 0xFF);
        answer[2] = static_cast<uint8_t>(d->txWaiting >> 8);
    }
    const std::size_t sent = std::min(answer.size(), length);
    std::memcpy(data, answer.data(), sent);
    return static_cast<int>(sent);
}

int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    std::lock_guard guard(stubhid::lock());
    Device* d = stubhid::find(dev->path);
    if (!d || d->gone || length == 0) {
        return -1;
    }
    if (d->txWaiting + std::size_t{data[0]} > stubhid::kFifoSize) {
        // hidraw: the transfer times out after 5 s and the write fails.
        ++d->blockedWrites;
        return -1;
    }
    d->writes.emplace_back(data, data + length);
    return static_cast<int>(length);
}

int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    {
        std::lock_guard guard(stubhid::lock());
        Device* d = stubhid::find(dev->path);
        if (!d || d->gone) {
            return -1;
        }
        if (!d->input.empty()) {
            const std::vector<uint8_t> next = std::move(d->input.front());
            d->input.pop_front();
            const std::size_t copied = std::min(next.size(), length);
            std::memcpy(data, next.data(), copied);
            return static_cast<int>(copied);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(milliseconds, 1)));
    return 0;
}

} // extern "C"
