/*
 * Stores secrets through QtKeychain jobs, or in a store it is given, and records the entry names
 * in a QSettings file, from which alone keys() is answered. makeJob() prepares a job, run() waits
 * for it, and its error is then either taken as an answer or thrown by fail(). Both write() and
 * remove() change the secret first and read the index only after that wait, so names saved by
 * other calls in the meantime are kept.
 */
#include "ondrel_device_api/keys/keychain_credential_store.h"

#include "ondrel_core/state/timer_source.h"
#include "ondrel_core/utils/errors.h"

#include <qt6keychain/keychain.h>

namespace ondrel {

namespace {
constexpr auto kIndexKey = "entries";

// run() can resume from within the job's own finished signal, so the job must not be destroyed at
// once: deleteLater() leaves that to the event loop.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, DeleteLater>;

template <class J>
JobPtr<J> makeJob(const QString &service, const QString &key)
{
    JobPtr<J> job(new J(service));
    // The job has to outlast its finished signal, because its error and text are read after run()
    // returns.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for its end on the timers (whose end throws
// WaitEndedException). Some back-ends finish inside start() already, so the end is noted
// before starting.
QCoro::Task<> run(QKeychain::Job *job, TimerSource &timers)
{
    // Shared with the lambda, because the job and its connection live on until deleteLater() takes
    // effect, which is after this frame has ended if the wait throws.
    auto done = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
    job->start();
    if (!*done)
        co_await timers.nextSignal(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    QString text = QStringLiteral("credential store error %1").arg(int(job.error()));
    if (!job.errorString().isEmpty())
        text += QStringLiteral(" (") + job.errorString() + QLatin1Char(')');
    // This is the type FallbackCredentialStore catches, so when it wraps this store, a job error
    // that ends here makes it switch to memory.
    throw CredentialStoreUnavailable(text);
}
} // namespace

KeychainCredentialStore::KeychainCredentialStore(TimerSource &timers, QString service, QString indexFile)
    : m_service(std::move(service))
    , m_timers(&timers)
    , m_index(indexFile.isEmpty()
                  ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ondrel"),
                                                QStringLiteral("credential-index"))
                  : std::make_unique<QSettings>(indexFile, QSettings::IniFormat))
{
}

// `secrets` must not be null: m_timers stays null here, and read, write and remove dereference it
// whenever m_secrets is unset.
KeychainCredentialStore::KeychainCredentialStore(std::shared_ptr<CredentialStore> secrets, QString indexFile)
    : m_secrets(std::move(secrets)), m_index(std::make_unique<QSettings>(indexFile, QSettings::IniFormat))
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

QStringList KeychainCredentialStore::index() const
{
    return m_index->value(QLatin1String(kIndexKey)).toStringList();
}

void KeychainCredentialStore::setIndex(const QStringList &names)
{
    const QVariant before = m_index->value(QLatin1String(kIndexKey));
    m_index->setValue(QLatin1String(kIndexKey), names);
    m_index->sync();
    if (m_index->status() == QSettings::NoError)
        return;
    // What stays in memory must match the file, or a later save would carry it anyway.
    if (before.isValid())
        m_index->setValue(QLatin1String(kIndexKey), before);
    else
        m_index->remove(QLatin1String(kIndexKey));
    throw IoException(QStringLiteral("credential index %1 could not be saved").arg(m_index->fileName()));
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    if (m_secrets)
        co_return co_await m_secrets->read(key);
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get(), *m_timers);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::writeSecret(QString key, QString value)
{
    if (m_secrets) {
        co_await m_secrets->write(key, value);
        co_return;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get(), *m_timers);
    if (job->error() != QKeychain::NoError)
        fail(*job);
}

QCoro::Task<> KeychainCredentialStore::removeSecret(QString key)
{
    if (m_secrets) {
        co_await m_secrets->remove(key);
        co_return;
    }
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get(), *m_timers);
    // An entry that is already gone counts as removed, so remove() goes on to drop its name from
    // the index.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    co_await writeSecret(key, value);
    QStringList names = index();
    // Replacing a listed entry needs no index save, so the take-back below concerns only a name
    // that was not listed.
    if (names.contains(key))
        co_return;
    names << key;
    std::optional<IoException> failure;
    try {
        setIndex(names);
    } catch (const IoException &e) {
        failure = e;
    }
    if (!failure)
        co_return;
    // An entry missing from the index would outlive "clear all": take it back.
    try {
        co_await removeSecret(key);
    } catch (const Exception &) {
        // The write fails either way; the failure below names the cause.
    }
    throw *failure;
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    // Secret first: if its deletion fails, the name stays listed and a later clear can try again.
    co_await removeSecret(key);
    QStringList names = index();
    if (names.removeAll(key) > 0)
        setIndex(names);
}

QCoro::Task<QStringList> KeychainCredentialStore::keys()
{
    co_return index();
}

} // namespace ondrel
