#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>

namespace postwarden {

// "Leave mail on the server", and beneath it "Remove from the server after N days", shown only
// while mail is left on the server. The Tools dialog's Upstream page and the setup wizard's
// servers page both hold one.
class LeaveOnServerBox final : public QWidget {
    Q_OBJECT
  public:
    explicit LeaveOnServerBox(QWidget* parent = nullptr);

    void setValues(bool leave, int removeAfterDays);
    bool leave() const { return m_leave->isChecked(); }
    // 0: never.
    int removeAfterDays() const { return m_days->value(); }

    QCheckBox* leaveBox() const { return m_leave; }
    QSpinBox* daysBox() const { return m_days; }
    QWidget* removeRow() const { return m_removeRow; }

  Q_SIGNALS:
    void changed(bool leave, int removeAfterDays);

  private:
    QCheckBox* m_leave = nullptr;
    QWidget* m_removeRow = nullptr;
    QSpinBox* m_days = nullptr;
};

} // namespace postwarden
