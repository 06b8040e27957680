#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace postwarden::test {

// Small readers the end-to-end tests share.
class MailFiles final {
  public:
    // The first address on the message's From line.
    static QString senderOf(const QByteArray& message) {
        static const QRegularExpression from(QStringLiteral("^From:[^\\n]*?([\\w.+-]+@[\\w.-]+)"),
                                             QRegularExpression::MultilineOption);
        return from.match(QString::fromLatin1(message)).captured(1);
    }

    // The contents of every file of a folder, in name order.
    static QList<QByteArray> filesOf(const QString& folder) {
        QList<QByteArray> contents;
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                contents.append(f.readAll());
        }
        return contents;
    }
};

} // namespace postwarden::test
