#include "application/UserNotices.h"

#include "platform/DesktopOpener.h"
#include "platform/MessageBoxes.h"

#include <QUrl>

namespace postwarden {

QString UserNotices::cannotOpenText(const QString& fileOrAddress) {
    const QUrl url(fileOrAddress);
    const QString shown = url.isLocalFile() ? url.toLocalFile() : fileOrAddress;
    return QStringLiteral("The desktop could not open\n") + shown +
           QStringLiteral("\n\nNo program is set to open it. Open it yourself, or choose a default web "
                          "browser and text editor in your desktop's settings.");
}

bool UserNotices::openOrTell(DesktopOpener& opener, MessageBoxes& boxes, const QString& fileOrAddress) {
    if (opener.open(fileOrAddress))
        return true;
    boxes.tell(cannotOpenText(fileOrAddress), {}, MessageBoxes::Icon::Warning);
    return false;
}

void UserNotices::show(MessageBoxes& boxes, const FilterNotice& notice) {
    switch (notice.kind) {
    case FilterNotice::Kind::MessageHeaderError:
        boxes.tell(QStringLiteral("Message header error in ") + notice.spoolPath, QStringLiteral("Error"));
        return;
    case FilterNotice::Kind::MailServerAddressUnknown:
        boxes.tell(QStringLiteral("Cannot lookup your mail server's I.P. address!"), QStringLiteral("Error"));
        return;
    case FilterNotice::Kind::HostNameUnknown:
        boxes.tell(
            QStringLiteral("Windows Sockets error 0 has occurred. Unable to successfully get Host Name."));
        return;
    case FilterNotice::Kind::ResearchDone:
        boxes.tell(QStringLiteral("Done!"));
        return;
    case FilterNotice::Kind::ZoneRefusesResolver:
        boxes.tell(QStringLiteral("The blocklist %1 refuses the queries of your DNS resolver (it answered "
                                  "%2). Until it answers your resolver, it lists no address, and the "
                                  "check goes on with the other blocklists. A public resolver is the "
                                  "usual cause: use your own provider's resolver, or take %1 out of the "
                                  "list.")
                       .arg(notice.zone, notice.answer),
                   {}, MessageBoxes::Icon::Warning);
        return;
    }
}

void UserNotices::show(MessageBoxes& boxes, const StoreNotice& notice) {
    switch (notice.kind) {
    case StoreNotice::Kind::Unusable:
        boxes.tell(QStringLiteral("The mail database Postwarden.mdb is damaged or is not a Postwarden "
                                  "database.\nIt was left as it is. Move it out of the program folder "
                                  "and Postwarden will create a new one."),
                   {}, MessageBoxes::Icon::Critical);
        return;
    case StoreNotice::Kind::SetAside:
        boxes.tell(QStringLiteral("The mail database Postwarden.mdb was damaged or was not a Postwarden "
                                  "database.\nIt was kept as %1, and a new, empty database was created.")
                       .arg(notice.setAsidePath),
                   {}, MessageBoxes::Icon::Warning);
        return;
    case StoreNotice::Kind::Unavailable:
        boxes.tell(
            QStringLiteral("The mail database Postwarden.mdb cannot be used at the moment (%1).\nIt was "
                           "left as it is; Postwarden tries again at the next poll.")
                .arg(notice.reason),
            {}, MessageBoxes::Icon::Warning);
        return;
    }
}

void UserNotices::show(MessageBoxes& boxes, const SettingsNotice& notice) {
    boxes.tell(QStringLiteral("Postwarden could not save %1 (%2).\nThe file was left as it was. Make room on "
                              "the disk; Postwarden saves it again at the next change.")
                   .arg(notice.fileName, notice.reason),
               {}, MessageBoxes::Icon::Warning);
}

SettingsNotices UserNotices::forSettings(MessageBoxes& boxes) {
    return [&boxes](const SettingsNotice& notice) { show(boxes, notice); };
}

FilterNotices UserNotices::forFiltering(MessageBoxes& boxes) {
    return [&boxes](const FilterNotice& notice) { show(boxes, notice); };
}

StoreNotices UserNotices::forStore(MessageBoxes& boxes) {
    return [&boxes](const StoreNotice& notice) { show(boxes, notice); };
}

} // namespace postwarden
