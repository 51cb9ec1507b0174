#pragma once
// The Wi-Fi joiner of the run and the haptic feedback hook, as providers.
//
//   std::shared_ptr<WifiJoiner> j = container.read(wifiJoinerProvider);
//   container.read(hapticsProvider)->impact(HapticImpact::medium);
//
//   // tests
//   auto joiner = std::make_shared<ScriptedWifiJoiner>();
//   ProviderContainer c({wifiJoinerProvider.overrideWithValue(joiner)}, &fakeTimers);
#include "ondrel_core/state/provider.h"
#include "ondrel_core/wifi/wifi_joiner.h"

#include <QList>
#include <functional>
#include <memory>

namespace ondrel {

/// Keep-alive, named "wifiJoinerProvider": the platform's joiner on the container's
/// timers (createSystemWifiJoiner), unless overridden.
extern const Provider<std::shared_ptr<WifiJoiner>> wifiJoinerProvider;

enum class HapticImpact { light, medium, heavy };

/// Haptic feedback of flows; the desktop has no such device, so by default it only
/// remembers the impacts asked for (tests read them).
class Haptics {
public:
    virtual ~Haptics() = default;
    virtual void impact(HapticImpact kind) { m_impacts.append(kind); }
    const QList<HapticImpact> &impacts() const { return m_impacts; }

private:
    QList<HapticImpact> m_impacts;
};

/// Keep-alive, named "hapticsProvider".
extern const Provider<std::shared_ptr<Haptics>> hapticsProvider;

} // namespace ondrel
