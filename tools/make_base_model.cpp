// Counts the tokens of the mail corpus into the base model the learned stage starts with:
//   postwarden_basemodel CORPUS_DIR OUTPUT
// CORPUS_DIR holds ham/*.eml and spam/*.eml. Tokens seen in a single message are left out:
// they say little about mail to come and would fill the user's counts.
#include "filtering/MessageTokens.h"
#include "store/TokenCounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace postwarden;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: postwarden_basemodel CORPUS_DIR OUTPUT\n");
        return 2;
    }
    const QTemporaryDir work;
    TokenCounts counts(work.filePath(TokenCounts::fileName()), 0);
    if (!work.isValid() || !counts.open()) {
        std::fprintf(stderr, "cannot make the counts: %s\n", qPrintable(counts.error()));
        return 1;
    }
    int learned = 0;
    for (const auto& [folder, kind] :
         {std::pair{"ham", TokenCounts::Kind::Good}, {"spam", TokenCounts::Kind::Spam}}) {
        const QDir dir(QDir(args[1]).filePath(QLatin1String(folder)));
        for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            if (!counts.learn(MessageTokens::fromMessage(file.readAll()), kind, 1)) {
                std::fprintf(stderr, "cannot count %s: %s\n", qPrintable(file.fileName()),
                             qPrintable(counts.error()));
                return 1;
            }
            ++learned;
        }
    }
    if (learned == 0) {
        std::fprintf(stderr, "no mail in %s\n", qPrintable(args[1]));
        return 1;
    }
    QSaveFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly) || out.write(counts.exportModel(2)) < 0 || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
