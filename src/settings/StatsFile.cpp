#include "settings/StatsFile.h"

#include "settings/PackedReader.h"
#include "settings/PackedWriter.h"

namespace postwarden {

QByteArray StatsFile::encode(const AppStats& s) {
    PackedWriter w;
    w.writeString(s.firstStarted);
    w.writeBytes(s.reservedTotals, 8);
    w.writeDouble(s.totalGood);
    w.writeDouble(s.totalSpam);
    w.writeDouble(s.totalGoodBytes);
    w.writeDouble(s.totalSpamBytes);
    w.writeString(s.statsDay);
    w.writeBytes(s.reservedDaily, 8);
    w.writeDouble(s.todayGood);
    w.writeDouble(s.todaySpam);
    w.writeDouble(s.todayGoodBytes);
    w.writeDouble(s.todaySpamBytes);
    return w.data();
}

int StatsFile::decode(const QByteArray& data, AppStats& s) {
    PackedReader r(data);
    (void)(r.readString(s.firstStarted) && r.readBytes(8, s.reservedTotals) && r.readDouble(s.totalGood) &&
           r.readDouble(s.totalSpam) && r.readDouble(s.totalGoodBytes) && r.readDouble(s.totalSpamBytes) &&
           r.readString(s.statsDay) && r.readBytes(8, s.reservedDaily) && r.readDouble(s.todayGood) &&
           r.readDouble(s.todaySpam) && r.readDouble(s.todayGoodBytes) && r.readDouble(s.todaySpamBytes));
    return r.fieldsRead();
}

} // namespace postwarden
