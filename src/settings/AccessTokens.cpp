#include "settings/AccessTokens.h"

#include "platform/Clock.h"
#include "platform/DesktopOpener.h"
#include "settings/RefreshTokenStore.h"
#include "settings/Setup.h"
#include "utilities/LogFile.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <array>

namespace postwarden {

namespace {
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The PKCE verifier (RFC 7636): 32 random bytes, 43 characters.
QByteArray makeVerifier() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64Url(QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)));
}

const QString browserText = QStringLiteral("Postwarden is signed in. You can close this page.");
} // namespace

AccessTokens::AccessTokens(Parts parts, QObject* parent) : QObject(parent), m_parts(parts) {}

AccessTokens::~AccessTokens() = default;

bool AccessTokens::inUse() const {
    return m_parts.setup.more.login != IniSettings::Login::Password;
}

QString AccessTokens::account() const {
    return m_parts.setup.config.userName + QLatin1Char('@') +
           m_parts.setup.config.pop3Server.trimmed().toLower();
}

void AccessTokens::forgetAccessToken() {
    m_access.clear();
    m_expiry = QDateTime();
}

void AccessTokens::requireSignIn(const QString& why) {
    forgetAccessToken();
    m_parts.log.writeLog(why + QStringLiteral("\r\n"));
    if (m_signInNeeded)
        return;
    m_signInNeeded = true;
    Q_EMIT signInRequired();
}

void AccessTokens::holdAccessToken(const QByteArray& token, qint64 expiresInSeconds) {
    m_access = token;
    m_expiry = expiresInSeconds > 0 ? m_parts.clock.now().addSecs(expiresInSeconds) : QDateTime();
}

QCoro::Task<bool> AccessTokens::keepRefreshToken(const QString& token) {
    RefreshTokenStore store(m_parts.dir, account());
    store.useSealedFileOnly(m_fileOnly);
    if (co_await store.save(token))
        co_return true;
    m_parts.log.writeLog(QStringLiteral("Cannot keep the OAuth2 refresh token: ") + store.failure() +
                         QStringLiteral("\r\n"));
    co_return false;
}

QCoro::Task<QByteArray> AccessTokens::accessToken() {
    switch (m_parts.setup.more.login) {
    case IniSettings::Login::Password:
        co_return QByteArray();
    case IniSettings::Login::TokenCommand:
        co_return co_await runTokenCommand();
    case IniSettings::Login::OAuth2:
        break;
    }
    // Another login is refreshing already: its token serves this one too.
    while (m_refreshing)
        co_await qCoro(this, &AccessTokens::refreshEnded);
    if (!m_access.isEmpty() &&
        (!m_expiry.isValid() || m_parts.clock.now().secsTo(m_expiry) > refreshMargin.count()))
        co_return QByteArray(m_access); // a copy: the task takes its value by moving it
    // Until the user signs in again, no refresh is asked: a refused one stays refused.
    if (m_signInNeeded)
        co_return QByteArray();
    m_refreshing = true;
    QByteArray token = co_await refresh();
    m_refreshing = false;
    Q_EMIT refreshEnded();
    co_return token;
}

