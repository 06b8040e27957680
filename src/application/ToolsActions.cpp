#include "application/ToolsActions.h"

#include "application/OnlineHelp.h"
#include "filtering/ResearcherPanes.h"
#include "platform/MessageBoxes.h"
#include "settings/AccessTokens.h"
#include "settings/Setup.h"
#include "settings/StatisticsText.h"
#include "settings/ZoneListEdits.h"
#include "utilities/AutostartEntry.h"

namespace postwarden {

ToolsActions::ToolsActions(Parts parts, QObject* parent) : QObject(parent), m_parts(std::move(parts)) {}

QString ToolsActions::captionWithServer() const {
    return caption() + QStringLiteral(" - ") + m_parts.setup.config.pop3Server;
}

ConfigFormModel& ToolsActions::form() {
    return m_parts.setup.form;
}

ZoneLists& ToolsActions::zones() {
    return m_parts.setup.zones;
}

void ToolsActions::resetForm() {
    // Fresh controls show the defaults; applying the record selects what it holds, and a value
    // no option has leaves the default showing.
    m_parts.setup.form = ConfigFormModel();
    m_parts.setup.applySettings();
}

void ToolsActions::open() {
    resetForm();
    m_parts.setup.loadStats();
    m_parts.setup.loadZoneLists();
    m_statistics = StatisticsText::of(m_parts.setup.stats);
    m_startedAtLogin = m_parts.autostart.isEnabled();
    m_startAtLogin = m_startedAtLogin;
    m_moreWhenOpened = m_parts.setup.more;
    m_open = true;
}

QString ToolsActions::choiceOneText() {
    return QStringList{QStringLiteral("1   Checks white list with From:"),
                       QStringLiteral("2   Checks white list with Return-Path:"),
                       QStringLiteral("3   Checks black list"),
                       QStringLiteral("4   Checks white listed topics"),
                       QStringLiteral("5   Checks DNSBLs"),
                       QStringLiteral("6   Checks for total B64/MIME"),
                       QStringLiteral("7   Checks for words"),
                       QStringLiteral("8   Checks for scripts (optional)"),
                       QStringLiteral("9   Checks for offsite content (optional)")}
        .join(QStringLiteral("\r\n"));
}

QString ToolsActions::choiceTwoText() {
    return QStringList{QStringLiteral("1   Checks black list"),
                       QStringLiteral("2   Checks white listed topics"),
                       QStringLiteral("3   Checks DNSBLs"),
                       QStringLiteral("4   Checks for total B64/MIME"),
                       QStringLiteral("5   Checks for words"),
                       QStringLiteral("6   Checks for scripts (optional)"),
                       QStringLiteral("7   Checks for offsite content (optional)"),
                       QStringLiteral("8   Checks white list with From:"),
                       QStringLiteral("9   Checks white list with Return-Path:")}
        .join(QStringLiteral("\r\n"));
}

bool ToolsActions::moveToPickList(qsizetype row) {
    return ZoneListEdits::moveToPickList(m_parts.setup.zones, row);
}

bool ToolsActions::moveToBeUsed(qsizetype row) {
    return ZoneListEdits::moveToBeUsed(m_parts.setup.zones, row);
}

bool ToolsActions::addZone(const QString& text) {
    return ZoneListEdits::add(m_parts.setup.zones, text);
}

bool ToolsActions::deleteZone(qsizetype row) {
    return ZoneListEdits::remove(m_parts.setup.zones, row);
}

bool ToolsActions::exit() {
    Q_EMIT hideResearcherRequested();
    m_parts.setup.collectSettings();
    // One box for the whole save, rather than one more for each file that could not be written.
    QList<SettingsNotice> notices;
    const SettingsNotices notify = std::exchange(
        m_parts.setup.notify, [&notices](const SettingsNotice& notice) { notices.append(notice); });
    bool saved = m_parts.setup.saveSettings();
    m_parts.setup.notify = notify;
    if (saved && !notices.isEmpty() && notify)
        notify(notices.first());
    if (!saved)
        m_parts.boxes.tell(QStringLiteral("The settings could not be saved: config.dat could not be written. "
                                          "They stay in force until the program ends."),
                           {}, MessageBoxes::Icon::Warning);
    if (m_startAtLogin != m_startedAtLogin) {
        const bool done =
            m_startAtLogin ? m_parts.autostart.enable(m_parts.executable) : m_parts.autostart.disable();
        if (!done) {
            m_parts.boxes.tell(
                QStringLiteral("The log-in start could not be changed: %1 could not be written.")
                    .arg(m_parts.autostart.path()),
                {}, MessageBoxes::Icon::Warning);
            saved = false;
        }
    }
    m_open = false;
    Q_EMIT settingsSaved(m_parts.setup.config.pop3Server);
    return saved;
}

void ToolsActions::discard() {
    // The lists in use are the dialog's; they go back to what BLs.dat holds.
    m_parts.setup.zones.clear();
    m_parts.setup.loadZoneLists();
    m_parts.setup.more = m_moreWhenOpened;
    resetForm();
    m_open = false;
}

void ToolsActions::test() {
    m_parts.researcher.setInput(ResearcherPanes::testPrompt());
    Q_EMIT testRequested();
}

QCoro::Task<> ToolsActions::help(QString topic) {
    co_await m_parts.help.showOnlineHelp(std::move(topic));
}

QString ToolsActions::signInIncompleteText() {
    return QStringLiteral("The sign-in needs a client ID, and the provider's sign-in addresses: type your "
                          "address in \"User Name\" to fill them for a known provider, or set them in "
                          "postwarden.ini.");
}

QCoro::Task<bool> ToolsActions::signIn() {
    if (!m_parts.tokens)
        co_return false;
    IniSettings& more = m_parts.setup.more;
    const QString clientId = form().oauthClientId.trimmed();
    if (clientId.isEmpty() || more.oauthAuthorizationUrl.isEmpty() || more.oauthTokenUrl.isEmpty()) {
        m_parts.boxes.tell(signInIncompleteText(), {}, MessageBoxes::Icon::Warning);
        co_return false;
    }
    // The sign-in is for the login the boxes show; it takes effect at once, since the tokens it
    // brings are of no use to another kind of login.
    more.login = IniSettings::Login::OAuth2;
    more.oauthClientId = clientId;
    m_moreWhenOpened = more;
    co_return co_await m_parts.tokens->signIn();
}

} // namespace postwarden
