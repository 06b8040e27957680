#include "support/PowerCutVfs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace postwarden::test {

namespace {

// The real VFS's file lies after the shim's part, aligned as any object.
constexpr std::size_t realOffset(std::size_t shimPart) {
    constexpr std::size_t align = alignof(std::max_align_t);
    return (shimPart + align - 1) / align * align;
}

} // namespace

PowerCutVfs::PowerCutVfs() : m_real(sqlite3_vfs_find(nullptr)) {
    if (!m_real)
        return;
    m_vfs.iVersion = 2;
    m_vfs.szOsFile = int(realOffset(sizeof(OpenFile)) + std::size_t(m_real->szOsFile));
    m_vfs.mxPathname = m_real->mxPathname;
    m_vfs.zName = "postwarden-power-cut";
    m_vfs.pAppData = this;
    m_vfs.xOpen = &PowerCutVfs::open;
    m_vfs.xDelete = &PowerCutVfs::remove;
    m_vfs.xAccess = &PowerCutVfs::access;
    m_vfs.xFullPathname = &PowerCutVfs::fullPathname;
    m_vfs.xDlOpen = &PowerCutVfs::dlOpen;
    m_vfs.xDlError = &PowerCutVfs::dlError;
    m_vfs.xDlSym = &PowerCutVfs::dlSym;
    m_vfs.xDlClose = &PowerCutVfs::dlClose;
    m_vfs.xRandomness = &PowerCutVfs::randomness;
    m_vfs.xSleep = &PowerCutVfs::sleep;
    m_vfs.xCurrentTime = &PowerCutVfs::currentTime;
    m_vfs.xGetLastError = &PowerCutVfs::lastError;
    m_vfs.xCurrentTimeInt64 = &PowerCutVfs::currentTimeInt64;

    m_methods.iVersion = 3;
    m_methods.xClose = &PowerCutVfs::close;
    m_methods.xRead = &PowerCutVfs::read;
    m_methods.xWrite = &PowerCutVfs::write;
    m_methods.xTruncate = &PowerCutVfs::truncate;
    m_methods.xSync = &PowerCutVfs::sync;
    m_methods.xFileSize = &PowerCutVfs::fileSize;
    m_methods.xLock = &PowerCutVfs::lock;
    m_methods.xUnlock = &PowerCutVfs::unlock;
    m_methods.xCheckReservedLock = &PowerCutVfs::checkReservedLock;
    m_methods.xFileControl = &PowerCutVfs::fileControl;
    m_methods.xSectorSize = &PowerCutVfs::sectorSize;
    m_methods.xDeviceCharacteristics = &PowerCutVfs::deviceCharacteristics;
    m_methods.xShmMap = &PowerCutVfs::shmMap;
    m_methods.xShmLock = &PowerCutVfs::shmLock;
    m_methods.xShmBarrier = &PowerCutVfs::shmBarrier;
    m_methods.xShmUnmap = &PowerCutVfs::shmUnmap;
    m_methods.xFetch = &PowerCutVfs::fetch;
    m_methods.xUnfetch = &PowerCutVfs::unfetch;

    m_registered = sqlite3_vfs_register(&m_vfs, 1) == SQLITE_OK;
}

PowerCutVfs::~PowerCutVfs() {
    if (!m_registered)
        return;
    sqlite3_vfs_unregister(&m_vfs);
    sqlite3_vfs_register(m_real, 1);
}

void PowerCutVfs::cut() {
    const std::lock_guard guard(m_mutex);
    if (std::exchange(m_cut, true))
        return;
    for (const auto& [path, unsynced] : m_unsynced)
        restore(path, unsynced);
    m_unsynced.clear();
}

bool PowerCutVfs::isCut() const {
    const std::lock_guard guard(m_mutex);
    return m_cut;
}

QStringList PowerCutVfs::openedFiles() const {
    const std::lock_guard guard(m_mutex);
    return m_opened;
}

bool PowerCutVfs::keepReplaced(OpenFile& file, sqlite3_int64 offset, sqlite3_int64 bytes) {
    if (file.path.empty())
        return true; // a temporary file, gone with the power whatever it holds
    sqlite3_file* const real = file.real;
    sqlite3_int64 size = 0;
    if (real->pMethods->xFileSize(real, &size) != SQLITE_OK)
        return false;
    const auto [entry, fresh] = m_unsynced.try_emplace(file.path);
    if (fresh)
        entry->second.syncedSize = size;
    // What lies past the end needs no keeping: the cut cuts the file back to its synced size.
    const sqlite3_int64 kept = std::min(bytes, size - offset);
    if (kept <= 0)
        return true;
    QByteArray before(qsizetype(kept), '\0');
    if (real->pMethods->xRead(real, before.data(), int(kept), offset) != SQLITE_OK)
        return false;
    entry->second.replaced.emplace_back(offset, std::move(before));
    return true;
}

