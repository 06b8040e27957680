#pragma once

#include <QByteArray>
#include <QString>

namespace postwarden {

class ProgramDirectory;

// Keeps the POP3 password out of config.dat in the clear: it is sealed with authenticated
// encryption under a random key of this installation, kept in an owner-only key file in the
// program directory. The sealed form starts with a marker; a field without it is an older
// file's plain password.
class PasswordProtector final {
  public:
    static constexpr const char* marker = "PWSEAL1:";

    explicit PasswordProtector(const ProgramDirectory& dir);

    // The stored form of a password; empty stays empty. Empty on failure (no key file could
    // be made), so that the clear text is never written.
    QByteArray seal(const QString& password);
    // Why the last seal failed.
    QString failure() const { return m_failure; }

    enum class Outcome { Plain, Opened, Failed };
    // The password a stored field holds. A sealed field that cannot be opened gives an empty
    // password and Failed.
    QString open(const QByteArray& stored, Outcome* outcome = nullptr) const;

    static bool isSealed(const QByteArray& stored) { return stored.startsWith(marker); }
    QString keyPath() const;

  private:
    QByteArray loadKey() const;
    QByteArray loadOrCreateKey();

    const ProgramDirectory& m_dir;
    QString m_failure;
};

} // namespace postwarden
