#pragma once
// Raised by a setup write when the device refuses an unauthenticated write and no
// usable device key is known for it; the upload page catches it and asks for the key.
#include "ondrel_core/models/device/dev_device.h"
#include "ondrel_core/utils/errors.h"

namespace ondrel {

class DeviceAuthRequiredException : public Exception {
public:
    explicit DeviceAuthRequiredException(DevDevice device)
        : Exception(QStringLiteral("DeviceAuthRequiredException(%1: Devicekey required)").arg(device.ipAddress())),
          m_device(std::move(device))
    {
    }
    /// With the text of the call that was refused.
    DeviceAuthRequiredException(DevDevice device, const QString &message)
        : Exception(message), m_device(std::move(device))
    {
    }
    /// The device as it was when the write was attempted (without a usable key).
    const DevDevice &device() const { return m_device; }
    QString toString() const { return message(); }

private:
    DevDevice m_device;
};

} // namespace ondrel
