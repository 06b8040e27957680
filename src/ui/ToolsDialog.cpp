#include "ui/ToolsDialog.h"

#include "application/ToolsActions.h"
#include "settings/ConfigFormModel.h"
#include "settings/ProviderPresets.h"
#include "settings/Setup.h"
#include "settings/ZoneLists.h"
#include "ui/BlackWindow.h"
#include "ui/LeaveOnServerBox.h"
#include "ui/Twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>

namespace postwarden {

namespace {

constexpr int widthTwips = 8130;
constexpr int heightTwips = 7410;

QFrame* rule(Qt::Orientation orientation, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

ToolsDialog::ToolsDialog(ToolsActions& actions, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_actions(actions) {
    setWindowTitle(m_actions.captionWithServer());
    auto* layout = new QVBoxLayout(this);

    m_outer = new QTabWidget(this);
    m_email = new QTabWidget(m_outer);
    m_email->addTab(upstreamPage(), QStringLiteral("Upstream (ISP)"));
    m_email->addTab(miscPage(), QStringLiteral("Misc"));
    m_email->addTab(zonesPage(), QStringLiteral("RBLs"));
    m_email->addTab(orderPage(), QStringLiteral("Filtering Sequence"));
    m_outer->addTab(m_email, QStringLiteral("Email"));
    m_importPlaceholder = new QWidget(m_outer);
    m_outer->addTab(m_importPlaceholder, QStringLiteral("Import"));
    m_outer->addTab(statisticsPage(), QStringLiteral("Statistics"));
    layout->addWidget(m_outer);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(helpButton(QStringLiteral("configform"), this));
    bottom->addStretch();
    QPushButton* exit = addButton(QStringLiteral("Exit"), this);
    bottom->addWidget(exit);
    layout->addLayout(bottom);
    connect(exit, &QPushButton::clicked, this, &ToolsDialog::exitPressed);

    showSettings();
    // The keyboard starts on the tabs.
    m_outer->setFocus();
    Twips::fixedSize(widthTwips, heightTwips, this);
    BlackWindow::centre(this);
}

QPushButton* ToolsDialog::addButton(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    m_buttons.append(b);
    return b;
}

QPushButton* ToolsDialog::helpButton(const QString& topic, QWidget* parent) {
    QPushButton* b = addButton(QStringLiteral("Help"), parent);
    b->setObjectName(QStringLiteral("Help ") + topic);
    connect(b, &QPushButton::clicked, this, [this, topic] { m_actions.help(topic); });
    return b;
}

QPushButton* ToolsDialog::button(const QString& caption) const {
    for (QPushButton* b : m_buttons) {
        if (b->objectName() == caption || (b->objectName().isEmpty() && b->text() == caption))
            return b;
    }
    return nullptr;
}

QAbstractButton* ToolsDialog::option(const QString& group, const QString& caption) const {
    for (const auto& [buttons, model] : m_groups) {
        if (buttons->objectName() != group)
            continue;
        for (QAbstractButton* b : buttons->buttons()) {
            if (b->text() == caption || b->objectName() == caption)
                return b;
        }
    }
    return nullptr;
}

QLineEdit* ToolsDialog::textBox(const QString& field) const {
    for (const auto& [edit, value] : m_textFields) {
        if (edit->objectName() == field)
            return edit;
    }
    return nullptr;
}

QLineEdit* ToolsDialog::textField(QString& field, const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    QString* target = &field;
    connect(edit, &QLineEdit::textEdited, this, [target](const QString& text) { *target = text; });
    m_textFields.append({edit, target});
    return edit;
}

QButtonGroup* ToolsDialog::bindGroup(OptionGroup& group, const QString& name,
                                     const QList<QAbstractButton*>& buttons) {
    auto* bound = new QButtonGroup(this);
    bound->setObjectName(name);
    for (int i = 0; i < buttons.size(); ++i)
        bound->addButton(buttons.at(i), i);
    OptionGroup* model = &group;
    connect(bound, &QButtonGroup::idToggled, this, [model](int id, bool checked) {
        if (checked)
            model->selectIndex(id);
    });
    m_groups.append({bound, model});
    return bound;
}

QWidget* ToolsDialog::optionBox(OptionGroup& group, const QString& name, const QString& title, int columns,
                                QWidget* parent, const QString& label) {
    auto* box = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(box);
    int at = 0;
    if (!label.isEmpty()) {
        grid->addWidget(new QLabel(label, box), 0, 0, 1, columns);
        at = columns;
    }
    QList<QAbstractButton*> buttons;
    for (const OptionGroup::Option& o : group.options()) {
        auto* b = new QRadioButton(o.caption, box);
        grid->addWidget(b, at / columns, at % columns);
        buttons.append(b);
        ++at;
    }
    bindGroup(group, name, buttons);
    return box;
}

QWidget* ToolsDialog::upstreamPage() {
    auto* page = new QWidget();
    ConfigFormModel& form = m_actions.form();
    auto* grid = new QGridLayout(page);
    int row = 0;
    const auto server = [&](const QString& caption, QString& field, const QString& name) {
        grid->addWidget(new QLabel(caption, page), row, 0);
        grid->addWidget(textField(field, name, page), row, 1, 1, 3);
        ++row;
    };
    const auto ports = [&](QString& local, const QString& localName, QString& upstream,
                           const QString& upstreamName) {
        grid->addWidget(new QLabel(QStringLiteral("Downstream Port"), page), row, 0, Qt::AlignRight);
        grid->addWidget(textField(local, localName, page), row, 1);
        grid->addWidget(new QLabel(QStringLiteral("Upstream Port"), page), row, 2, Qt::AlignRight);
        grid->addWidget(textField(upstream, upstreamName, page), row, 3);
        ++row;
    };
    server(QStringLiteral("SMTP Server"), form.smtpServer, QStringLiteral("smtpServer"));
    ports(form.smtpLocalPort, QStringLiteral("smtpLocalPort"), form.smtpUpstreamPort,
          QStringLiteral("smtpUpstreamPort"));
    grid->addWidget(rule(Qt::Horizontal, page), row++, 0, 1, 4);
    server(QStringLiteral("POP3 Server"), form.pop3Server, QStringLiteral("pop3Server"));
    ports(form.pop3LocalPort, QStringLiteral("pop3LocalPort"), form.pop3UpstreamPort,
          QStringLiteral("pop3UpstreamPort"));
    grid->addWidget(rule(Qt::Horizontal, page), row++, 0, 1, 4);
    server(QStringLiteral("User Name"), form.userName, QStringLiteral("userName"));
    // How the program logs in; the row below holds the password, the client ID or the token
    // command, whichever the kind uses.
    grid->addWidget(new QLabel(QStringLiteral("Login"), page), row, 0);
    m_login = new QComboBox(page);
    m_login->setObjectName(QStringLiteral("login"));
    m_login->addItems(
        {QStringLiteral("Password"), QStringLiteral("OAuth2 sign-in"), QStringLiteral("Token command")});
    grid->addWidget(m_login, row, 1);
    m_signIn = addButton(QStringLiteral("Sign in"), page);
    m_signIn->setToolTip(QStringLiteral("Sign in to your mailbox in your browser. Postwarden keeps the "
                                        "sign-in, never a password."));
    grid->addWidget(m_signIn, row, 2, 1, 2, Qt::AlignLeft);
    ++row;
    m_secretLabel = new QLabel(QStringLiteral("Password"), page);
    grid->addWidget(m_secretLabel, row, 0);
    grid->addWidget(textField(form.password, QStringLiteral("password"), page), row, 1, 1, 3);
    QLineEdit* clientId = textField(form.oauthClientId, QStringLiteral("oauthClientId"), page);
    clientId->setToolTip(
        QStringLiteral("The client ID registered with your mail provider for this program."));
    grid->addWidget(clientId, row, 1, 1, 3);
    QLineEdit* command = textField(form.tokenCommand, QStringLiteral("tokenCommand"), page);
    command->setToolTip(QStringLiteral("Run before each session; its output is the access token."));
    grid->addWidget(command, row, 1, 1, 3);
    ++row;
    connect(m_login, &QComboBox::currentIndexChanged, this, [this, &form](int index) {
        if (index < 0)
            return;
        form.login = static_cast<IniSettings::Login>(index);
        showLoginKind();
    });
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_actions.signIn(); });
    // An address of a known provider fills the servers, the ports and the sign-in; every box
    // can still be changed.
    QLineEdit* user = textBox(QStringLiteral("userName"));
    // Only a changed address fills them again, so that boxes the user changed afterwards stay.
    connect(user, &QLineEdit::editingFinished, this, [this, user, filledFor = QString()]() mutable {
        const QString address = user->text().trimmed();
        if (address.compare(filledFor, Qt::CaseInsensitive) == 0)
            return;
        filledFor = address;
        const auto preset = ProviderPresets::builtIn().forAddress(address);
        if (!preset)
            return;
        ProviderPresets::apply(*preset, address, m_actions.form(), m_actions.setup().more);
        showSettings();
    });
    QLineEdit* password = textBox(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    m_leaveOnServer = new LeaveOnServerBox(page);
    connect(m_leaveOnServer, &LeaveOnServerBox::changed, this, [&form](bool leave, int days) {
        form.leaveMailOnServer = leave;
        form.removeAfterDays = days;
    });
    grid->addWidget(m_leaveOnServer, row++, 0, 1, 4);
    m_allowUnencrypted = new QCheckBox(QStringLiteral("Allow unencrypted login"), page);
    m_allowUnencrypted->setObjectName(QStringLiteral("allowUnencryptedLogin"));
    m_allowUnencrypted->setToolTip(QStringLiteral(
        "Send the user name and password even when the POP3 server offers no encryption (no port 995, "
        "no STLS). Anyone on the way can read them."));
    connect(m_allowUnencrypted, &QCheckBox::toggled, this,
            [&form](bool allowed) { form.allowUnencryptedLogin = allowed; });
    grid->addWidget(m_allowUnencrypted, row++, 0, 1, 4);
    grid->addWidget(optionBox(form.checkInterval, QStringLiteral("checkInterval"),
                              QStringLiteral("Check For Email Every"), 4, page),
                    row++, 0, 1, 4);
    grid->setRowStretch(row++, 1);
    grid->addWidget(helpButton(QStringLiteral("upstream"), page), row, 0, Qt::AlignLeft);
    return page;
}

QWidget* ToolsDialog::miscPage() {
    auto* page = new QWidget();
    ConfigFormModel& form = m_actions.form();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(optionBox(form.maxNewEmails, QStringLiteral("maxNewEmails"),
                                QStringLiteral("Max New Emails"), 6, page));

    auto* second = new QHBoxLayout();
    second->addWidget(optionBox(form.filterScripts, QStringLiteral("filterScripts"),
                                QStringLiteral("Filter Scripts"), 2, page));
    second->addWidget(optionBox(form.filterOffsite, QStringLiteral("filterOffsite"),
                                QStringLiteral("Filter Offsite Content (Web Bugs)"), 2, page));
    second->addWidget(optionBox(form.blacklistAction, QStringLiteral("blacklistAction"),
                                QStringLiteral("Action To Take"), 2, page,
                                QStringLiteral("For Blacklisted\nSenders")));
    layout->addLayout(second);

    auto* third = new QHBoxLayout();
    third->addWidget(
        optionBox(form.debugMode, QStringLiteral("debugMode"), QStringLiteral("Debug Mode"), 2, page));
    third->addWidget(optionBox(form.autoTrustRecipients, QStringLiteral("autoTrustRecipients"),
                               QStringLiteral("Automatically Add Receiver To 'Trusted' List"), 2, page));
    m_startAtLogin = new QCheckBox(QStringLiteral("Start Postwarden when I log in"), page);
    m_startAtLogin->setObjectName(QStringLiteral("startAtLogin"));
    connect(m_startAtLogin, &QCheckBox::toggled, this, [this](bool on) { m_actions.setStartAtLogin(on); });
    third->addWidget(m_startAtLogin);
    layout->addLayout(third);

    layout->addWidget(rule(Qt::Horizontal, page));
    auto* thresholds = new QHBoxLayout();
    auto* dnsbl = new QVBoxLayout();
    dnsbl->addWidget(optionBox(form.dnsblThreshold, QStringLiteral("dnsblThreshold"),
                               QStringLiteral("RB Spam Threshold"), 5, page));
    dnsbl->addWidget(optionBox(form.dnsblAction, QStringLiteral("dnsblAction"),
                               QStringLiteral("Action To Take"), 2, page));
    thresholds->addLayout(dnsbl);
    thresholds->addWidget(rule(Qt::Vertical, page));
    auto* words = new QVBoxLayout();
    words->addWidget(optionBox(form.wordsThreshold, QStringLiteral("wordsThreshold"),
                               QStringLiteral("Rejected Words In"), 5, page,
                               QStringLiteral("Message Threshold")));
    words->addWidget(optionBox(form.wordsAction, QStringLiteral("wordsAction"),
                               QStringLiteral("Action To Take"), 2, page));
    thresholds->addLayout(words);
    layout->addLayout(thresholds);
    layout->addStretch();
    layout->addWidget(helpButton(QStringLiteral("misc"), page), 0, Qt::AlignLeft);
    return page;
}

QWidget* ToolsDialog::zonesPage() {
    auto* page = new QWidget();
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("To Be Used"), page), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Pick List"), page), 0, 2);
    m_toBeUsed = new QListWidget(page);
    m_toBeUsed->setObjectName(QStringLiteral("toBeUsed"));
    m_pickList = new QListWidget(page);
    m_pickList->setObjectName(QStringLiteral("pickList"));
    grid->addWidget(m_toBeUsed, 1, 0, 2, 1);
    grid->addWidget(m_pickList, 1, 2);

    auto* moves = new QVBoxLayout();
    moves->addStretch();
    QPushButton* out = addButton(QStringLiteral(">>>"), page);
    QPushButton* in = addButton(QStringLiteral("<<<"), page);
    moves->addWidget(out);
    moves->addWidget(in);
    moves->addStretch();
    grid->addLayout(moves, 1, 1);

    auto* entry = new QHBoxLayout();
    m_zoneEntry = new QLineEdit(page);
    m_zoneEntry->setObjectName(QStringLiteral("zoneEntry"));
    QPushButton* add = addButton(QStringLiteral("Add"), page);
    QPushButton* remove = addButton(QStringLiteral("Delete"), page);
    entry->addWidget(m_zoneEntry);
    entry->addWidget(add);
    entry->addWidget(remove);
    grid->addLayout(entry, 2, 2);

    auto* bottom = new QHBoxLayout();
    bottom->addWidget(helpButton(QStringLiteral("blacklists"), page));
    bottom->addStretch();
    QPushButton* test = addButton(QStringLiteral("Test"), page);
    bottom->addWidget(test);
    grid->addLayout(bottom, 3, 0, 1, 3);

    const auto edited = [this](bool changed) {
        if (changed)
            showZones();
    };
    connect(out, &QPushButton::clicked, this,
            [this, edited] { edited(m_actions.moveToPickList(selectedRow(m_toBeUsed))); });
    connect(in, &QPushButton::clicked, this,
            [this, edited] { edited(m_actions.moveToBeUsed(selectedRow(m_pickList))); });
    connect(add, &QPushButton::clicked, this, [this, edited] {
        if (!m_actions.addZone(m_zoneEntry->text()))
            return;
        m_zoneEntry->clear();
        edited(true);
    });
    connect(remove, &QPushButton::clicked, this,
            [this, edited] { edited(m_actions.deleteZone(selectedRow(m_pickList))); });
    connect(test, &QPushButton::clicked, this, [this] { m_actions.test(); });
    return page;
}

QWidget* ToolsDialog::orderPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    auto* frame = new QGroupBox(QStringLiteral("Order Of Filtering"), page);
    auto* choices = new QHBoxLayout(frame);
    QList<QAbstractButton*> buttons;
    const auto choice = [&](const QString& title, const QString& text, const QString& name) {
        auto* column = new QVBoxLayout();
        auto* use = new QRadioButton(QStringLiteral("Use This One"), frame);
        use->setObjectName(name);
        buttons.append(use);
        column->addWidget(use);
        auto* box = new QGroupBox(title, frame);
        auto* inner = new QVBoxLayout(box);
        auto* lines = new QPlainTextEdit(text, box);
        lines->setReadOnly(true);
        lines->setLineWrapMode(QPlainTextEdit::NoWrap);
        lines->setObjectName(title);
        inner->addWidget(lines);
        column->addWidget(box);
        choices->addLayout(column);
    };
    // The texts' lines end in CR LF; the box breaks lines at LF.
    const auto shown = [](QString text) {
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    };
    choice(QStringLiteral("Choice #1"), shown(ToolsActions::choiceOneText()), QStringLiteral("Choice #1"));
    choice(QStringLiteral("Choice #2"), shown(ToolsActions::choiceTwoText()), QStringLiteral("Choice #2"));
    bindGroup(m_actions.form().filterOrder, QStringLiteral("filterOrder"), buttons);
    layout->addWidget(frame);
    layout->addWidget(helpButton(QStringLiteral("filterorder"), page), 0, Qt::AlignLeft);
    return page;
}

QWidget* ToolsDialog::statisticsPage() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    m_statistics = new QPlainTextEdit(page);
    m_statistics->setObjectName(QStringLiteral("statistics"));
    m_statistics->setReadOnly(true);
    m_statistics->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font(QStringLiteral("Courier New"));
    font.setPointSizeF(11.25);
    font.setStyleHint(QFont::Monospace);
    font.setBold(true);
    m_statistics->setFont(font);
    QString text = m_actions.statisticsText();
    m_statistics->setPlainText(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    layout->addWidget(m_statistics);
    auto* bottom = new QHBoxLayout();
    bottom->addWidget(helpButton(QStringLiteral("stats"), page));
    bottom->addStretch();
    QPushButton* more = addButton(QStringLiteral("More Info"), page);
    bottom->addWidget(more);
    layout->addLayout(bottom);
    connect(more, &QPushButton::clicked, this, [this] { m_actions.moreInfo(); });
    return page;
}

void ToolsDialog::setImportPage(QWidget* page) {
    const int at = m_outer->indexOf(m_importPlaceholder);
    if (at < 0 || !page)
        return;
    m_outer->removeTab(at);
    m_outer->insertTab(at, page, QStringLiteral("Import"));
    delete m_importPlaceholder;
    m_importPlaceholder = page;
}

void ToolsDialog::showSettings() {
    for (const auto& [edit, value] : m_textFields)
        edit->setText(*value);
    for (const auto& [buttons, model] : m_groups) {
        if (QAbstractButton* b = buttons->button(model->selectedIndex()))
            b->setChecked(true);
    }
    m_startAtLogin->setChecked(m_actions.startAtLogin());
    const ConfigFormModel& form = m_actions.form();
    m_leaveOnServer->setValues(form.leaveMailOnServer, form.removeAfterDays);
    m_allowUnencrypted->setChecked(form.allowUnencryptedLogin);
    m_login->setCurrentIndex(static_cast<int>(form.login));
    showLoginKind();
    showZones();
}

void ToolsDialog::showLoginKind() {
    const IniSettings::Login kind = m_actions.form().login;
    const std::array<std::pair<IniSettings::Login, QString>, 3> rows{{
        {IniSettings::Login::Password, QStringLiteral("password")},
        {IniSettings::Login::OAuth2, QStringLiteral("oauthClientId")},
        {IniSettings::Login::TokenCommand, QStringLiteral("tokenCommand")},
    }};
    for (const auto& [shownFor, field] : rows)
        textBox(field)->setVisible(kind == shownFor);
    m_secretLabel->setText(kind == IniSettings::Login::OAuth2         ? QStringLiteral("Client ID")
                           : kind == IniSettings::Login::TokenCommand ? QStringLiteral("Token Command")
                                                                      : QStringLiteral("Password"));
    m_signIn->setEnabled(kind == IniSettings::Login::OAuth2);
}

void ToolsDialog::showZones() {
    m_toBeUsed->clear();
    m_toBeUsed->addItems(m_actions.zones().toBeUsed());
    m_pickList->clear();
    m_pickList->addItems(m_actions.zones().pickList());
}

qsizetype ToolsDialog::selectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

void ToolsDialog::exitPressed() {
    m_actions.exit();
    m_exiting = true;
    close();
}

void ToolsDialog::closeEvent(QCloseEvent* event) {
    if (!m_exiting)
        m_actions.discard();
    m_exiting = true;
    event->accept();
    Q_EMIT finished();
}

} // namespace postwarden