void PowerCutVfs::restore(const std::string& path, const Unsynced& unsynced) {
    // A handle of the real VFS's own: it shares the file's locks with the handles still open,
    // so that closing it takes none of theirs away.
    const std::unique_ptr<char[]> storage(new char[std::size_t(m_real->szOsFile)]());
    auto* const handle = reinterpret_cast<sqlite3_file*>(storage.get());
    int flags = 0;
    if (m_real->xOpen(m_real, path.c_str(), handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, &flags) !=
        SQLITE_OK) {
        if (handle->pMethods)
            handle->pMethods->xClose(handle);
        qWarning("PowerCutVfs: %s could not be put back as it was at its last sync", path.c_str());
        return;
    }
    for (auto it = unsynced.replaced.rbegin(); it != unsynced.replaced.rend(); ++it)
        handle->pMethods->xWrite(handle, it->second.constData(), int(it->second.size()), it->first);
    handle->pMethods->xTruncate(handle, unsynced.syncedSize);
    handle->pMethods->xClose(handle);
}

// ---- The VFS ----

int PowerCutVfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    PowerCutVfs& self = of(vfs);
    file->pMethods = nullptr;
    if (self.isCut())
        return SQLITE_CANTOPEN;
    auto* const opened = new (file) OpenFile{
        {nullptr},
        &self,
        name ? std::string(name) : std::string(),
        reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + realOffset(sizeof(OpenFile)))};
    std::memset(opened->real, 0, std::size_t(self.m_real->szOsFile));
    const int rc = self.m_real->xOpen(self.m_real, name, opened->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (opened->real->pMethods)
            opened->real->pMethods->xClose(opened->real);
        opened->~OpenFile();
        file->pMethods = nullptr;
        return rc;
    }
    opened->base.pMethods = &self.m_methods;
    const std::lock_guard guard(self.m_mutex);
    if (name && !self.m_opened.contains(QString::fromUtf8(name)))
        self.m_opened << QString::fromUtf8(name);
    return SQLITE_OK;
}

int PowerCutVfs::remove(sqlite3_vfs* vfs, const char* name, int syncDir) {
    PowerCutVfs& self = of(vfs);
    const std::lock_guard guard(self.m_mutex);
    if (self.m_cut)
        return SQLITE_IOERR_DELETE;
    const int rc = self.m_real->xDelete(self.m_real, name, syncDir);
    if (rc == SQLITE_OK)
        self.m_unsynced.erase(name);
    return rc;
}

int PowerCutVfs::access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return of(vfs).m_real->xAccess(of(vfs).m_real, name, flags, out);
}

int PowerCutVfs::fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return of(vfs).m_real->xFullPathname(of(vfs).m_real, name, size, out);
}

void* PowerCutVfs::dlOpen(sqlite3_vfs* vfs, const char* name) {
    return of(vfs).m_real->xDlOpen(of(vfs).m_real, name);
}

void PowerCutVfs::dlError(sqlite3_vfs* vfs, int size, char* out) {
    of(vfs).m_real->xDlError(of(vfs).m_real, size, out);
}

void (*PowerCutVfs::dlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return of(vfs).m_real->xDlSym(of(vfs).m_real, handle, symbol);
}

void PowerCutVfs::dlClose(sqlite3_vfs* vfs, void* handle) {
    of(vfs).m_real->xDlClose(of(vfs).m_real, handle);
}

int PowerCutVfs::randomness(sqlite3_vfs* vfs, int size, char* out) {
    return of(vfs).m_real->xRandomness(of(vfs).m_real, size, out);
}

int PowerCutVfs::sleep(sqlite3_vfs* vfs, int microseconds) {
    return of(vfs).m_real->xSleep(of(vfs).m_real, microseconds);
}

int PowerCutVfs::currentTime(sqlite3_vfs* vfs, double* out) {
    return of(vfs).m_real->xCurrentTime(of(vfs).m_real, out);
}

int PowerCutVfs::lastError(sqlite3_vfs* vfs, int size, char* out) {
    return of(vfs).m_real->xGetLastError(of(vfs).m_real, size, out);
}

int PowerCutVfs::currentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    sqlite3_vfs* const real = of(vfs).m_real;
    if (real->iVersion >= 2 && real->xCurrentTimeInt64)
        return real->xCurrentTimeInt64(real, out);
    double days = 0;
    const int rc = real->xCurrentTime(real, &days);
    *out = sqlite3_int64(days * 86400000.0);
    return rc;
}

