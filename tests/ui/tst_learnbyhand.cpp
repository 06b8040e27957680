// The real postwarden executable under Xvfb, worked with real input events (xdotool): mail from
// a blocked sender is sequestered and learned as spam when it is filed; the user then opens the
// database window, switches to the rejected mail and validates it. The message's counts move
// from spam to good mail: the spam it was learned as is taken back whole.

#include "filtering/MessageTokens.h"
#include "settings/ConfigFile.h"
#include "store/CreateDB.h"
#include "store/SenderLists.h"
#include "store/TokenCounts.h"
#include "support/CountsByToken.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <csignal>

using namespace postwarden;
using namespace postwarden::test;

namespace {
// One column of a table, read on a connection of the test's own; nothing while the file is busy.
QStringList columnOf(const QString& database, const QString& table, const QString& column) {
    const QString name = QUuid::createUuid().toString();
    QStringList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT %1 FROM %2").arg(column, table))) {
                while (query.next())
                    values << query.value(0).toString();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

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

  private:
    QByteArray xdotool(const QStringList& args);
    QString m_display;
};

void TestLearnByHand::initTestCase() {
    const bool able = DovecotServer::isInstalled() && PeerProcess::hasTool(QStringLiteral("Xvfb")) &&
                      PeerProcess::hasTool(QStringLiteral("xdotool"));
    if (!able) {
        if (PeerProcess::inCI())
            QFAIL("needs dovecot, Xvfb and xdotool");
        QSKIP("needs dovecot, Xvfb and xdotool");
    }
}

QByteArray TestLearnByHand::xdotool(const QStringList& args) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), args);
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        tool.waitForFinished();
        return {};
    }
    return tool.readAllStandardOutput().trimmed();
}

void TestLearnByHand::validatingRejectedMailRetrainsIt() {
    DovecotServer dovecot;
    dovecot.addMessage(blockedMail, QStringLiteral("blocked"));
    QVERIFY2(dovecot.start(), qPrintable(dovecot.errorText()));

    TestEnvironment env;
    const QString exe = env.path(QStringLiteral("postwarden"));
    QVERIFY(QFile::copy(QStringLiteral(POSTWARDEN_BINARY_DIR "/src/postwarden"), exe));
    AppConfig config;
    config.pop3Server = dovecot.host();
    config.pop3UpstreamPort = QString::number(dovecot.port());
    config.userName = dovecot.user();
    config.password = dovecot.password();
    config.pop3LocalPort = QString::number(PeerProcess::freePort());
    config.smtpLocalPort = QString::number(PeerProcess::freePort());
    config.checkInterval = 30;
    env.writeFile(QStringLiteral("config.dat"), ConfigFile::encode(config, config.password.toLatin1()));
    env.setup.zones.clear();
    env.setup.saveZoneLists();
    {
        CreateDB store({env.dir, env.log, env.setup, env.clock});
        QVERIFY(store.openDatabase());
        QVERIFY(SenderLists(store).addToBlackList(QStringLiteral("pest@nuisance.example"), QString()));
    }
    const QString countsPath = env.path(TokenCounts::fileName());
    const TokenSet earlierTokens = MessageTokens::fromMessage(earlierMail);
    {
        TokenCounts counts(countsPath);
        QVERIFY(counts.open());
        QVERIFY(counts.learn(earlierTokens, TokenCounts::Kind::Good, +1));
    }
    const QString database = env.path(QStringLiteral("Postwarden.mdb"));

    PeerProcess xvfb;
    m_display = xvfb.startXvfb(QStringLiteral("1280x1024x24"));
    QVERIFY2(!m_display.isEmpty(), "Xvfb gave no display");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(exe, {});
    QVERIFY(program.waitForStarted(10000));
    const auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            if (!program.waitForFinished(20000))
                program.kill();
        }
    });

    // The start-up poll sequesters the message and learns it as spam.
    QTRY_COMPARE_WITH_TIMEOUT(
        columnOf(database, QStringLiteral("RejectedEmail"), QStringLiteral("URI")).size(), 1, 60000);
    const QString stored = columnOf(database, QStringLiteral("RejectedEmail"), QStringLiteral("URI")).first();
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
    const QByteArray panel = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Postwarden! - v"});
    QVERIFY2(!panel.isEmpty(), "no control panel");
    xdotool({"windowfocus", "--sync", QString::fromLatin1(panel.split('\n').first())});
    xdotool({"key", "space"});
    const QByteArray window =
        xdotool({"search", "--sync", "--onlyvisible", "--name", "^Database Managment - PendingEmail"});
    QVERIFY2(!window.isEmpty(), "no database window");
    const QString id = QString::fromLatin1(window.split('\n').first());
    // "Rejected SPAM Email" is the third button of the row below the grid.
    const QByteArray geometry = xdotool({"getwindowgeometry", id});
    const qsizetype at = geometry.indexOf("Geometry: ");
    const QList<QByteArray> size = geometry.mid(at + 10).trimmed().split('x');
    QVERIFY2(at >= 0 && size.size() == 2, geometry.constData());
    const int height = size.at(1).toInt();
    xdotool({"mousemove", "--window", id, "320", QString::number(height - 20), "click", "1"});
    QVERIFY2(!xdotool({"search", "--sync", "--onlyvisible", "--name", "^Database Managment - RejectedEmail"})
                  .isEmpty(),
             "the rejected mail is not shown");

    // Select the row, open the popup menu and choose its seventh item, "Validate"; answer Yes.
    xdotool({"mousemove", "--window", id, "60", "38", "click", "1"});
    xdotool({"mousemove", "--window", id, "80", "38", "click", "3"});
    QTest::qWait(300); // the menu maps before keys are sent to it
    xdotool({"key", "--delay", "60", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    const QByteArray question = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Validate\\?$"});
    QVERIFY2(!question.isEmpty(), "no question");
    xdotool({"windowfocus", "--sync", QString::fromLatin1(question.split('\n').first())});
    xdotool({"key", "y"});

    QTRY_COMPARE_WITH_TIMEOUT(columnOf(database, QStringLiteral("ValidEmail"), QStringLiteral("URI")),
                              QStringList{stored}, 20000);
    // The spam learned at filing is gone again; the message counts once, as good mail.
    QTRY_VERIFY_WITH_TIMEOUT(countsOf(countsPath, tokens) == shifted(before, tokens, 1, 0), 20000);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLearnByHand)
#include "tst_learnbyhand.moc"
