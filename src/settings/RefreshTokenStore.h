#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace postwarden {

class ProgramDirectory;

// Keeps the OAuth2 refresh token of one mailbox: in the desktop's secret service, through
// QtKeychain, where one runs on the session bus; otherwise sealed like the password
// (PasswordProtector) in an owner-only file in the program directory. The token is never
// written anywhere in the clear.
class RefreshTokenStore final {
  public:
    static QString fileName() { return QStringLiteral("oauth2.dat"); }
    static QString serviceName() { return QStringLiteral("Postwarden"); }

    // `account` names the mailbox ("user@server"); the sealed file holds one token.
    RefreshTokenStore(const ProgramDirectory& dir, QString account);

    // Where the token went the last time: in the secret service or the sealed file.
    enum class Place { SecretService, SealedFile };
    // Tests keep the token in the sealed file whatever the desktop runs.
    void useSealedFileOnly(bool only) { m_fileOnly = only; }

    // Empty when no token is kept.
    QCoro::Task<QString> load();
    // Keeps `token`; an empty one forgets it. False when it could not be kept anywhere.
    QCoro::Task<bool> save(QString token);
    Place place() const { return m_place; }
    QString failure() const { return m_failure; }

  private:
    QCoro::Task<bool> secretServiceRuns() const;
    QString filePath() const;
    QString loadFile() const;
    bool saveFile(const QString& token);

    const ProgramDirectory& m_dir;
    QString m_account;
    bool m_fileOnly = false;
    Place m_place = Place::SealedFile;
    QString m_failure;
};

} // namespace postwarden