// ---- The files ----

int PowerCutVfs::close(sqlite3_file* file) {
    OpenFile& opened = of(file);
    const int rc = opened.real->pMethods->xClose(opened.real);
    opened.~OpenFile();
    return rc;
}

int PowerCutVfs::read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xRead(real, out, amount, offset);
}

int PowerCutVfs::write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    OpenFile& opened = of(file);
    PowerCutVfs& self = *opened.owner;
    const std::lock_guard guard(self.m_mutex);
    if (self.m_cut || !self.keepReplaced(opened, offset, amount))
        return SQLITE_IOERR_WRITE;
    return opened.real->pMethods->xWrite(opened.real, data, amount, offset);
}

int PowerCutVfs::truncate(sqlite3_file* file, sqlite3_int64 size) {
    OpenFile& opened = of(file);
    PowerCutVfs& self = *opened.owner;
    const std::lock_guard guard(self.m_mutex);
    sqlite3_int64 current = 0;
    if (self.m_cut || opened.real->pMethods->xFileSize(opened.real, &current) != SQLITE_OK ||
        !self.keepReplaced(opened, size, std::max<sqlite3_int64>(current - size, 0)))
        return SQLITE_IOERR_TRUNCATE;
    return opened.real->pMethods->xTruncate(opened.real, size);
}

int PowerCutVfs::sync(sqlite3_file* file, int flags) {
    OpenFile& opened = of(file);
    PowerCutVfs& self = *opened.owner;
    const std::lock_guard guard(self.m_mutex);
    if (self.m_cut)
        return SQLITE_IOERR_FSYNC;
    const int rc = opened.real->pMethods->xSync(opened.real, flags);
    // The file is on disk as it is now, whichever handle wrote it.
    if (rc == SQLITE_OK)
        self.m_unsynced.erase(opened.path);
    return rc;
}

int PowerCutVfs::fileSize(sqlite3_file* file, sqlite3_int64* out) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xFileSize(real, out);
}

int PowerCutVfs::lock(sqlite3_file* file, int level) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xLock(real, level);
}

int PowerCutVfs::unlock(sqlite3_file* file, int level) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xUnlock(real, level);
}

int PowerCutVfs::checkReservedLock(sqlite3_file* file, int* out) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xCheckReservedLock(real, out);
}

int PowerCutVfs::fileControl(sqlite3_file* file, int op, void* arg) {
    OpenFile& opened = of(file);
    if (op == SQLITE_FCNTL_SIZE_HINT) {
        // The real VFS may grow the file to the size it is told.
        PowerCutVfs& self = *opened.owner;
        const std::lock_guard guard(self.m_mutex);
        if (self.m_cut || !self.keepReplaced(opened, 0, 0))
            return SQLITE_IOERR_TRUNCATE;
        return opened.real->pMethods->xFileControl(opened.real, op, arg);
    }
    return opened.real->pMethods->xFileControl(opened.real, op, arg);
}

int PowerCutVfs::sectorSize(sqlite3_file* file) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xSectorSize(real);
}

int PowerCutVfs::deviceCharacteristics(sqlite3_file* file) {
    sqlite3_file* const real = of(file).real;
    return real->pMethods->xDeviceCharacteristics(real);
}

int PowerCutVfs::shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    sqlite3_file* const real = of(file).real;
    if (real->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMMAP;
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int PowerCutVfs::shmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* const real = of(file).real;
    if (real->pMethods->iVersion < 2)
        return SQLITE_IOERR_SHMLOCK;
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void PowerCutVfs::shmBarrier(sqlite3_file* file) {
    sqlite3_file* const real = of(file).real;
    if (real->pMethods->iVersion >= 2)
        real->pMethods->xShmBarrier(real);
}

int PowerCutVfs::shmUnmap(sqlite3_file* file, int deleteFlag) {
    OpenFile& opened = of(file);
    if (opened.real->pMethods->iVersion < 2)
        return SQLITE_OK;
    // The shared index of the journal lives in memory; a restart builds it again from the journal.
    // Deleting it after the cut would be a change on disk.
    return opened.real->pMethods->xShmUnmap(opened.real, deleteFlag && !opened.owner->isCut());
}

int PowerCutVfs::fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    sqlite3_file* const real = of(file).real;
    if (real->pMethods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return real->pMethods->xFetch(real, offset, amount, out);
}

int PowerCutVfs::unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* const real = of(file).real;
    if (real->pMethods->iVersion < 3)
        return SQLITE_OK;
    return real->pMethods->xUnfetch(real, offset, page);
}

} // namespace postwarden::test
