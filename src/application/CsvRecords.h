#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace postwarden {

// The records of comma-delimited text, one after another: fields are separated by commas; a
// field that starts with a double quote (after blanks) runs to its closing quote, may hold
// commas and line ends, and writes a quote inside itself as two; a record ends at a line end
// (CR LF, CR or LF) outside quotes. A quote inside an unquoted field is an ordinary character.
class CsvRecords final {
  public:
    struct Record {
        // At most the number of fields asked for; fields past them are read but not kept.
        QStringList fields;
        // False when the text ended inside a quoted field.
        bool complete = true;
    };

    explicit CsvRecords(QStringView text, qsizetype start = 0) : m_text(text), m_pos(start) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // The next record, keeping its first `keep` fields; nothing at the end of the text.
    std::optional<Record> next(qsizetype keep);

  private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace postwarden
