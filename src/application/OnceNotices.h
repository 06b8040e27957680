#pragma once

#include "platform/MessageBoxes.h"
#include "settings/SettingsNotice.h"
#include "store/StoreNotice.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

namespace postwarden {

// The boxes for work that failed for a cause outside the program: a full or failing disk, a
// locked file. One cause is shown once, whichever work tripped on it and however often: a full
// disk stops the spool, the store and the settings files at once, and is still one notice. The
// work that failed logs every failure itself. A cause is shown again only once every work that
// tripped on it has worked again, so that a small file written on an almost full disk does not
// bring the notice back while the mail still cannot be saved.
class OnceNotices final {
  public:
    enum class Work { Spool, Filing, Store, Settings };

    explicit OnceNotices(MessageBoxes& boxes) : m_boxes(boxes) {}

    // The cause behind a reason the system or the database engine gave: "disk" for a full or
    // failing disk, "locked" for a file another program holds, otherwise the reason itself.
    static QString causeOf(const QString& reason);

    // `work` failed for `cause`: the box is shown unless the cause is told already. True when
    // it was shown.
    bool tell(Work work, const QString& cause, const QString& text, MessageBoxes::Icon icon);
    // `work` worked: the causes it had tripped on are over when no other work still trips on them.
    void worked(Work work);

    // Sinks for the store's and the settings' notices through this; it must outlive them. A
    // damaged store is no passing cause: it is always shown.
    StoreNotices forStore();
    SettingsNotices forSettings();
    std::function<void()> workedFor(Work work);

  private:
    // Notes that `work` trips on `cause`; true when the cause is new and is to be shown.
    bool take(Work work, const QString& cause);

    MessageBoxes& m_boxes;
    // The causes told, each with the work still failing on it.
    QHash<QString, QSet<Work>> m_told;
};

} // namespace postwarden
