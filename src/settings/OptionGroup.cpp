#include "settings/OptionGroup.h"

namespace postwarden {

OptionGroup::OptionGroup(QString caption, QList<Option> options, double initialValue)
    : m_caption(std::move(caption)), m_options(std::move(options)) {
    selectValue(initialValue);
}

bool OptionGroup::selectValue(double value) {
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options.at(i).value == value) {
            m_selected = i;
            return true;
        }
    }
    return false;
}

void OptionGroup::selectIndex(int index) {
    if (index >= 0 && index < m_options.size())
        m_selected = index;
}

} // namespace postwarden
