#pragma once

#include "store/CreateDB.h"
#include "store/WhiteListImport.h"

#include <QString>
#include <optional>

namespace postwarden {

// The sender lists (WhiteList, the trusted senders; BlackList, the blocked ones) and the subject
// list (Topics) in the store.
class SenderLists final {
  public:
    explicit SenderLists(CreateDB& store);

    // Whether the whole address is listed, in any letter case.
    bool isWhiteListed(const QString& address);
    // Whether a listed fragment occurs anywhere in the address, in any letter case.
    bool isBlackListed(const QString& address);
    // Whether a listed fragment occurs anywhere in the subject, in any letter case.
    bool isTopicListed(const QString& subject);
    // The list tests of one message, read in one statement.
    struct ListMatches {
        bool senderTrusted = false;     // isWhiteListed(fromAddress)
        bool returnPathTrusted = false; // isWhiteListed(returnPath)
        bool senderBlocked = false;     // isBlackListed(fromAddress)
        bool subjectTrusted = false;    // isTopicListed(subject)
    };
    ListMatches listMatches(const QString& fromAddress, const QString& returnPath, const QString& subject);
    // Adds the address (the part in angle brackets when there is one, without surrounding
    // blanks) with the memo, unless it is listed already in any letter case. An address that is
    // empty after cleaning is not stored. False only when the store failed.
    bool addToWhiteList(const QString& address, const QString& memo);
    bool addToBlackList(const QString& address, const QString& memo);
    // A writer of many trusted senders at once on the store's file, for a worker thread;
    // nothing when the store cannot be opened.
    std::optional<WhiteListImport> whiteListImport();
    // The address as the lists store it.
    static QString cleanListAddress(const QString& address);

  private:
    bool addToList(const QString& table, const QString& address, const QString& memo);
    // Whether the list test, run on the value, answers yes.
    bool listed(CreateDB::Statement test, const QString& value);

    CreateDB& m_store;
    CreateDB::Statement m_trusted;
    CreateDB::Statement m_blocked;
    CreateDB::Statement m_subjectListed;
    CreateDB::Statement m_allLists;
};

} // namespace postwarden
