#pragma once
// Helpers shared by the text forms, JSON forms and hash codes of the provisioning
// values: "Head(name: value, ...)" text, enumeration names and hash combination.
#include "ondrel_capabilities/enum_info.h"
#include "ondrel_core/firmware/modbus.h"
#include "ondrel_core/utils/hash.h"
#include "ondrel_core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel::provision_detail {

inline QString text(const QString &v) { return v; }
inline QString text(qint64 v) { return QString::number(v); }
inline QString text(int v) { return QString::number(v); }
inline QString text(double v) { return QString::number(v, 'g', 17); }
inline QString text(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

template <OndrelEnum E>
QString text(E v)
{
    return enumToString(v);
}

// The Modbus enumerations have their own text forms ("ModbusParity.even").
template <typename E>
    requires(std::is_enum_v<E> && !OndrelEnum<E>)
QString text(E v)
{
    return ::ondrel::toString(v);
}

template <typename T>
auto text(const T &v) -> decltype(v.toString())
{
    return v.toString();
}

template <typename T>
QString text(const std::optional<T> &v)
{
    return v ? text(*v) : QStringLiteral("null");
}

template <typename T>
QString text(const QList<T> &list)
{
    QStringList parts;
    for (const T &v : list)
        parts << text(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

/// "Head(name: value, name: value)".
class TextForm {
public:
    explicit TextForm(const char *head) : m_out(QLatin1String(head) + QLatin1Char('(')) {}

    template <typename T>
    TextForm &f(const char *name, const T &value)
    {
        if (!m_first)
            m_out += QStringLiteral(", ");
        m_first = false;
        m_out += QLatin1String(name) + QStringLiteral(": ") + text(value);
        return *this;
    }

    QString done() const { return m_out + QLatin1Char(')'); }

private:
    QString m_out;
    bool m_first = true;
};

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
