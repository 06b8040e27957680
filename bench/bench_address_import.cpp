// The "Import Selected File" command on a 50,000-address book into a real store: the time from
// the press to the end of the import, and the longest the interface thread went without
// running a 10 ms timer meanwhile (the longest time it could not answer the user).

#include "application/AddressImport.h"
#include "application/OnlineHelp.h"
#include "support/ScriptedFileChooser.h"
#include "support/StoreFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <cstdio>

using namespace postwarden;
using namespace postwarden::test;

namespace {

struct Round {
    double importMs = 0;
    double longestGapMs = 0;
    qint64 rows = 0;
};

Round importOnce(StoreFixture& f, AddressImport& import) {
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticks;
    ticks.setInterval(10);
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    QSignalSpy finished(&import, &AddressImport::importFinished);
    ticks.start();
    sinceTick.start();
    QElapsedTimer timer;
    timer.start();
    import.importAddressFile();
    // The press itself runs on the interface thread up to the worker's start.
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    if (finished.isEmpty())
        finished.wait(60000);
    Round r;
    r.importMs = double(timer.nsecsElapsed()) / 1e6;
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    ticks.stop();
    r.longestGapMs = double(longestGap) / 1e6;
    r.rows = f.column(QStringLiteral("SELECT count(*) FROM WhiteList")).value(0).toLongLong();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int contacts = 50000;
    StoreFixture f;
    f.store.openDatabase();
    QByteArray book = "Name\tAddress\tNotes\r\n";
    for (int i = 0; i < contacts; ++i)
        book += "Contact " + QByteArray::number(i) + "\tc" + QByteArray::number(i) + "@example.com\tnote\r\n";
    f.env.writeFile(QStringLiteral("book.txt"), book);
    OnlineHelp help(f.env.boxes, f.env.opener, QString(), f.env.path(QStringLiteral("help")));
    ScriptedFileChooser chooser;
    AddressImport import({f.lists, f.env.boxes, help, chooser});
    import.setFormat(AddressImport::Format::Pegasus);
    chooser.script.enqueue(f.env.path(QStringLiteral("book.txt")));
    QSignalSpy changed(&import, &AddressImport::changed);
    import.selectFile();
    if (changed.isEmpty())
        changed.wait(5000);

    std::printf("%-44s %12s %20s %10s\n", "case", "import", "longest UI gap", "rows");
    const Round first = importOnce(f, import);
    std::printf("%-44s %9.1f ms %17.1f ms %10lld\n", "50000 new addresses into an empty list", first.importMs,
                first.longestGapMs, static_cast<long long>(first.rows));
    const Round again = importOnce(f, import);
    std::printf("%-44s %9.1f ms %17.1f ms %10lld\n", "the same 50000 again (all listed already)",
                again.importMs, again.longestGapMs, static_cast<long long>(again.rows));
    std::printf("targets: import <= 2000 ms, longest gap <= 50 ms\n");
    return first.rows == contacts && again.rows == contacts ? 0 : 1;
}
