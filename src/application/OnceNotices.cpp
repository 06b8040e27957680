#include "application/OnceNotices.h"

#include "application/UserNotices.h"

namespace postwarden {

QString OnceNotices::causeOf(const QString& reason) {
    // The system's texts (strerror) and SQLite's, for the same few conditions.
    static const char* const disk[] = {"No space left on device", "Disk quota exceeded", "Input/output error",
                                       "database or disk is full", "disk I/O error"};
    static const char* const locked[] = {"database is locked", "database table is locked",
                                         "database is busy"};
    for (const char* text : disk) {
        if (reason.contains(QLatin1String(text), Qt::CaseInsensitive))
            return QStringLiteral("disk");
    }
    for (const char* text : locked) {
        if (reason.contains(QLatin1String(text), Qt::CaseInsensitive))
            return QStringLiteral("locked");
    }
    return reason;
}

bool OnceNotices::take(Work work, const QString& cause) {
    const bool told = m_told.contains(cause);
    m_told[cause].insert(work);
    return !told;
}

bool OnceNotices::tell(Work work, const QString& cause, const QString& text, MessageBoxes::Icon icon) {
    if (!take(work, cause))
        return false;
    m_boxes.tell(text, {}, icon);
    return true;
}

void OnceNotices::worked(Work work) {
    for (auto it = m_told.begin(); it != m_told.end();) {
        it->remove(work);
        it = it->isEmpty() ? m_told.erase(it) : std::next(it);
    }
}

StoreNotices OnceNotices::forStore() {
    return [this](const StoreNotice& notice) {
        switch (notice.kind) {
        case StoreNotice::Kind::Unavailable:
            if (take(Work::Store, causeOf(notice.reason)))
                UserNotices::show(m_boxes, notice);
            return;
        case StoreNotice::Kind::Unusable:
        case StoreNotice::Kind::SetAside:
            UserNotices::show(m_boxes, notice);
            return;
        }
    };
}

SettingsNotices OnceNotices::forSettings() {
    return [this](const SettingsNotice& notice) {
        if (take(Work::Settings, causeOf(notice.reason)))
            UserNotices::show(m_boxes, notice);
    };
}

std::function<void()> OnceNotices::workedFor(Work work) {
    return [this, work] { worked(work); };
}

} // namespace postwarden
