#include "ui/setupForm1.h"

namespace postwarden {

setupForm1::setupForm1(QWidget* parent)
    : WizardPage(QStringLiteral("Postwarden! Setup Wizard Step #1"), QStringLiteral("Accept >"), parent) {
    m_text = new QPlainTextEdit(welcomeText(), this);
    m_text->setReadOnly(true);
    content()->addWidget(m_text);
    setFocusChain(nullptr, m_text);
}

QString setupForm1::welcomeText() {
    return QStringLiteral(
        "Welcome to Postwarden!\n"
        "\n"
        "Postwarden stands between your mail program and your mail servers. Every few minutes "
        "it collects your mail from your POP3 server, sets spam aside, and hands the rest to "
        "your mail program through its own POP3 server on this computer. Mail you send passes "
        "through it to your SMTP server unchanged, and everyone you write to becomes a "
        "trusted sender.\n"
        "\n"
        "The next pages ask for your mail servers and your POP3 account, and test that this "
        "computer can reach them. Nothing is changed until you press \"Finish\".\n"
        "\n"
        "END-USER LICENCE AGREEMENT\n"
        "\n"
        "1. You may install and use Postwarden on any computer you use, and make copies of it "
        "for your own use.\n"
        "2. Postwarden keeps your mail, your settings and your password on this computer only, "
        "in its program folder. Your password is stored sealed, and only your user account can "
        "read the settings file.\n"
        "3. Postwarden deletes each message from your POP3 server once it has kept a copy on "
        "this computer. Mail it sets aside as spam stays in its database, where you can read, "
        "keep or delete it.\n"
        "4. No filter is perfect. Postwarden may set aside mail you wanted or let spam "
        "through; check the mail it sets aside now and then.\n"
        "5. Postwarden is provided \"as is\", without warranty of any kind, express or implied. "
        "In no event shall its authors be liable for any claim, damages or other liability "
        "arising from its use, including lost or delayed mail.\n"
        "\n"
        "Press \"Accept >\" if you agree to these terms, or \"Cancel\" to leave without changing "
        "anything.\n");
}

} // namespace postwarden
