#pragma once
// A device repository for tests of the key flow: it checks keys and exchanges tokens from
// a script and records what it was asked; every other device call fails as unused.
//
//   auto repo = std::make_shared<KeyCheckRepository>();
//   repo->accepted = {"right-key"};
//   repo->tokens.insert("ABCD1234", "long-device-key");
#include "ondrel_core/utils/errors.h"
#include "ondrel_device_api/repository/device_repository.h"

#include <QHash>
#include <QStringList>

namespace ondrel {

class KeyCheckRepository : public DeviceRepository {
public:
    /// Keys the device accepts.
    QStringList accepted;
    /// Every check fails as unreachable.
    bool unreachable = false;
    /// One-time tokens and the keys they give.
    QHash<QString, QString> tokens;
    /// Keys checked and tokens exchanged, in order.
    QStringList verified;
    QStringList exchanged;

    QCoro::Task<std::optional<QString>> fetchDevKeyFromToken(QString, QString token) override
    {
        exchanged << token;
        co_return tokens.contains(token) ? std::optional<QString>(tokens.value(token)) : std::nullopt;
    }
    QCoro::Task<bool> verifyPassword(DevDevice, QString key) override
    {
        verified << key;
        if (unreachable)
            throw Exception(QStringLiteral("Connection refused"));
        co_return accepted.contains(key);
    }
    QCoro::Task<HttpResponse> sendSetup(DevDevice, DeviceParams) override { throw StateError("unused"); }
    QCoro::Task<HttpResponse> readData(DevDevice) override { throw StateError("unused"); }
    QCoro::Task<> factoryReset(DevDevice) override { throw StateError("unused"); }
    QCoro::Task<> reboot(DevDevice) override { throw StateError("unused"); }
    QCoro::Task<DeviceWriteResult> writeConfig(DevDevice, DeviceParams) override { throw StateError("unused"); }
    QCoro::Task<> writeCtRatio(DevDevice, double) override { throw StateError("unused"); }
    QCoro::Task<> writeWifiMeterNetwork(DevDevice, WifiMeterSettings) override { throw StateError("unused"); }
    QCoro::Task<HttpResponse> readChart(DevDevice, DeviceParams) override { throw StateError("unused"); }
    QCoro::Task<std::optional<double>> readCtRatio(DevDevice) override { throw StateError("unused"); }
    QCoro::Task<WifiMeterSettings> readWifiMeterSettings(DevDevice) override { throw StateError("unused"); }
};

} // namespace ondrel
