#pragma once
// Windows: joins through the Native Wifi API (wlanapi). The first wireless interface
// scans, the first network in range whose name matches is chosen (a hidden network is
// taken by its exact name), a profile for it is stored (WPA2 personal with AES, WEP or
// open; see wlan_profile.h), the interface connects with that profile, and the join
// answers when the connection notification arrives: true when it succeeded, false when
// the attempt failed, nothing when none came within `connectLimit`. A failing API call
// raises WifiJoinError with the API's error number as the code.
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