QCoro::Task<QByteArray> AccessTokens::refresh() {
    const IniSettings& more = m_parts.setup.more;
    RefreshTokenStore store(m_parts.dir, account());
    store.useSealedFileOnly(m_fileOnly);
    const QString refreshToken = co_await store.load();
    if (refreshToken.isEmpty()) {
        requireSignIn(QStringLiteral("No OAuth2 sign-in is kept for this mailbox."));
        co_return QByteArray();
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    form.addQueryItem(QStringLiteral("client_id"), more.oauthClientId);
    if (!more.oauthClientSecret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"), more.oauthClientSecret);
    if (!more.oauthScope.isEmpty())
        form.addQueryItem(QStringLiteral("scope"), more.oauthScope);
    QNetworkRequest request{QUrl(more.oauthTokenUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(requestDeadline.count()));
    // A form's "+" would read as a blank; every reserved character is sent encoded.
    const QByteArray body = form.query(QUrl::FullyEncoded).replace('+', "%2B").toLatin1();
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    const QByteArray token = answer.value(QStringLiteral("access_token")).toString().toLatin1();
    if (status == 200 && !token.isEmpty()) {
        holdAccessToken(token, answer.value(QStringLiteral("expires_in")).toVariant().toLongLong());
        // Some providers hand out a new refresh token with each refresh; the old one then ends.
        const QString next = answer.value(QStringLiteral("refresh_token")).toString();
        if (!next.isEmpty() && next != refreshToken)
            co_await keepRefreshToken(next);
        m_parts.log.writeLog(QStringLiteral("OAuth2 access token refreshed.\r\n"));
        co_return QByteArray(m_access); // a copy: the task takes its value by moving it
    }
    // Only the provider's own refusal ends the sign-in; a network fault is tried again next poll.
    if (status == 400 || status == 401) {
        QString error = answer.value(QStringLiteral("error")).toString();
        if (error.isEmpty())
            error = QStringLiteral("HTTP ") + QString::number(status);
        requireSignIn(QStringLiteral("OAuth2 token refresh refused (") + error + QStringLiteral(")."));
        co_await keepRefreshToken(QString());
        co_return QByteArray();
    }
    m_parts.log.writeLog(QStringLiteral("OAuth2 token refresh failed: ") +
                         (status ? QStringLiteral("HTTP ") + QString::number(status) : reply->errorString()) +
                         QStringLiteral("\r\n"));
    co_return QByteArray();
}

QCoro::Task<QByteArray> AccessTokens::runTokenCommand() {
    const QString command = m_parts.setup.more.tokenCommand;
    if (command.trimmed().isEmpty()) {
        m_parts.log.writeLog(QStringLiteral("No token command is set.\r\n"));
        co_return QByteArray();
    }
    // The user's own command line, run by the shell as a mail client's password command is.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    const bool ended = co_await qCoro(process).waitForFinished(commandDeadline);
    if (!ended) {
        process.kill();
        co_await qCoro(process).waitForFinished(commandDeadline);
        m_parts.log.writeLog(QStringLiteral("The token command did not end in time.\r\n"));
        co_return QByteArray();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_parts.log.writeLog(QStringLiteral("The token command failed (exit code ") +
                             QString::number(process.exitCode()) + QStringLiteral(").\r\n"));
        co_return QByteArray();
    }
    // The first line is the token.
    const QByteArray token = process.readAllStandardOutput().split('\n').value(0).trimmed();
    if (token.isEmpty())
        m_parts.log.writeLog(QStringLiteral("The token command printed no token.\r\n"));
    co_return token;
}

QCoro::Task<bool> AccessTokens::signIn() {
    if (m_signingIn)
        co_return false;
    const IniSettings& more = m_parts.setup.more;
    if (more.oauthClientId.isEmpty() || more.oauthAuthorizationUrl.isEmpty() ||
        more.oauthTokenUrl.isEmpty()) {
        m_parts.log.writeLog(
            QStringLiteral("OAuth2 sign-in needs a client ID and the provider's addresses.\r\n"));
        co_return false;
    }
    m_signingIn = true;

    // The flow lives until the coroutine is done with it; it is deleted from the event loop, never
    // inside one of its own signals.
    QPointer<QOAuth2AuthorizationCodeFlow> flow = new QOAuth2AuthorizationCodeFlow(this);
    flow->setAuthorizationUrl(QUrl(more.oauthAuthorizationUrl));
    flow->setAccessTokenUrl(QUrl(more.oauthTokenUrl));
    flow->setClientIdentifier(more.oauthClientId);
    if (!more.oauthClientSecret.isEmpty())
        flow->setClientIdentifierSharedKey(more.oauthClientSecret);
    flow->setScope(more.oauthScope);
    auto* handler = new QOAuthHttpServerReplyHandler(QHostAddress(QHostAddress::LocalHost), 0, flow);
    handler->setCallbackText(browserText);
    flow->setReplyHandler(handler);

    // PKCE (RFC 7636): only this program, which made the verifier, can use the code.
    const QByteArray verifier = makeVerifier();
    const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    flow->setModifyParametersFunction(
        [verifier, challenge](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant>* parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
            }
        });

    bool ended = false;
    bool granted = false;
    const auto end = [this, &ended, &granted](bool ok) {
        if (ended)
            return;
        ended = true;
        granted = ok;
        Q_EMIT signInEnded(ok);
    };
    // Where the desktop has no browser to open, the user is given the address to open by hand;
    // the sign-in keeps waiting for the provider's redirect meanwhile.
    connect(flow, &QAbstractOAuth::authorizeWithBrowser, this, [this](const QUrl& url) {
        const QString address = url.toString(QUrl::FullyEncoded);
        if (!m_parts.browser.open(address)) {
            m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in could not open the browser.\r\n"));
            Q_EMIT browserNotOpened(address);
        }
    });
    connect(flow, &QAbstractOAuth::granted, this, [end] { end(true); });
    connect(flow, &QAbstractOAuth2::error, this,
            [this, end](const QString& error, const QString&, const QUrl&) {
                m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in refused (") + error +
                                     QStringLiteral(").\r\n"));
                end(false);
            });
    connect(flow, &QAbstractOAuth::requestFailed, this, [this, end](QAbstractOAuth::Error) {
        m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in failed.\r\n"));
        end(false);
    });

    if (!handler->isListening()) {
        m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in cannot listen on the loopback address.\r\n"));
        flow->deleteLater();
        m_signingIn = false;
        co_return false;
    }
    m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in started in the browser.\r\n"));
    flow->grant();
    if (!ended)
        co_await qCoro(this, &AccessTokens::signInEnded, signInDeadline);
    if (!ended)
        m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in did not finish in time.\r\n"));

    if (granted && flow) {
        const QDateTime end = flow->expirationAt();
        holdAccessToken(flow->token().toLatin1(),
                        end.isValid() ? std::max<qint64>(1, QDateTime::currentDateTimeUtc().secsTo(end)) : 0);
        const QString refreshToken = flow->refreshToken();
        if (!refreshToken.isEmpty())
            granted = co_await keepRefreshToken(refreshToken);
        if (granted) {
            m_signInNeeded = false;
            m_parts.log.writeLog(QStringLiteral("OAuth2 sign-in done.\r\n"));
        }
    }
    if (flow)
        flow->deleteLater();
    m_signingIn = false;
    co_return granted;
}

} // namespace postwarden
