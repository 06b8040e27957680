#include "settings/RefreshTokenStore.h"

#include "platform/ProgramDirectory.h"
#include "settings/PasswordProtector.h"
#include "utilities/WholeFile.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <qt6keychain/keychain.h>

namespace postwarden {

namespace {
constexpr std::chrono::milliseconds busDeadline{5000};
constexpr std::chrono::milliseconds keychainDeadline{30000};
} // namespace

RefreshTokenStore::RefreshTokenStore(const ProgramDirectory& dir, QString account)
    : m_dir(dir), m_account(std::move(account)) {}

QString RefreshTokenStore::filePath() const {
    return m_dir.file(fileName());
}

QCoro::Task<bool> RefreshTokenStore::secretServiceRuns() const {
    if (m_fileOnly || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        co_return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    // Asked without blocking: a bus that does not answer counts as none.
    QDBusPendingCallWatcher watcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"),
                                                               QStringLiteral("org.freedesktop.secrets")));
    if (!watcher.isFinished() &&
        !(co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished, busDeadline)).has_value())
        co_return false;
    const QDBusPendingReply<bool> reply = watcher;
    co_return reply.isValid() && reply.value();
}

QString RefreshTokenStore::loadFile() const {
    const auto stored = WholeFile::read(filePath());
    if (!stored || stored->isEmpty())
        return {};
    return PasswordProtector(m_dir).open(stored->trimmed());
}

bool RefreshTokenStore::saveFile(const QString& token) {
    if (token.isEmpty()) {
        if (QFile::exists(filePath()) && !QFile::remove(filePath())) {
            m_failure = fileName() + QStringLiteral(" could not be removed");
            return false;
        }
        return true;
    }
    PasswordProtector protector(m_dir);
    const QByteArray sealed = protector.seal(token);
    if (sealed.isEmpty()) {
        m_failure = protector.failure();
        return false;
    }
    return WholeFile::write(filePath(), sealed, WholeFile::Access::OwnerOnly, WholeFile::Durability::Synced,
                            &m_failure);
}

QCoro::Task<QString> RefreshTokenStore::load() {
    if (co_await secretServiceRuns()) {
        QKeychain::ReadPasswordJob job(serviceName());
        job.setAutoDelete(false);
        job.setKey(m_account);
        job.start();
        if ((co_await qCoro(&job, &QKeychain::Job::finished, keychainDeadline)).has_value() &&
            job.error() == QKeychain::NoError) {
            m_place = Place::SecretService;
            co_return job.textData();
        }
    }
    m_place = Place::SealedFile;
    co_return loadFile();
}

QCoro::Task<bool> RefreshTokenStore::save(QString token) {
    m_failure.clear();
    if (co_await secretServiceRuns()) {
        std::unique_ptr<QKeychain::Job> job;
        if (token.isEmpty()) {
            auto remove = std::make_unique<QKeychain::DeletePasswordJob>(serviceName());
            job = std::move(remove);
        } else {
            auto write = std::make_unique<QKeychain::WritePasswordJob>(serviceName());
            write->setTextData(token);
            job = std::move(write);
        }
        job->setAutoDelete(false);
        job->setKey(m_account);
        job->start();
        const bool done =
            (co_await qCoro(job.get(), &QKeychain::Job::finished, keychainDeadline)).has_value();
        if (done && (job->error() == QKeychain::NoError ||
                     (token.isEmpty() && job->error() == QKeychain::EntryNotFound))) {
            m_place = Place::SecretService;
            // No sealed copy stays behind once the secret service holds the token.
            co_return saveFile(QString());
        }
    }
    m_place = Place::SealedFile;
    co_return saveFile(token);
}

} // namespace postwarden
