/*
 * Builds readings whose data is never null at construction, and failed copies that keep that data.
 */
#include "ondrel_setup_app/providers/device_data/device_reading.h"

namespace ondrel {

DeviceReading::DeviceReading() : m_data(Json::object()) {}

DeviceReading::DeviceReading(Json data) : m_data(std::move(data))
{
    if (m_data.is_null())
        m_data = Json::object();
}

DeviceReading DeviceReading::offline(AsyncError error) const
{
    DeviceReading r = *this;
    // Replaces a failure already copied from this reading, so only the latest remains.
    r.m_error.emplace(std::move(error));
    return r;
}

} // namespace ondrel
