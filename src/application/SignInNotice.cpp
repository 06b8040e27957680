#include "application/SignInNotice.h"

#include "application/UserNotices.h"
#include "platform/MessageBoxes.h"
#include "settings/AccessTokens.h"

namespace postwarden {

SignInNotice::SignInNotice(AccessTokens& tokens, MessageBoxes& boxes, QObject* parent)
    : QObject(parent), m_tokens(tokens), m_boxes(boxes) {
    connect(&m_tokens, &AccessTokens::signInRequired, this, [this] { tell(); });
    connect(&m_tokens, &AccessTokens::browserNotOpened, this, [this](const QString& address) {
        m_boxes.tell(UserNotices::cannotOpenText(address), {}, MessageBoxes::Icon::Warning);
    });
}

QString SignInNotice::text() {
    return QStringLiteral("Your mail provider wants Postwarden to sign in to your mailbox in your browser.\n"
                          "No mail is fetched until it does.\n\n"
                          "Sign in again");
}

QCoro::Task<> SignInNotice::tell() {
    if (m_open)
        co_return;
    m_open = true;
    const MessageBoxes::Answer answer =
        co_await m_boxes.ask(text(), {}, MessageBoxes::Buttons::SignIn, MessageBoxes::Icon::Warning);
    m_open = false;
    if (answer == MessageBoxes::Answer::Yes)
        co_await m_tokens.signIn();
}

} // namespace postwarden
