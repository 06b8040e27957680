#include "support/XvfbDisplay.h"

#include <QProcess>

namespace postwarden::test {

bool XvfbDisplay::start(const QString& screen) {
    m_name = m_xvfb.startXvfb(screen);
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("DISPLAY"), m_name);
    return !m_name.isEmpty();
}

QByteArray XvfbDisplay::xdotool(const QStringList& arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput().trimmed();
}

QString XvfbDisplay::waitForWindow(const QString& pattern) const {
    const QByteArray found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                                      QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern});
    return QString::fromLatin1(found.split('\n').first());
}

} // namespace postwarden::test
