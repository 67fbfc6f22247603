#include "button/ButtonMonitor.h"

#include "platform/DebugOut.h"

#include <QCoreApplication>

namespace {

// Made once on the user-interface thread; stopped when the application object goes.
ButtonDetectionMonitor* g_pButtonMonitor = nullptr;

struct DiscoveryRoots {
    std::string sysRoot = hid::kSysRoot;
    std::string devRoot = hid::kDevRoot;
};

DiscoveryRoots& Roots()
{
    static DiscoveryRoots roots;
    return roots;
}

void DestroyButtonMonitor()
{
    delete g_pButtonMonitor;
    g_pButtonMonitor = nullptr;
}

} // namespace

void StartButtonPressDetection()
{
    platform::OutputDebugString("In StartButtonPressDetection(), in DLL\n");
    if (!ButtonNotifyWindow() && !EnsureButtonNotifyWindow())
        platform::OutputDebugString("In StartButtonPressDetection(), could not create hidden window\n");
    if (g_pButtonMonitor)
        return;

    g_pButtonMonitor = new ButtonDetectionMonitor(
        ButtonNotifyWindow(), std::make_unique<HIDUtilities>(Roots().sysRoot, Roots().devRoot));
    if (QCoreApplication::instance())
        qAddPostRoutine(DestroyButtonMonitor);
    // Without a device the monitor stays without a thread for the rest of the
    // run: discovery is not tried again.
    g_pButtonMonitor->Start();
}

ButtonDetectionMonitor* ButtonMonitor() { return g_pButtonMonitor; }

void SetButtonDiscoveryRootsForTesting(const std::string& sysRoot, const std::string& devRoot)
{
    Roots().sysRoot = sysRoot;
    Roots().devRoot = devRoot;
}
