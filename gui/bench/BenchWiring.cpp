#include "gui/bench/BenchWiring.h"

#include "bridge/HidTransport.h"
#include "gui/platform/DeviceNotification.h"

namespace gui::bench {

BenchWiring::BenchWiring(std::unique_ptr<sim::Bench> bench)
    : m_bench(std::move(bench)), m_previousHidName(CAboutDlg::s_hidLibraryName),
      m_previousHidVersion(CAboutDlg::s_hidLibraryVersion), m_transport(*m_bench),
      m_notifier(*m_bench) {
    bridge::SetHidTransport(&m_transport);
    // The bench's version, as the bridge library reports its transport's;
    // the name that the demo's doctor gives it too.
    CAboutDlg::s_hidLibraryName = kHidLayerName;
    CAboutDlg::s_hidLibraryVersion = &HidUart_GetHidLibraryVersion;
    m_notifier.Start();
    platform::SetDeviceEventSource(&m_notifier);
}

BenchWiring::~BenchWiring() {
    CAboutDlg::s_hidLibraryName = m_previousHidName;
    CAboutDlg::s_hidLibraryVersion = m_previousHidVersion;
    platform::SetDeviceEventSource(nullptr);
    bridge::SetHidTransport(nullptr);
}

} // namespace gui::bench
