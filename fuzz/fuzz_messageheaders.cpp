// Header extraction reads any bytes a server sends: it must give a result and never crash.

#include "filtering/MessageHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    postwarden::MessageHeaders headers;
    headers.scan(content, QStringLiteral("10/20/2002 3:04:05 PM"));
    if (headers.Size != QString::number(content.size()) || headers.FromAddress.isEmpty() ||
        headers.TimeDate.isEmpty() || headers.headerText.size() > content.size())
        std::abort();
    return 0;
}
