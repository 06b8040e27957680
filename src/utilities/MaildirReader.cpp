#include "utilities/MaildirReader.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace postwarden {

namespace {
constexpr std::array<const char*, 2> messageFolders = {"cur", "new"};

// Opens a folder itself, not a link to one.
int openFolder(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool hasFolder(int root, const char* name) {
    const int fd = openFolder(root, name);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

MaildirReader::MaildirReader(const QString& path, qint64 maxMessageBytes)
    : m_root(QFile::encodeName(path)), m_maxMessageBytes(maxMessageBytes) {}

MaildirReader::~MaildirReader() {
    closeFolder();
}

bool MaildirReader::isMaildir(const QString& path) {
    const Descriptor root{::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0)
        return false;
    for (const char* name : messageFolders) {
        if (hasFolder(root.fd, name))
            return true;
    }
    return false;
}

qint64 MaildirReader::countEntries(const QString& path) {
    const Descriptor root{::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0)
        return 0;
    qint64 count = 0;
    for (const char* name : messageFolders) {
        const int fd = openFolder(root.fd, name);
        if (fd < 0)
            continue;
        DIR* folder = ::fdopendir(fd);
        if (!folder) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(folder)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(folder);
    }
    return count;
}

void MaildirReader::closeFolder() {
    if (m_folder)
        ::closedir(m_folder);
    m_folder = nullptr;
}

bool MaildirReader::openNextFolder() {
    closeFolder();
    const Descriptor root{::open(m_root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (root.fd < 0) {
        m_failed = true;
        m_nextFolder = int(messageFolders.size());
        return false;
    }
    while (m_nextFolder < int(messageFolders.size())) {
        const int fd = openFolder(root.fd, messageFolders[size_t(m_nextFolder++)]);
        if (fd < 0) {
            // A Maildir may lack one of the two; anything else is a fault worth telling.
            if (errno != ENOENT)
                m_failed = true;
            continue;
        }
        m_folder = ::fdopendir(fd);
        if (m_folder)
            return true;
        ::close(fd);
        m_failed = true;
    }
    return false;
}

bool MaildirReader::readEntry(const char* name, QByteArray& message) {
    // Hidden files are a mail program's own; "." and ".." are not messages.
    if (name[0] == '.' || name[0] == '\0' || std::strchr(name, '/'))
        return false;
    ++m_visited;
    // Non-blocking, so that a pipe placed here cannot hold the open; it is refused below.
    const Descriptor file{::openat(::dirfd(m_folder), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        // A link, or a file a mail program moved away meanwhile: neither is a fault here.
        if (errno != ELOOP && errno != ENOENT)
            m_failed = true;
        return false;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        m_failed = true;
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    if (st.st_size > m_maxMessageBytes) {
        ++m_skipped;
        return false;
    }
    // The file may grow while it is read: no more than the cap plus one byte is taken, and a
    // file found longer than the cap is passed over like one that was already.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        if (n == 0)
            break;
        got += qsizetype(n);
        if (got == bytes.size() && got <= m_maxMessageBytes)
            bytes.resize(qMin<qint64>(m_maxMessageBytes + 1, qint64(bytes.size()) * 2));
    }
    if (got > m_maxMessageBytes) {
        ++m_skipped;
        return false;
    }
    bytes.truncate(got);
    if (bytes.isEmpty())
        return false;
    message = std::move(bytes);
    return true;
}

bool MaildirReader::next(QByteArray& message) {
    for (;;) {
        if (!m_folder && !openNextFolder())
            return false;
        errno = 0;
        const dirent* entry = ::readdir(m_folder);
        if (!entry) {
            if (errno != 0)
                m_failed = true;
            closeFolder();
            continue;
        }
        if (readEntry(entry->d_name, message))
            return true;
    }
}

} // namespace postwarden
