#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace postwarden::test {

TestEnvironment::TestEnvironment() : dir(temp.path()), log(dir, clock), setup(dir, clock, log, polling) {
    log.setServerNameSource([this] { return setup.config.pop3Server; });
}

QByteArray TestEnvironment::readFile(const QString& name) const {
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestEnvironment::writeFile(const QString& name, const QByteArray& content) const {
    const QString full = path(name);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile file(full);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

bool TestEnvironment::restart() {
    setup.config = AppConfig();
    setup.stats = AppStats();
    setup.zones.clear();
    setup.form = ConfigFormModel();
    return setup.loadSettings();
}

QString corpusDir() {
    return QStringLiteral(POSTWARDEN_CORPUS_DIR);
}

QString testDataDir() {
    return QStringLiteral(POSTWARDEN_TEST_DATA_DIR);
}

QByteArray corpusFile(const QString& relativePath) {
    QFile file(corpusDir() + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace postwarden::test
