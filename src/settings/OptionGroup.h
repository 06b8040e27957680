#pragma once

#include <QList>
#include <QString>

namespace postwarden {

// A group of option buttons: selecting one clears the others, and a value that matches no
// option leaves the group showing what it showed before.
class OptionGroup final {
  public:
    struct Option {
        QString caption;
        double value;
    };

    OptionGroup(QString caption, QList<Option> options, double initialValue);

    const QString& caption() const { return m_caption; }
    const QList<Option>& options() const { return m_options; }

    // Selects the option with this value; false (and no change) when none has it.
    bool selectValue(double value);
    void selectIndex(int index);
    int selectedIndex() const { return m_selected; }
    // The value of the selected option; the group always has one selected.
    double selectedValue() const { return m_options.at(m_selected).value; }
    bool isSelected(double value) const { return selectedValue() == value; }

  private:
    QString m_caption;
    QList<Option> m_options;
    int m_selected = 0;
};

} // namespace postwarden
