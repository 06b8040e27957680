#include "settings/PasswordProtector.h"

#include "platform/ProgramDirectory.h"
#include "utilities/WholeFile.h"

#include <QFile>
#include <sodium.h>

namespace postwarden {

namespace {
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}
} // namespace

PasswordProtector::PasswordProtector(const ProgramDirectory& dir) : m_dir(dir) {}

QString PasswordProtector::keyPath() const {
    return m_dir.file(QStringLiteral("config.key"));
}

QByteArray PasswordProtector::loadKey() const {
    QFile file(keyPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = file.read(crypto_secretbox_KEYBYTES + 1);
    return key.size() == crypto_secretbox_KEYBYTES ? key : QByteArray();
}

QByteArray PasswordProtector::loadOrCreateKey() {
    QByteArray key = loadKey();
    if (!key.isEmpty())
        return key;
    if (!sodiumReady())
        return {};
    key.resize(crypto_secretbox_KEYBYTES);
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    // The key is only used once it is safely on disk: a password sealed under a key that was
    // lost could never be opened again.
    if (!WholeFile::write(keyPath(), key, WholeFile::Access::OwnerOnly, WholeFile::Durability::Synced,
                          &m_failure)) {
        m_failure = QStringLiteral("config.key could not be written (") + m_failure + QLatin1Char(')');
        return {};
    }
    return key;
}

QByteArray PasswordProtector::seal(const QString& password) {
    m_failure.clear();
    if (password.isEmpty())
        return {};
    if (!sodiumReady()) {
        m_failure = QStringLiteral("the encryption library could not start");
        return {};
    }
    const QByteArray key = loadOrCreateKey();
    if (key.isEmpty())
        return {};
    const QByteArray plain = password.toUtf8();
    QByteArray box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce,
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return QByteArray(marker) + box.toBase64();
}

QString PasswordProtector::open(const QByteArray& stored, Outcome* outcome) const {
    auto report = [outcome](Outcome o) {
        if (outcome)
            *outcome = o;
    };
    if (!isSealed(stored)) {
        report(Outcome::Plain);
        return QString::fromLatin1(stored);
    }
    const QByteArray box = QByteArray::fromBase64(stored.mid(qstrlen(marker)));
    const QByteArray key = loadKey();
    if (!sodiumReady() || key.isEmpty() ||
        box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        report(Outcome::Failed);
        return {};
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
    const qsizetype cipherLength = box.size() - crypto_secretbox_NONCEBYTES;
    QByteArray plain(cipherLength - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   static_cast<unsigned long long>(cipherLength), nonce,
                                   reinterpret_cast<const unsigned char*>(key.constData())) != 0) {
        report(Outcome::Failed);
        return {};
    }
    report(Outcome::Opened);
    return QString::fromUtf8(plain);
}

} // namespace postwarden
