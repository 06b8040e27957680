#pragma once

#include "platform/TrayIcon.h"

#include <QStringList>

namespace postwarden::test {

// A tray icon that only records calls.
class RecordingTray final : public TrayIcon {
  public:
    bool visible = false;
    QString serverName;
    QStringList calls;
    int waiting = 0;
    bool checkFailed = false;
    QString status;
    QStringList notifications;
    void add() override {
        visible = true;
        calls.append(QStringLiteral("add"));
    }
    void remove() override {
        visible = false;
        calls.append(QStringLiteral("remove"));
    }
    void setServerName(const QString& name) override { serverName = name; }
    void showState(int waitingNow, bool failed, const QString& text) override {
        waiting = waitingNow;
        checkFailed = failed;
        status = text;
    }
    void notify(const QString& text) override { notifications.append(text); }
};

} // namespace postwarden::test
