#include "filtering/WhiteListSender.h"

#include "filtering/MessageHeaders.h"
#include "store/CreateDB.h"

namespace postwarden {

bool whiteListSender(CreateDB& store, MessageHeaders& headers, const QString& path, const Clock& clock,
                     LogFile& log) {
    headers.readHeaders(path, clock, log);
    return store.addToWhiteList(headers.FromAddress, headers.FromAlias);
}

} // namespace postwarden
