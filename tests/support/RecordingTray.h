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
    void add() override {
        visible = true;
        calls.append(QStringLiteral("add"));
    }
    void remove() override {
        visible = false;
        calls.append(QStringLiteral("remove"));
    }
    void setServerName(const QString& name) override { serverName = name; }
};

} // namespace postwarden::test
