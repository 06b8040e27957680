#include "filtering/modBase64.h"

#include "filtering/clsB64.h"

namespace postwarden {

QByteArray modBase64::decodeBase64Line(const QByteArray& text) {
    // Mail is bytes, so the line goes to the codec without a text round trip.
    clsB64 codec;
    codec.Init();
    const clsB64::Bytes in(text.begin(), text.end());
    clsB64::Bytes out;
    codec.Decode(in, out);
    return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

} // namespace postwarden
