#include "gui/platform/WaylandSeat.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>

namespace platform {
namespace {

// The few calls of libwayland-client that listing the globals takes. The
// library is the one Qt's Wayland plugin has loaded already; the program
// does not link it, so that it builds and runs where Wayland is absent.
struct WaylandClient {
    using Connect = void* (*)(const char*);
    using Disconnect = void (*)(void*);
    using Roundtrip = int (*)(void*);
    using GetVersion = uint32_t (*)(void*);
    using MarshalFlags = void* (*)(void*, uint32_t, const void*, uint32_t, uint32_t, ...);
    using AddListener = int (*)(void*, void (**)(void), void*);
    using Destroy = void (*)(void*);

    Connect connect = nullptr;
    Disconnect disconnect = nullptr;
    Roundtrip roundtrip = nullptr;
    GetVersion getVersion = nullptr;
    MarshalFlags marshalFlags = nullptr;
    AddListener addListener = nullptr;
    Destroy destroy = nullptr;
    const void* registryInterface = nullptr;

    bool complete() const {
        return connect && disconnect && roundtrip && getVersion && marshalFlags && addListener &&
               destroy && registryInterface;
    }
};

template <typename T> void bind(void* library, const char* name, T& to) {
    to = reinterpret_cast<T>(dlsym(library, name));
}

const WaylandClient& client() {
    static const WaylandClient loaded = [] {
        WaylandClient c;
        void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (library == nullptr) {
            library = dlopen("libwayland-client.so.0", RTLD_NOW);
        }
        if (library == nullptr) {
            return c;
        }
        bind(library, "wl_display_connect", c.connect);
        bind(library, "wl_display_disconnect", c.disconnect);
        bind(library, "wl_display_roundtrip", c.roundtrip);
        bind(library, "wl_proxy_get_version", c.getVersion);
        bind(library, "wl_proxy_marshal_flags", c.marshalFlags);
        bind(library, "wl_proxy_add_listener", c.addListener);
        bind(library, "wl_proxy_destroy", c.destroy);
        c.registryInterface = dlsym(library, "wl_registry_interface");
        return c;
    }();
    return loaded;
}

// wl_display.get_registry, and the registry's events, as the protocol
// numbers them.
constexpr uint32_t kGetRegistry = 1;
struct RegistryListener {
    void (*global)(void* data, void* registry, uint32_t name, const char* interface,
                   uint32_t version);
    void (*globalRemove)(void* data, void* registry, uint32_t name);
};

void onGlobal(void* data, void*, uint32_t, const char* interface, uint32_t) {
    if (interface != nullptr && std::strcmp(interface, "wl_seat") == 0) {
        *static_cast<bool*>(data) = true;
    }
}
void onGlobalRemove(void*, void*, uint32_t) {}

} // namespace

std::optional<bool> WaylandHasSeat() {
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        return std::nullopt;
    }
    const WaylandClient& wl = client();
    if (!wl.complete()) {
        return std::nullopt;
    }
    // WAYLAND_DISPLAY names the compositor, as it does for Qt.
    void* display = wl.connect(nullptr);
    if (display == nullptr) {
        return std::nullopt;
    }
    static const RegistryListener listener{&onGlobal, &onGlobalRemove};
    bool seat = false;
    void* registry = wl.marshalFlags(display, kGetRegistry, wl.registryInterface,
                                     wl.getVersion(display), 0, nullptr);
    std::optional<bool> answer;
    if (registry != nullptr) {
        wl.addListener(registry,
                       reinterpret_cast<void (**)(void)>(const_cast<RegistryListener*>(&listener)),
                       &seat);
        if (wl.roundtrip(display) >= 0) {
            answer = seat;
        }
        wl.destroy(registry);
    }
    wl.disconnect(display);
    return answer;
}

} // namespace platform
