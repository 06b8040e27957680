// Logging in to dovecot with OAuth2 access tokens, checked by token introspection at a local
// authorization server built on oauthlib (tests/support/oauth_server.py). The browser sign-in
// runs whole, its browser step done by an HTTP client that follows the redirect back to the
// program; then a poll fetches every message. An expired access token is refreshed, a revoked
// refresh token asks for a new sign-in once and no more, and no token is ever written in the
// clear. The token command stands in for the sign-in where the user has a helper of their own.

#include "settings/AccessTokens.h"
#include "settings/RefreshTokenStore.h"
#include "support/DovecotServer.h"
#include "support/PeerProcess.h"
#include "support/RetrievalRig.h"

#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString clientId = QStringLiteral("postwarden-test-client");

QCoro::Task<> runSignIn(AccessTokens* tokens, int* result) {
    *result = (co_await tokens->signIn()) ? 1 : 0;
}
} // namespace

class TestUpstreamOAuth final : public QObject {
    Q_OBJECT

    PeerProcess m_authority;
    quint16 m_authorityPort = 0;
    QNetworkAccessManager m_network;

    QString authority(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_authorityPort).arg(path);
    }

    QByteArray control(const QString& path, bool post = false) {
        QNetworkRequest request{QUrl(authority(path))};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        std::unique_ptr<QNetworkReply> reply(post ? m_network.post(request, QByteArray())
                                                  : m_network.get(request));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(10000);
        return reply->readAll();
    }

    // Everything the authorization server gave out so far.
    QList<QByteArray> issuedTokens() {
        QList<QByteArray> tokens = control(QStringLiteral("/control/tokens")).split('\n');
        tokens.removeAll(QByteArray());
        return tokens;
    }

    QList<QByteArray> grants() {
        QList<QByteArray> lines = control(QStringLiteral("/control/log")).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    // A rig whose settings sign in with OAuth2 at the local authorization server, and a
    // dovecot that takes only access tokens.
    struct Account {
        RetrievalRig rig;
        DovecotServer dovecot;
        std::unique_ptr<AccessTokens> tokens;
    };

    std::unique_ptr<Account> makeAccount(const QString& mechanisms, int messages) {
        auto account = std::make_unique<Account>();
        account->dovecot.useOAuth2(authority(QStringLiteral("/introspect")), mechanisms);
        for (int n = 1; n <= messages; ++n)
            account->dovecot.addMessage(
                QStringLiteral("From: a@example.org\r\nSubject: number %1\r\n\r\nBody %1.\r\n")
                    .arg(n)
                    .toLatin1());
        if (!account->dovecot.start()) {
            qWarning("%s", qPrintable(account->dovecot.errorText()));
            return nullptr;
        }
        RetrievalRig& rig = account->rig;
        rig.useServer(account->dovecot.host(), account->dovecot.port(), account->dovecot.user(), QString());
        IniSettings& more = rig.env.setup.more;
        more.login = IniSettings::Login::OAuth2;
        more.oauthClientId = clientId;
        more.oauthAuthorizationUrl = authority(QStringLiteral("/authorize"));
        more.oauthTokenUrl = authority(QStringLiteral("/token"));
        more.oauthScope = QStringLiteral("mail");
        rig.env.clock.at = QDateTime::currentDateTime();
        account->tokens = std::make_unique<AccessTokens>(
            AccessTokens::Parts{rig.env.dir, rig.env.log, rig.env.setup, rig.env.clock, rig.env.opener});
        account->tokens->useSealedFileOnly(true);
        rig.upstream.setAccessTokens(*account->tokens);
        return account;
    }

    // The whole sign-in: the program opens the browser at the authorization page; the
    // "browser" follows the redirect to the program's loopback address.
    bool signIn(Account& account) {
        int result = -1;
        runSignIn(account.tokens.get(), &result);
        if (!QTest::qWaitFor([&] { return !account.rig.env.opener.opened.isEmpty(); }, 10000))
            return false;
        const QString page = account.rig.env.opener.opened.takeLast();
        const auto browser = PeerProcess::run(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1]).read().decode())"),
             page});
        if (browser.exitCode != 0)
            qWarning("browser: %s", browser.err.constData());
        return QTest::qWaitFor([&] { return result != -1; }, 20000) && result == 1;
    }

    // No token given out appears in the log, the monitor or any file of the program directory.
    void verifyNoTokenInClear(Account& account) {
        const QList<QByteArray> tokens = issuedTokens();
        QVERIFY(!tokens.isEmpty());
        const QByteArray monitor = account.rig.monitor.upstreamText().toLatin1();
        for (const QByteArray& token : tokens) {
            QVERIFY2(!account.rig.env.logText().contains(token), "a token is in the log");
            QVERIFY2(!monitor.contains(token), "a token is in the monitor");
            QVERIFY2(!monitor.contains(token.toBase64()), "a token is in the monitor");
            QDirIterator files(account.rig.env.temp.path(), QDir::Files | QDir::Hidden,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray content = file.readAll();
                QVERIFY2(!content.contains(token), qPrintable(file.fileName()));
                QVERIFY2(!content.contains(token.toBase64()), qPrintable(file.fileName()));
            }
        }
    }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(DovecotServer::isInstalled());
        m_authorityPort = PeerProcess::freePort();
        QVERIFY(m_authority.start(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral(POSTWARDEN_SOURCE_DIR "/tests/support/oauth_server.py"),
                                   QString::number(m_authorityPort), clientId, QStringLiteral("alice")},
                                  "ready"));
    }

    void signInThenFetch_data() {
        QTest::addColumn<QString>("mechanisms");
        QTest::addColumn<QByteArray>("used");
        QTest::newRow("XOAUTH2 only") << QStringLiteral("xoauth2") << QByteArray("AUTH XOAUTH2");
        QTest::newRow("OAUTHBEARER offered")
            << QStringLiteral("xoauth2 oauthbearer") << QByteArray("AUTH OAUTHBEARER");
    }

    void signInThenFetch() {
        QFETCH(QString, mechanisms);
        QFETCH(QByteArray, used);
        auto account = makeAccount(mechanisms, 3);
        QVERIFY(account);
        QVERIFY(signIn(*account));
        QVERIFY(grants().contains("authorization_code 200"));
        QCOMPARE(account->rig.env.opener.opened.size(), 0);

        QVERIFY(account->rig.poll());
        QVERIFY(account->rig.lastResult);
        QCOMPARE(account->rig.filed.size(), 3);
        QVERIFY(account->dovecot.remaining().isEmpty());
        QVERIFY(account->rig.monitor.upstreamText().contains(QString::fromLatin1(used)));
        QVERIFY(account->rig.env.boxes.shown.isEmpty());

        // The refresh token is kept sealed, readable by the user alone.
        const QString kept = account->rig.env.path(RefreshTokenStore::fileName());
        QVERIFY(QFile::exists(kept));
        QCOMPARE(QFile::permissions(kept) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        verifyNoTokenInClear(*account);
    }

    // Expired: the clock passes the token's end, and the server no longer takes it either.
    // Revoked: the refresh is refused as well.
    void expiredToken_data() {
        QTest::addColumn<bool>("revoked");
        QTest::newRow("refreshed") << false;
        QTest::newRow("refresh token revoked") << true;
    }

    void expiredToken() {
        QFETCH(bool, revoked);
        auto account = makeAccount(QStringLiteral("xoauth2 oauthbearer"), 1);
        QVERIFY(account);
        QVERIFY(signIn(*account));
        QVERIFY(account->rig.poll());
        QCOMPARE(account->rig.filed.size(), 1);

        account->dovecot.addMessage("Subject: later\r\n\r\nLater.\r\n");
        control(QStringLiteral("/control/expire"), true);
        if (revoked)
            control(QStringLiteral("/control/revoke"), true);
        account->rig.env.clock.at = account->rig.env.clock.at.addSecs(2 * 3600);
        QSignalSpy signInRequired(account->tokens.get(), &AccessTokens::signInRequired);
        const qsizetype refreshesBefore = grants().size();

        // Polls go on; a refused refresh is asked once, and the sign-in is asked for once.
        for (int poll = 0; poll < 3; ++poll)
            QVERIFY(account->rig.poll());
        const QList<QByteArray> refreshes = grants().mid(refreshesBefore);
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(refreshes.first(),
                 revoked ? QByteArray("refresh_token 400") : QByteArray("refresh_token 200"));
        QCOMPARE(signInRequired.size(), revoked ? 1 : 0);
        QCOMPARE(account->tokens->signInNeeded(), revoked);
        QCOMPARE(account->rig.filed.size(), revoked ? 1 : 2);
        QCOMPARE(account->dovecot.remaining().size(), revoked ? 1 : 0);
        QVERIFY(account->rig.env.boxes.shown.isEmpty());
        verifyNoTokenInClear(*account);

        if (revoked) {
            // Signing in again ends the wait; the next poll fetches the rest.
            QVERIFY(signIn(*account));
            QVERIFY(!account->tokens->signInNeeded());
            QVERIFY(account->rig.poll());
            QCOMPARE(account->rig.filed.size(), 2);
            QCOMPARE(signInRequired.size(), 1);
        }
    }

    // The token command's output is the token; a command that fails sends no login at all.
    void tokenCommand_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("fetched");
        const QString issue =
            QStringLiteral("/usr/bin/python3 -c \"import urllib.request; print(urllib.request.urlopen("
                           "'%1', b'').read().decode())\"")
                .arg(authority(QStringLiteral("/control/issue")));
        QTest::newRow("prints a token") << issue << true;
        QTest::newRow("fails") << QStringLiteral("echo not-a-token; exit 3") << false;
        QTest::newRow("prints nothing") << QStringLiteral("true") << false;
        QTest::newRow("prints a token the server refuses") << QStringLiteral("echo unknown-token") << false;
    }

    void tokenCommand() {
        QFETCH(QString, command);
        QFETCH(bool, fetched);
        auto account = makeAccount(QStringLiteral("xoauth2"), 2);
        QVERIFY(account);
        account->rig.env.setup.more.login = IniSettings::Login::TokenCommand;
        account->rig.env.setup.more.tokenCommand = command;
        QVERIFY(account->rig.poll());
        QCOMPARE(account->rig.filed.size(), fetched ? 2 : 0);
        QCOMPARE(account->dovecot.remaining().size(), fetched ? 0 : 2);
        const QString monitor = account->rig.monitor.upstreamText();
        QVERIFY(!monitor.contains(QStringLiteral("PASS ")));
        QVERIFY(!monitor.contains(QStringLiteral("USER ")));
        QVERIFY(!account->rig.env.logText().contains("not-a-token"));
        QVERIFY(!QFile::exists(account->rig.env.path(RefreshTokenStore::fileName())));
    }
};

QTEST_GUILESS_MAIN(TestUpstreamOAuth)
#include "tst_upstreamoauth.moc"
