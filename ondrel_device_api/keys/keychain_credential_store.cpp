#include "ondrel_device_api/keys/keychain_credential_store.h"

#include "ondrel_core/utils/errors.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace ondrel {

namespace {
constexpr auto kIndexKey = "entries";

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template <class J>
using JobPtr = std::unique_ptr<J, DeleteLater>;

template <class J>
JobPtr<J> makeJob(const QString &service, const QString &key)
{
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for its end. Some back-ends finish inside start() already,
// so the end is noted before starting.
QCoro::Task<> run(QKeychain::Job *job)
{
    bool done = false;
    QObject::connect(job, &QKeychain::Job::finished, job, [&done] { done = true; });
    job->start();
    if (!done)
        co_await qCoro(job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QKeychain::Job &job)
{
    QString text = QStringLiteral("credential store error %1").arg(int(job.error()));
    if (!job.errorString().isEmpty())
        text += QStringLiteral(" (") + job.errorString() + QLatin1Char(')');
    throw IoException(text);
}
} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service, QString indexFile)
    : m_service(std::move(service))
    , m_index(indexFile.isEmpty()
                  ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ondrel"),
                                                QStringLiteral("credential-index"))
                  : std::make_unique<QSettings>(indexFile, QSettings::IniFormat))
{
}

KeychainCredentialStore::~KeychainCredentialStore() = default;

QStringList KeychainCredentialStore::index() const
{
    return m_index->value(QLatin1String(kIndexKey)).toStringList();
}

void KeychainCredentialStore::setIndex(const QStringList &names)
{
    m_index->setValue(QLatin1String(kIndexKey), names);
    m_index->sync();
}

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job);
    co_return job->textData();
}

QCoro::Task<> KeychainCredentialStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        fail(*job);
    QStringList names = index();
    if (!names.contains(key)) {
        names << key;
        setIndex(names);
    }
}

QCoro::Task<> KeychainCredentialStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job);
    QStringList names = index();
    if (names.removeAll(key) > 0)
        setIndex(names);
}

QCoro::Task<QStringList> KeychainCredentialStore::keys()
{
    co_return index();
}

} // namespace ondrel
