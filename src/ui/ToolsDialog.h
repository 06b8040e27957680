#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

namespace postwarden {

class LeaveOnServerBox;

class OptionGroup;
class ToolsActions;

// "Tools": every setting, the zone lists, the filter order, the import and the statistics on
// tabs. The controls show ToolsActions' form and lists and hand every change back to them.
// "Exit" saves; the title bar's close control drops what was changed.
class ToolsDialog final : public QWidget {
    Q_OBJECT
  public:
    // The actions are opened first: the dialog shows what they hold at its creation.
    explicit ToolsDialog(ToolsActions& actions, QWidget* parent = nullptr);

    // Puts the import controls into the "Import" tab in place of its empty page.
    void setImportPage(QWidget* page);

    // Shows the form and the zone lists again, after the settings were read anew.
    void showSettings();

    QTabWidget* outerTabs() const { return m_outer; }
    QTabWidget* emailTabs() const { return m_email; }
    // A button by its caption; the help buttons by "Help " and their topic key.
    QPushButton* button(const QString& caption) const;
    // The option button of a group (by the form's field name) with this caption.
    QAbstractButton* option(const QString& group, const QString& caption) const;
    // A text box by the form's field name ("pop3Server", "smtpLocalPort", ...).
    QLineEdit* textBox(const QString& field) const;
    QListWidget* toBeUsedList() const { return m_toBeUsed; }
    QListWidget* pickList() const { return m_pickList; }
    QLineEdit* zoneEntry() const { return m_zoneEntry; }
    QPlainTextEdit* statisticsBox() const { return m_statistics; }
    QCheckBox* startAtLoginBox() const { return m_startAtLogin; }
    LeaveOnServerBox* leaveOnServerBox() const { return m_leaveOnServer; }
    QCheckBox* allowUnencryptedLoginBox() const { return m_allowUnencrypted; }
    // "Login": the password, the OAuth2 sign-in or the token command, in IniSettings::Login's order.
    QComboBox* loginBox() const { return m_login; }

  Q_SIGNALS:
    // The dialog is gone, by "Exit" or by its close control.
    void finished();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* upstreamPage();
    QWidget* miscPage();
    QWidget* zonesPage();
    QWidget* orderPage();
    QWidget* statisticsPage();
    QPushButton* helpButton(const QString& topic, QWidget* parent);
    QPushButton* addButton(const QString& caption, QWidget* parent);
    QLineEdit* textField(QString& field, const QString& name, QWidget* parent);
    QButtonGroup* bindGroup(OptionGroup& group, const QString& name, const QList<QAbstractButton*>& buttons);
    QWidget* optionBox(OptionGroup& group, const QString& name, const QString& title, int columns,
                       QWidget* parent, const QString& label = {});
    void showZones();
    // The boxes of the login kind chosen: the password, the client ID or the token command.
    void showLoginKind();
    static qsizetype selectedRow(const QListWidget* list);
    void exitPressed();

    ToolsActions& m_actions;
    QTabWidget* m_outer = nullptr;
    QTabWidget* m_email = nullptr;
    QWidget* m_importPlaceholder = nullptr;
    QList<QPushButton*> m_buttons;
    QList<std::pair<QLineEdit*, QString*>> m_textFields;
    QList<std::pair<QButtonGroup*, OptionGroup*>> m_groups;
    QListWidget* m_toBeUsed = nullptr;
    QListWidget* m_pickList = nullptr;
    QLineEdit* m_zoneEntry = nullptr;
    QPlainTextEdit* m_statistics = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
    LeaveOnServerBox* m_leaveOnServer = nullptr;
    QCheckBox* m_allowUnencrypted = nullptr;
    QComboBox* m_login = nullptr;
    QLabel* m_secretLabel = nullptr;
    QPushButton* m_signIn = nullptr;
    bool m_exiting = false;
};

} // namespace postwarden
