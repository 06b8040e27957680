// The local POP3 server reads whatever a local program sends: every command of a piece is
// taken in turn, each uses at least its line, and the number readers never accept junk.

#include "servers/Pop3CommandParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using postwarden::Pop3CommandParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    while (!buffer.isEmpty()) {
        const auto result = Pop3CommandParser::parse(buffer);
        if (result.status == Pop3CommandParser::Status::Incomplete) {
            if (buffer.contains('\n') || buffer.size() > Pop3CommandParser::maxLine)
                std::abort();
            break;
        }
        if (result.bytesUsed <= 0 || result.bytesUsed > buffer.size())
            std::abort();
        if (result.status == Pop3CommandParser::Status::Command) {
            if (result.line.contains('\n') || result.argument.size() > result.line.size())
                std::abort();
            if (const auto n = Pop3CommandParser::messageNumber(result.argument)) {
                if (*n < 0 || result.argument.trimmed() != QByteArray::number(*n).rightJustified(
                                                               result.argument.trimmed().size(), '0'))
                    std::abort();
            }
            if (const auto top = Pop3CommandParser::topArguments(result.argument)) {
                if (top->message < 0 || top->lines < 0)
                    std::abort();
            }
            const QByteArray shown = Pop3CommandParser::shownText(result.line);
            if (result.verb == Pop3CommandParser::Verb::Pass && shown != "PASS **PRIVATE**\r\n")
                std::abort();
        }
        buffer.remove(0, result.bytesUsed);
    }
    return 0;
}
