/*
 * Keeps typed preferences either in QSettings or in a hash, with one set of converters deciding
 * for both stores whether a stored value counts as the asked type. The QSettings setters all go
 * through put, which changes the value and then has save write it out and check the status; the
 * memory setters change the hash and let saved count the write or fail it. In both, the value
 * changes before saving is attempted, so a failed save leaves the new value readable.
 */
#include "ondrel_setup_app/api/preferences_store.h"

#include "ondrel_core/utils/errors.h"

namespace ondrel {

namespace {
// QSettings in INI form gives every value back as text; accept both forms.
std::optional<QString> asString(const QVariant &v)
{
    if (!v.isValid() || v.userType() == QMetaType::Bool)
        return std::nullopt;
    if (v.userType() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<qint64> asInt(const QVariant &v)
{
    // QVariant would turn a bool into 0 or 1, so bools are refused first. Text such as "42"
    // converts to 42; text that is no number gives none.
    if (!v.isValid() || v.userType() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    return std::nullopt;
}

std::optional<bool> asBool(const QVariant &v)
{
    if (!v.isValid())
        return std::nullopt;
    if (v.userType() == QMetaType::Bool)
        return v.toBool();
    // Only these exact lower-case spellings count: "True", "1" or a stored number gives none.
    if (v.userType() == QMetaType::QString) {
        const QString s = v.toString();
        if (s == QLatin1String("true"))
            return true;
        if (s == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}
} // namespace

QSettingsPreferencesStore::QSettingsPreferencesStore()
    : m_settings(std::make_unique<QSettings>())
{
}

QSettingsPreferencesStore::QSettingsPreferencesStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

bool QSettingsPreferencesStore::contains(const QString &key) const { return m_settings->contains(key); }

std::optional<QString> QSettingsPreferencesStore::getString(const QString &key) const
{
    return asString(m_settings->value(key));
}

std::optional<qint64> QSettingsPreferencesStore::getInt(const QString &key) const
{
    return asInt(m_settings->value(key));
}

std::optional<bool> QSettingsPreferencesStore::getBool(const QString &key) const
{
    return asBool(m_settings->value(key));
}

QCoro::Task<> QSettingsPreferencesStore::save()
{
    // sync writes pending changes at once instead of leaving them to the event loop, so the status
    // checked next covers this write.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw IoException(QStringLiteral("Cannot save preferences to %1").arg(m_settings->fileName()));
    co_return;
}

// Key and value are taken by value because a coroutine's reference parameters could dangle once it
// suspends.
QCoro::Task<> QSettingsPreferencesStore::put(QString key, QVariant value)
{
    m_settings->setValue(key, value);
    co_await save();
}

QCoro::Task<> QSettingsPreferencesStore::setString(QString key, QString value) { return put(std::move(key), value); }
QCoro::Task<> QSettingsPreferencesStore::setInt(QString key, qint64 value) { return put(std::move(key), value); }
QCoro::Task<> QSettingsPreferencesStore::setBool(QString key, bool value) { return put(std::move(key), value); }

QCoro::Task<> QSettingsPreferencesStore::remove(QString key)
{
    // QSettings also removes the settings below the key: removing "a" takes "a/b" with it.
    m_settings->remove(key);
    co_await save();
}

// An absent key yields an invalid QVariant, which the converters turn into none.
std::optional<QString> MemoryPreferencesStore::getString(const QString &key) const { return asString(m_values.value(key)); }
std::optional<qint64> MemoryPreferencesStore::getInt(const QString &key) const { return asInt(m_values.value(key)); }
std::optional<bool> MemoryPreferencesStore::getBool(const QString &key) const { return asBool(m_values.value(key)); }

QCoro::Task<> MemoryPreferencesStore::saved()
{
    // Counted before the failure check, so writes that report a failed save are included.
    ++m_writes;
    if (m_failSaves)
        throw IoException(QStringLiteral("Cannot save preferences"));
    co_return;
}

QCoro::Task<> MemoryPreferencesStore::setString(QString key, QString value)
{
    m_values.insert(key, value);
    return saved();
}

QCoro::Task<> MemoryPreferencesStore::setInt(QString key, qint64 value)
{
    m_values.insert(key, value);
    return saved();
}

QCoro::Task<> MemoryPreferencesStore::setBool(QString key, bool value)
{
    m_values.insert(key, value);
    return saved();
}

QCoro::Task<> MemoryPreferencesStore::remove(QString key)
{
    m_values.remove(key);
    return saved();
}

} // namespace ondrel
