#include "filtering/WhiteListSender.h"

#include "filtering/MessageHeaders.h"
#include "store/SenderLists.h"

namespace postwarden {

bool whiteListSender(SenderLists& lists, MessageHeaders& headers, const QString& path, const Clock& clock,
                     LogFile& log) {
    headers.readHeaders(path, clock, log);
    return lists.addToWhiteList(headers.FromAddress, headers.FromAlias);
}

} // namespace postwarden
