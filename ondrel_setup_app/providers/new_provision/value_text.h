#pragma once
// Helpers shared by the text forms, JSON forms and hash codes of the provisioning
// values: how enumerations read in text forms, their JSON names and hash codes.
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/utils/hash.h"
#include "ondrel_core/utils/json.h"
#include "ondrel_core/utils/text_form.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

// Enumerations read by their names; the Modbus ones have their own forms ("ModbusParity.even").
template <OndrelEnum E>
struct TextOf<E> {
    static QString of(E v) { return enumToString(v); }
};

template <typename E>
    requires(std::is_enum_v<E> && !OndrelEnum<E>)
struct TextOf<E> {
    static QString of(E v) { return ::ondrel::toString(v); }
};

} // namespace ondrel

namespace ondrel::provision_detail {

using ::ondrel::TextForm;

/// JSON of an enumeration: its value name.
template <OndrelEnum E>
Json nameJson(E v)
{
    return Json(valueName(v).toStdString());
}

template <typename E>
    requires(std::is_enum_v<E> && !OndrelEnum<E>)
Json nameJson(E v)
{
    return Json(::ondrel::valueName(v).toStdString());
}

template <typename E>
Json nameJson(const std::optional<E> &v)
{
    return v ? nameJson(*v) : Json(nullptr);
}

/// Hash of any enumeration by its index.
template <typename E>
    requires std::is_enum_v<E>
size_t enumHash(E v)
{
    return ::qHash(static_cast<int>(v));
}

} // namespace ondrel::provision_detail
