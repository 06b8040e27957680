#pragma once

#include <QDateTime>
#include <QString>

namespace postwarden {

// How one check for new mail ended, as the tray icon and its notifications tell it.
struct CheckReport {
    enum class Result {
        Fine,               // the server was reached and the session ended in order
        LoginRefused,       // the server refused the user name or the password
        Unreachable,        // no connection, or the connection broke off
        CertificateRefused, // the secure connection was refused
        NotEncrypted,       // no login was sent: it would have crossed the network in the clear
    };
    Result result = Result::Fine;
    // The socket layer's or the TLS layer's own words, when there are any.
    QString detail;
    QDateTime when;
    // Messages this check filed into "Waiting Your Decision".
    int newPending = 0;

    bool failed() const { return result != Result::Fine; }
};

} // namespace postwarden
