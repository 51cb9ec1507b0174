#pragma once
// Windows: joins through the Native Wifi API (wlanapi). Every wireless interface scans;
// the first interface that sees a network whose name matches is used, and the first
// such network in range is chosen (a hidden network is taken by its exact name). For the
// user's own network (WifiJoinRequest::keepSavedNetwork) a profile the system has saved
// for it is used as it stands; otherwise a profile is stored first: for the user's own
// network with the security the scan reports (open, WEP, WPA/WPA2 personal, WPA3 SAE;
// AES or TKIP), never replacing a saved one; for a device's hotspot as the request says
// (see wlan_join_plan.h, wlan_profile.h). The interface connects with the profile, and
// the join answers when the connection notification arrives: true when it succeeded,
// false when the attempt failed, nothing when none came within `connectLimit`. A failing
// API call raises WifiJoinError with the API's error number as the code.
//
//   auto joiner = createWindowsWifiJoiner(timers);     // only in Windows builds
#include "ondrel_core/wifi/wifi_joiner.h"

#include <chrono>
#include <memory>

namespace ondrel {

struct WindowsWifiJoinerOptions {
    std::chrono::milliseconds scanLimit{4000};
    std::chrono::milliseconds connectLimit{60000};
};

#ifdef _WIN32
std::shared_ptr<WifiJoiner> createWindowsWifiJoiner(TimerSource &timers, WindowsWifiJoinerOptions options = {});
#endif

} // namespace ondrel
