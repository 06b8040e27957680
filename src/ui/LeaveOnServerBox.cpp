#include "ui/LeaveOnServerBox.h"

#include "settings/IniSettings.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace postwarden {

LeaveOnServerBox::LeaveOnServerBox(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_leave = new QCheckBox(QStringLiteral("Leave mail on the server"), this);
    m_leave->setObjectName(QStringLiteral("leaveMailOnServer"));
    layout->addWidget(m_leave);

    m_removeRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_removeRow);
    row->setContentsMargins(24, 0, 0, 0);
    auto* caption = new QLabel(QStringLiteral("Remove from the server after"), m_removeRow);
    m_days = new QSpinBox(m_removeRow);
    m_days->setObjectName(QStringLiteral("removeAfterDays"));
    m_days->setRange(0, IniSettings::longestRemoveAfterDays);
    m_days->setSpecialValueText(QStringLiteral("never"));
    m_days->setSuffix(QStringLiteral(" days"));
    caption->setBuddy(m_days);
    row->addWidget(caption);
    row->addWidget(m_days);
    row->addStretch(1);
    layout->addWidget(m_removeRow);
    m_removeRow->setVisible(false);

    connect(m_leave, &QCheckBox::toggled, this, [this](bool on) {
        m_removeRow->setVisible(on);
        Q_EMIT changed(on, m_days->value());
    });
    connect(m_days, &QSpinBox::valueChanged, this,
            [this](int days) { Q_EMIT changed(m_leave->isChecked(), days); });
}

void LeaveOnServerBox::setValues(bool leave, int removeAfterDays) {
    const QSignalBlocker leaveQuiet(m_leave);
    const QSignalBlocker daysQuiet(m_days);
    m_leave->setChecked(leave);
    m_days->setValue(removeAfterDays);
    m_removeRow->setVisible(leave);
}

} // namespace postwarden
