#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

namespace postwarden::test {

// What a power cut does to the files SQLite writes. While it lives it is SQLite's default VFS,
// over the one that was the default before, so that every connection opened meanwhile writes
// through it (QSQLITE's too: the driver opens on the same system library, with the default VFS).
//
// A write reaches the file at once, as it reaches the page cache, and every connection reads it;
// until that file's next sync the bytes it replaced are kept aside. cut() is the power going:
// each file goes back to what its last sync made durable (its size too), and from then on
// nothing more is written, truncated, synced, created or deleted through it, so that closing
// the connections afterwards adds nothing to what is on disk. Close them all before it goes:
// the connections opened later use the real VFS, and see the files as a restart finds them.
//
// Only the files SQLite opens are modelled. Other files, and the entries of the folders (a file
// created, renamed or deleted), are taken as durable at once, as a journaling file system soon
// makes them.
class PowerCutVfs final {
  public:
    PowerCutVfs();
    ~PowerCutVfs();
    PowerCutVfs(const PowerCutVfs&) = delete;
    PowerCutVfs& operator=(const PowerCutVfs&) = delete;

    bool isRegistered() const { return m_registered; }
    // The power goes.
    void cut();
    bool isCut() const;
    // Every file opened through it, by the path SQLite gave.
    QStringList openedFiles() const;

  private:
    // A file as SQLite holds it: this shim's part, then the real VFS's file.
    struct OpenFile {
        sqlite3_file base;
        PowerCutVfs* owner;
        std::string path;
        sqlite3_file* real;
    };
    // What a file held at its last sync, where it has changed since.
    struct Unsynced {
        sqlite3_int64 syncedSize = 0;
        // The bytes each write or truncation replaced, in their order.
        std::vector<std::pair<sqlite3_int64, QByteArray>> replaced;
    };

    static PowerCutVfs& of(sqlite3_vfs* vfs) { return *static_cast<PowerCutVfs*>(vfs->pAppData); }
    static OpenFile& of(sqlite3_file* file) { return *reinterpret_cast<OpenFile*>(file); }
    // Keeps what the file holds from `offset` on, `bytes` of it, before it changes (the size it
    // had at its last sync first); false when it could not be read. Under m_mutex.
    bool keepReplaced(OpenFile& file, sqlite3_int64 offset, sqlite3_int64 bytes);
    // Puts a file back as its last sync left it. Under m_mutex.
    void restore(const std::string& path, const Unsynced& unsynced);

    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags);
    static int remove(sqlite3_vfs* vfs, const char* name, int syncDir);
    static int access(sqlite3_vfs* vfs, const char* name, int flags, int* out);
    static int fullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out);
    static void* dlOpen(sqlite3_vfs* vfs, const char* name);
    static void dlError(sqlite3_vfs* vfs, int size, char* out);
    static void (*dlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void);
    static void dlClose(sqlite3_vfs* vfs, void* handle);
    static int randomness(sqlite3_vfs* vfs, int size, char* out);
    static int sleep(sqlite3_vfs* vfs, int microseconds);
    static int currentTime(sqlite3_vfs* vfs, double* out);
    static int lastError(sqlite3_vfs* vfs, int size, char* out);
    static int currentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out);

    static int close(sqlite3_file* file);
    static int read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset);
    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset);
    static int truncate(sqlite3_file* file, sqlite3_int64 size);
    static int sync(sqlite3_file* file, int flags);
    static int fileSize(sqlite3_file* file, sqlite3_int64* out);
    static int lock(sqlite3_file* file, int level);
    static int unlock(sqlite3_file* file, int level);
    static int checkReservedLock(sqlite3_file* file, int* out);
    static int fileControl(sqlite3_file* file, int op, void* arg);
    static int sectorSize(sqlite3_file* file);
    static int deviceCharacteristics(sqlite3_file* file);
    static int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out);
    static int shmLock(sqlite3_file* file, int offset, int n, int flags);
    static void shmBarrier(sqlite3_file* file);
    static int shmUnmap(sqlite3_file* file, int deleteFlag);
    static int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out);
    static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page);

    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
    bool m_registered = false;
    mutable std::mutex m_mutex;
    bool m_cut = false;
    std::map<std::string, Unsynced> m_unsynced;
    QStringList m_opened;
};

} // namespace postwarden::test
