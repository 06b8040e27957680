// The real postwarden executable under Xvfb, worked with real input events (xdotool): mail from
// a blocked sender is sequestered and learned as spam when it is filed; the user then opens the
// database window, switches to the rejected mail and validates it. The message's counts move
// from spam to good mail: the spam it was learned as is taken back whole.

#include "filtering/MessageTokens.h"
#include "store/CreateDB.h"
#include "store/SenderLists.h"
#include "store/TokenCounts.h"
#include "support/CountsByToken.h"
#include "support/DovecotServer.h"
#include "support/ExecutableRig.h"
#include "support/PeerProcess.h"
#include "support/XvfbDisplay.h"

#include <QFile>
#include <QTest>

using namespace postwarden;
using namespace postwarden::test;

namespace {
struct Snapshot {
    TokenCounts::Totals totals;
    QHash<QByteArray, TokenCounts::Count> tokens;
    bool operator==(const Snapshot&) const = default;
};

Snapshot countsOf(const QString& path, const TokenSet& tokens) {
    TokenCounts counts(path);
    if (!counts.open())
        return {};
    return {counts.totals(), test::countsByToken(counts, tokens)};
}

// `base` with `good` and `spam` added to the totals and to each of `tokens`.
Snapshot shifted(Snapshot base, const TokenSet& tokens, qint64 good, qint64 spam) {
    base.totals.good += good;
    base.totals.spam += spam;
    for (const QByteArrayView t : tokens) {
        base.tokens[t.toByteArray()].good += good;
        base.tokens[t.toByteArray()].spam += spam;
    }
    return base;
}

const QByteArray blockedMail =
    "From: Pest <pest@nuisance.example>\r\nTo: alice@example.net\r\nSubject: "
    "Your trombone warranty\r\nMessage-ID: <p1@nuisance.example>\r\n\r\nExtend the "
    "trombone warranty of your valved euphonium today.\r\n";
// Learned before the program starts, so that the counts are not filled from the base model and
// every count is known.
const QByteArray earlierMail = "From: Aunt <aunt@family.example>\r\nSubject: Trombone lessons\r\n\r\nThe "
                               "trombone lessons move to Thursdays.\r\n";
} // namespace

class TestLearnByHand final : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void initTestCase();
    void validatingRejectedMailRetrainsIt();
};

void TestLearnByHand::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool"));
    SKIP_WITHOUT_PEERS(able, "needs dovecot, Xvfb and xdotool");
}

void TestLearnByHand::validatingRejectedMailRetrainsIt() {
    DovecotServer dovecot;
    dovecot.addMessage(blockedMail, QStringLiteral("blocked"));
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    XvfbDisplay display;
    ExecutableRig program;
    QVERIFY(program.copyExecutable());
    program.writeSettings(ExecutableRig::settingsFor(dovecot));
    program.clearZones();
    {
        TestEnvironment& env = program.env;
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
        QVERIFY(SenderLists(store).addToBlackList(QStringLiteral("pest@nuisance.example"), QString()));
    }
    const QString countsPath = program.env.path(TokenCounts::fileName());
    const TokenSet earlierTokens = MessageTokens::fromMessage(earlierMail);
    {
        TokenCounts counts(countsPath);
        QVERIFY(counts.open());
        QVERIFY(counts.learn(earlierTokens, TokenCounts::Kind::Good, +1));
    }

    QVERIFY2(display.start(QStringLiteral("1280x1024x24")), "Xvfb gave no display");
    // The clicks land at points of the windows as drawn unscaled.
    display.environment().remove(QStringLiteral("QT_SCALE_FACTOR"));
    QVERIFY(program.start(display.environment()));

    // The start-up poll sequesters the message and learns it as spam.
    QTRY_COMPARE_WITH_TIMEOUT(program.columnOf(QStringLiteral("RejectedEmail"), QStringLiteral("URI")).size(),
                              1, 60000);
    const QString stored = program.columnOf(QStringLiteral("RejectedEmail"), QStringLiteral("URI")).first();
    QFile storedFile(stored);
    QVERIFY(storedFile.open(QIODevice::ReadOnly));
    const TokenSet tokens = MessageTokens::fromMessage(storedFile.readAll());
    QVERIFY(!tokens.isEmpty());
    // What the counts held before the program ran: the earlier message's tokens, once as good.
    Snapshot before{{1, 0}, {}};
    for (const QByteArrayView t : tokens) {
        if (earlierTokens.contains(t))
            before.tokens.insert(t.toByteArray(), {1, 0});
    }
    QTRY_VERIFY_WITH_TIMEOUT(countsOf(countsPath, tokens) == shifted(before, tokens, 0, 1), 20000);

    // The control panel: "Database Managment" has the focus; Space presses it.
    const QString panel = display.waitForWindow(QStringLiteral("^Postwarden! - v"));
    QVERIFY2(!panel.isEmpty(), "no control panel");
    display.xdotool({"windowfocus", "--sync", panel});
    display.xdotool({"key", "space"});
    const QString id = display.waitForWindow(QStringLiteral("^Database Managment - PendingEmail"));
    QVERIFY2(!id.isEmpty(), "no database window");
    // "Rejected SPAM Email" is the third button of the row below the grid.
    const QByteArray geometry = display.xdotool({"getwindowgeometry", id});
    const qsizetype at = geometry.indexOf("Geometry: ");
    const QList<QByteArray> size = geometry.mid(at + 10).trimmed().split('x');
    QVERIFY2(at >= 0 && size.size() == 2, geometry.constData());
    const int height = size.at(1).toInt();
    display.xdotool({"mousemove", "--window", id, "320", QString::number(height - 20), "click", "1"});
    QVERIFY2(!display.waitForWindow(QStringLiteral("^Database Managment - RejectedEmail")).isEmpty(),
             "the rejected mail is not shown");

    // Select the row, open the popup menu and choose its seventh item, "Validate"; answer Yes.
    display.xdotool({"mousemove", "--window", id, "60", "38", "click", "1"});
    display.xdotool({"mousemove", "--window", id, "80", "38", "click", "3"});
    QTest::qWait(300); // the menu maps before keys are sent to it
    display.xdotool(
        {"key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    const QString question = display.waitForWindow(QStringLiteral("^Validate\\?$"));
    QVERIFY2(!question.isEmpty(), "no question");
    display.xdotool({"windowfocus", "--sync", question});
    display.xdotool({"key", "y"});

    QTRY_COMPARE_WITH_TIMEOUT(program.columnOf(QStringLiteral("ValidEmail"), QStringLiteral("URI")),
                              QStringList{stored}, 20000);
    // The spam learned at filing is gone again; the message counts once, as good mail.
    QTRY_VERIFY_WITH_TIMEOUT(countsOf(countsPath, tokens) == shifted(before, tokens, 1, 0), 20000);

    QVERIFY(program.terminate());
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLearnByHand)
#include "tst_learnbyhand.moc"
