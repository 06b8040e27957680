#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace postwarden {

class AccessTokens;
class MessageBoxes;

// Tells the user once that the mail provider wants a new OAuth2 sign-in, with a button that
// runs it. One box at a time; AccessTokens asks again only after another refusal, so polls that
// go on meanwhile add no boxes. Where the desktop cannot open the sign-in page, it says so and
// gives the page's address, which the user can open by hand while the sign-in waits.
class SignInNotice final : public QObject {
    Q_OBJECT
  public:
    SignInNotice(AccessTokens& tokens, MessageBoxes& boxes, QObject* parent = nullptr);

    static QString text();
    bool isOpen() const { return m_open; }

  private:
    QCoro::Task<> tell();

    AccessTokens& m_tokens;
    MessageBoxes& m_boxes;
    bool m_open = false;
};

} // namespace postwarden
