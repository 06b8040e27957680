#include "application/OnlineHelp.h"

#include "application/UserNotices.h"
#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"
#include "platform/ProgramDirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace postwarden {

OnlineHelp::OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, QString baseAddress, QString localFolder)
    : m_boxes(boxes), m_opener(opener), m_base(std::move(baseAddress)), m_local(std::move(localFolder)) {}

OnlineHelp::OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, const ProgramDirectory& dir)
    : OnlineHelp(boxes, opener, defaultBaseAddress(), installedFolder(dir)) {}

QString OnlineHelp::installedFolder(const ProgramDirectory& dir) {
    const QString beside = dir.file(QStringLiteral("help"));
    if (QFileInfo(beside).isDir())
        return beside;
    // An installed copy keeps its pages under the prefix it was installed to, beside bin/; its
    // program directory is then the user's data folder, which holds none.
    for (const QString& base : {dir.path(), QCoreApplication::applicationDirPath()}) {
        const QString shared = QDir::cleanPath(base + QStringLiteral("/../share/postwarden/help"));
        if (QFileInfo(shared).isDir())
            return shared;
    }
    return beside;
}

QString OnlineHelp::defaultBaseAddress() {
    return QStringLiteral(POSTWARDEN_HELP_BASE_URL);
}

QStringList OnlineHelp::topics() {
    return {QStringLiteral("configform"),   QStringLiteral("upstream"),     QStringLiteral("receipts"),
            QStringLiteral("misc"),         QStringLiteral("blacklists"),   QStringLiteral("import"),
            QStringLiteral("stats"),        QStringLiteral("viewdatabase"), QStringLiteral("mhelpdbpopup"),
            QStringLiteral("sr1"),          QStringLiteral("form1"),        QStringLiteral("bmp"),
            QStringLiteral("controlpanel"), QStringLiteral("clientconfig"), QStringLiteral("filterorder")};
}

bool OnlineHelp::isTopic(const QString& key) {
    static const QStringList known = topics();
    return known.contains(key, Qt::CaseSensitive);
}

QString OnlineHelp::pageAddress(const QString& key) const {
    if (m_base.isEmpty())
        return QUrl::fromLocalFile(m_local + QLatin1Char('/') + key + QStringLiteral("/index.html"))
            .toString();
    return m_base + QStringLiteral("/Postwarden/onlinehelp/") + key + QStringLiteral("/index.shtml");
}

QCoro::Task<> OnlineHelp::showOnlineHelp(QString key) {
    if (!isTopic(key))
        co_return;
    const auto answer = co_await m_boxes.ask(QStringLiteral("Access online HELP through your browser?"),
                                             key + QStringLiteral(" HELP"), MessageBoxes::Buttons::YesNo,
                                             MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::No)
        UserNotices::openOrTell(m_opener, m_boxes, pageAddress(key));
}

} // namespace postwarden
