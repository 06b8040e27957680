// The "Sign in again" notice: when the provider refuses the kept refresh token (the local
// authorization server of tests/support/oauth_server.py, built on oauthlib), the user sees one
// box, whatever the number of polls that follow, and its button runs the browser sign-in.

#include "application/SignInNotice.h"
#include "application/UserNotices.h"
#include "settings/AccessTokens.h"
#include "settings/RefreshTokenStore.h"
#include "support/PeerProcess.h"
#include "support/TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace postwarden;
using namespace postwarden::test;

namespace {
const QString clientId = QStringLiteral("postwarden-test-client");

QCoro::Task<> fetchToken(AccessTokens* tokens, int* done) {
    co_await tokens->accessToken();
    ++*done;
}

QCoro::Task<> keep(RefreshTokenStore* store, QString token, bool* kept) {
    *kept = co_await store->save(token);
}
} // namespace

class TestSignInNotice final : public QObject {
    Q_OBJECT

    PeerProcess m_authority;
    quint16 m_port = 0;
    QNetworkAccessManager m_network;

    QString authority(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
    }

    qsizetype refusedRefreshes() {
        std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(QUrl(authority("/control/log")))));
        QSignalSpy done(reply.get(), &QNetworkReply::finished);
        if (!reply->isFinished())
            done.wait(10000);
        return reply->readAll().count("refresh_token 400");
    }

  private Q_SLOTS:
    void initTestCase() {
        m_port = PeerProcess::freePort();
        QVERIFY(m_authority.start(QStringLiteral("/usr/bin/python3"),
                                  {QStringLiteral(POSTWARDEN_SOURCE_DIR "/tests/support/oauth_server.py"),
                                   QString::number(m_port), clientId, QStringLiteral("alice")},
                                  "ready"));
    }

    void refusedRefresh_data() {
        QTest::addColumn<MessageBoxes::Answer>("answer");
        QTest::addColumn<bool>("browserOpens");
        QTest::newRow("sign in again") << MessageBoxes::Answer::Yes << true;
        // No browser: the user is told the page's address and opens it by hand.
        QTest::newRow("sign in again, no browser") << MessageBoxes::Answer::Yes << false;
        QTest::newRow("later") << MessageBoxes::Answer::No << true;
    }

    void refusedRefresh() {
        QFETCH(MessageBoxes::Answer, answer);
        QFETCH(bool, browserOpens);
        TestEnvironment env;
        env.opener.fails = !browserOpens;
        env.setup.config.userName = QStringLiteral("alice");
        env.setup.config.pop3Server = QStringLiteral("127.0.0.1");
        IniSettings& more = env.setup.more;
        more.login = IniSettings::Login::OAuth2;
        more.oauthClientId = clientId;
        more.oauthAuthorizationUrl = authority(QStringLiteral("/authorize"));
        more.oauthTokenUrl = authority(QStringLiteral("/token"));
        more.oauthScope = QStringLiteral("mail");

        // A refresh token the provider no longer knows.
        RefreshTokenStore store(env.dir, QStringLiteral("alice@127.0.0.1"));
        store.useSealedFileOnly(true);
        bool kept = false;
        keep(&store, QStringLiteral("withdrawn-refresh-token"), &kept);
        QTRY_VERIFY(kept);

        AccessTokens tokens({env.dir, env.log, env.setup, env.clock, env.opener});
        tokens.useSealedFileOnly(true);
        SignInNotice notice(tokens, env.boxes);
        env.boxes.script.enqueue(answer);
        const qsizetype refusedBefore = refusedRefreshes();

        int done = 0;
        for (int poll = 0; poll < 3; ++poll)
            fetchToken(&tokens, &done);
        QTRY_COMPARE(done, 3);
        // Without a browser, the button's sign-in tells the user so, in a box of its own.
        const qsizetype boxes = answer == MessageBoxes::Answer::Yes && !browserOpens ? 2 : 1;
        QTRY_COMPARE(env.boxes.shown.size(), boxes);
        QCOMPARE(env.boxes.shown.first().buttons, MessageBoxes::Buttons::SignIn);
        QVERIFY(env.boxes.shown.first().text.endsWith(QStringLiteral("Sign in again")));
        QCOMPARE(refusedRefreshes() - refusedBefore, 1);
        // The refused token is not kept.
        QVERIFY(!QFile::exists(env.path(RefreshTokenStore::fileName())));

        if (answer == MessageBoxes::Answer::Yes) {
            // The button opened the provider's sign-in page in the browser.
            QTRY_COMPARE(env.opener.opened.size(), 1);
            QVERIFY(env.opener.opened.first().startsWith(authority(QStringLiteral("/authorize?"))));
            QVERIFY(env.opener.opened.first().contains(QStringLiteral("code_challenge_method=S256")));
            QVERIFY(tokens.signingIn());
            if (!browserOpens) {
                QCOMPARE(env.boxes.shown.last().text, UserNotices::cannotOpenText(env.opener.opened.first()));
            }
            // The user signs in; the provider's redirect comes back to the program.
            const auto browser = PeerProcess::run(
                QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, urllib.request; urllib.request.urlopen(sys.argv[1])"),
                 env.opener.opened.first()});
            QCOMPARE(browser.exitCode, 0);
            QTRY_VERIFY(!tokens.signingIn());
            QVERIFY(!tokens.signInNeeded());
        } else {
            QVERIFY(env.opener.opened.isEmpty());
        }
        // More polls ask nothing more and show nothing more.
        fetchToken(&tokens, &done);
        QTRY_COMPARE(done, 4);
        QCOMPARE(env.boxes.shown.size(), boxes);
        QCOMPARE(refusedRefreshes() - refusedBefore, 1);
    }
};

QTEST_GUILESS_MAIN(TestSignInNotice)
#include "tst_signinnotice.moc"
