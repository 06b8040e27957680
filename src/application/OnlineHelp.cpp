#include "application/OnlineHelp.h"

#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"

#include <QStringList>

namespace postwarden {

OnlineHelp::OnlineHelp(MessageBoxes& boxes, DesktopOpener& opener, QString baseAddress)
    : m_boxes(boxes), m_opener(opener), m_base(std::move(baseAddress)) {}

QString OnlineHelp::defaultBaseAddress() {
    return QStringLiteral(POSTWARDEN_HELP_BASE_URL);
}

bool OnlineHelp::isTopic(const QString& key) {
    static const QStringList topics = {
        QStringLiteral("configform"),   QStringLiteral("upstream"),     QStringLiteral("receipts"),
        QStringLiteral("misc"),         QStringLiteral("blacklists"),   QStringLiteral("import"),
        QStringLiteral("stats"),        QStringLiteral("viewdatabase"), QStringLiteral("mhelpdbpopup"),
        QStringLiteral("sr1"),          QStringLiteral("form1"),        QStringLiteral("bmp"),
        QStringLiteral("controlpanel"), QStringLiteral("clientconfig"), QStringLiteral("filterorder")};
    return topics.contains(key, Qt::CaseSensitive);
}

QString OnlineHelp::pageAddress(const QString& key) const {
    return m_base + QStringLiteral("/Postwarden/onlinehelp/") + key + QStringLiteral("/index.shtml");
}

QCoro::Task<> OnlineHelp::showOnlineHelp(QString key) {
    if (!isTopic(key))
        co_return;
    const auto answer = co_await m_boxes.ask(QStringLiteral("Access online HELP through your browser?"),
                                             key + QStringLiteral(" HELP"), MessageBoxes::Buttons::YesNo,
                                             MessageBoxes::Icon::None);
    if (answer != MessageBoxes::Answer::No)
        m_opener.open(pageAddress(key));
}

} // namespace postwarden
