#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace postwarden {

// "Additional Information": a small fixed window with a note about the spam the user has
// been spared. Its text lives only in the window; edits to it go when it closes.
class AdditionalInformation final : public QWidget {
    Q_OBJECT
  public:
    explicit AdditionalInformation(QWidget* parent = nullptr);
    static QString caption() { return QStringLiteral("Additional Information"); }
    static QString note();
    QPlainTextEdit* textBox() const { return m_text; }

  private:
    QPlainTextEdit* m_text = nullptr;
};

} // namespace postwarden
