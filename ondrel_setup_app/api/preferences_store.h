#pragma once
// The platform's key-value preferences store: texts, integers and booleans that survive
// restarts. Values are held in memory, so a write is visible to every later read at
// once; the returned task completes when the value is saved and fails (IoException)
// when saving failed.
//
//   auto prefs = std::make_shared<QSettingsPreferencesStore>();          // the app
//   auto prefs = std::make_shared<QSettingsPreferencesStore>(tmpFile);   // tests
//   auto prefs = std::make_shared<MemoryPreferencesStore>();             // tests
#include <QCoroTask>
#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace ondrel {

class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual bool contains(const QString &key) const = 0;
    /// none when absent or not of the asked type.
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<bool> getBool(const QString &key) const = 0;

    virtual QCoro::Task<> setString(QString key, QString value) = 0;
    virtual QCoro::Task<> setInt(QString key, qint64 value) = 0;
    virtual QCoro::Task<> setBool(QString key, bool value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

/// Preferences in a QSettings store: the application's own (native format) by default,
/// or an INI file at `filePath`.
class QSettingsPreferencesStore final : public PreferencesStore {
public:
    QSettingsPreferencesStore();
    explicit QSettingsPreferencesStore(const QString &filePath);

    bool contains(const QString &key) const override;
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> setInt(QString key, qint64 value) override;
    QCoro::Task<> setBool(QString key, bool value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QCoro::Task<> put(QString key, QVariant value);
    QCoro::Task<> save();
    std::unique_ptr<QSettings> m_settings;
};

/// Preferences in memory only; saving can be made to fail.
class MemoryPreferencesStore final : public PreferencesStore {
public:
    bool contains(const QString &key) const override { return m_values.contains(key); }
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    QCoro::Task<> setString(QString key, QString value) override;
    QCoro::Task<> setInt(QString key, qint64 value) override;
    QCoro::Task<> setBool(QString key, bool value) override;
    QCoro::Task<> remove(QString key) override;

    /// Writes still change the values but report a failed save.
    void setFailSaves(bool fail) { m_failSaves = fail; }
    /// Number of writes and removals so far.
    int writeCount() const { return m_writes; }

private:
    QCoro::Task<> saved();
    QHash<QString, QVariant> m_values;
    bool m_failSaves = false;
    int m_writes = 0;
};

} // namespace ondrel
