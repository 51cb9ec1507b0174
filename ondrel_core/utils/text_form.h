#pragma once
// Text forms of value types: "Head(name: value, name: value)". A field's value reads
// through TextOf<T>; other headers add specialisations for their own types before use.
#include "ondrel_core/utils/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace ondrel {

/// How a value reads inside a text form. The general case is the value's own toString().
template <typename T>
struct TextOf {
    static QString of(const T &v) { return v.toString(); }
};

template <>
struct TextOf<QString> {
    static QString of(const QString &v) { return v; }
};

template <>
struct TextOf<bool> {
    static QString of(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
};

template <>
struct TextOf<int> {
    static QString of(int v) { return QString::number(v); }
};

template <>
struct TextOf<qint64> {
    static QString of(qint64 v) { return QString::number(v); }
};

template <>
struct TextOf<double> {
    static QString of(double v) { return QString::number(v, 'g', 17); }
};

/// A JSON string reads as its text, anything else as compact JSON.
template <>
struct TextOf<Json> {
    static QString of(const Json &v)
    {
        if (v.is_string())
            return fromStd(v.get_ref<const std::string &>());
        return QString::fromUtf8(dumpJson(v));
    }
};

template <>
struct TextOf<QMap<QString, QString>> {
    static QString of(const QMap<QString, QString> &map)
    {
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(": ") + it.value();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
};

template <typename T>
struct TextOf<std::optional<T>> {
    static QString of(const std::optional<T> &v) { return v ? TextOf<T>::of(*v) : QStringLiteral("null"); }
};

template <typename T>
struct TextOf<QList<T>> {
    static QString of(const QList<T> &list)
    {
        QStringList parts;
        for (const T &v : list)
            parts << TextOf<T>::of(v);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
};

/// Builds "Head(name: value, name: value)".
class TextForm {
public:
    explicit TextForm(const char *head) : m_out(QLatin1String(head) + QLatin1Char('(')) {}

    template <typename T>
    TextForm &f(const char *name, const T &value)
    {
        if (!m_first)
            m_out += QStringLiteral(", ");
        m_first = false;
        m_out += QLatin1String(name) + QStringLiteral(": ") + TextOf<T>::of(value);
        return *this;
    }

    QString done() const { return m_out + QLatin1Char(')'); }

private:
    QString m_out;
    bool m_first = true;
};

} // namespace ondrel
