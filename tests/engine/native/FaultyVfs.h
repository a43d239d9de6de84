/*
 * Puts a pass-through layer between SQLite and the default VFS. Registration fills a static
 * sqlite3_vfs; SQLite then calls its open function, which builds the real file directly behind a
 * small wrapper in the same allocation and hands out one shared method table. Calls made through
 * that table unwrap the file and go on to the real one, and writes alone consult the failure
 * switch first. The switches are process-wide statics, so they act on every file opened through
 * this VFS and keep their state from one test to the next.
 */
#pragma once
// A SQLite VFS over the default one whose file writes can be made to fail, as on a full disk
// (SQLITE_FULL) or one remounted read-only (the unix VFS reports EROFS as SQLITE_IOERR_WRITE).
// Register once, open a store with Options::vfs = FaultyVfs::NAME, flip `full`.
#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace km::test {

class FaultyVfs {
public:
    static constexpr const char* NAME = "km-faulty";
    // Read at each write, so flipping it also affects files that are already open.
    static inline std::atomic<bool> full{false};
    // The result code a refused write returns; a test that changes it has to put SQLITE_FULL back
    // for those after it.
    static inline std::atomic<int> failWith{SQLITE_FULL};
    // Counts up for the life of the process, since nothing here sets it back.
    static inline std::atomic<long> refusedWrites{0};

    static void install() {
        // The initializer of a function-local static runs once, so later calls do nothing and the
        // VFS is registered a single time.
        static bool done = [] {
            base() = sqlite3_vfs_find(nullptr);
            sqlite3_vfs& v = vfs();
            // Entries not assigned below, such as the extension-loading ones, stay null.
            std::memset(&v, 0, sizeof v);
            // Version 2 is what makes SQLite look at xCurrentTimeInt64; version 3 would promise
            // the system-call entries, which are left null.
            v.iVersion = 2;
            // SQLite allocates this many bytes for each file it opens, so it must cover the
            // wrapper and the real file behind it.
            v.szOsFile = int(sizeof(File)) + base()->szOsFile;
            v.mxPathname = base()->mxPathname;
            v.zName = NAME;
            v.xOpen = open;
            // The forwarders pass base() and not their own VFS argument, because the default VFS's
            // functions expect to find their own data in the struct they are given.
            v.xDelete = [](sqlite3_vfs*, const char* n, int s) { return base()->xDelete(base(), n, s); };
            v.xAccess = [](sqlite3_vfs*, const char* n, int f, int* r) {
                return base()->xAccess(base(), n, f, r);
            };
            v.xFullPathname = [](sqlite3_vfs*, const char* n, int size, char* out) {
                return base()->xFullPathname(base(), n, size, out);
            };
            v.xRandomness = [](sqlite3_vfs*, int n, char* out) {
                return base()->xRandomness(base(), n, out);
            };
            v.xSleep = [](sqlite3_vfs*, int us) { return base()->xSleep(base(), us); };
            v.xCurrentTime = [](sqlite3_vfs*, double* t) { return base()->xCurrentTime(base(), t); };
            v.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
                return base()->xGetLastError(base(), n, out);
            };
            v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
                return base()->xCurrentTimeInt64(base(), t);
            };
            // The 0 keeps the default VFS the default: a connection gets this one only by asking
            // for its name.
            sqlite3_vfs_register(&v, 0);
            return true;
        }();
        (void)done;
    }

private:
    // `base` has to stay the first member, as SQLite's sqlite3_file pointer is cast straight to
    // File.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_vfs*& base() {
        static sqlite3_vfs* b = nullptr;
        return b;
    }
    static sqlite3_vfs& vfs() {
        static sqlite3_vfs v;
        return v;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    // One table serves all files, since what differs between them is kept in File.
    static const sqlite3_io_methods* methods() {
        static sqlite3_io_methods m = [] {
            sqlite3_io_methods io{};
            // Version 3 promises the shared-memory and fetch methods. Write-ahead logging normally
            // needs the shared-memory ones, and the real file's table must have them too, because
            // they are called without a check.
            io.iVersion = 3;
            io.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            io.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
                return real(f)->pMethods->xRead(real(f), b, n, o);
            };
            // A refused write never reaches the real file, so its bytes stay as they were.
            // Truncation, syncing, locking and the shared-memory index go through even while
            // writes fail.
            io.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                if (full) {
                    ++refusedWrites;
                    return failWith.load();
                }
                return real(f)->pMethods->xWrite(real(f), b, n, o);
            };
            io.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
                return real(f)->pMethods->xTruncate(real(f), s);
            };
            io.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
            io.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
                return real(f)->pMethods->xFileSize(real(f), s);
            };
            io.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
            io.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
            io.xCheckReservedLock = [](sqlite3_file* f, int* r) {
                return real(f)->pMethods->xCheckReservedLock(real(f), r);
            };
            io.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return real(f)->pMethods->xFileControl(real(f), op, arg);
            };
            io.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            io.xDeviceCharacteristics = [](sqlite3_file* f) {
                return real(f)->pMethods->xDeviceCharacteristics(real(f));
            };
            io.xShmMap = [](sqlite3_file* f, int i, int size, int extend, void volatile** p) {
                return real(f)->pMethods->xShmMap(real(f), i, size, extend, p);
            };
            io.xShmLock = [](sqlite3_file* f, int o, int n, int flags) {
                return real(f)->pMethods->xShmLock(real(f), o, n, flags);
            };
            io.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            io.xShmUnmap = [](sqlite3_file* f, int del) {
                return real(f)->pMethods->xShmUnmap(real(f), del);
            };
            io.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                return real(f)->pMethods->xFetch(real(f), o, n, p);
            };
            io.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                return real(f)->pMethods->xUnfetch(real(f), o, p);
            };
            return io;
        }();
        return &m;
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = reinterpret_cast<File*>(f);
        // The real file starts right after the wrapper: with 8-byte pointers File takes 16 bytes,
        // so it sits at offset 16 of SQLite's allocation.
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        // Cleared first so that the test after the call sees null if the default VFS fails without
        // setting it.
        file->real->pMethods = nullptr;
        int rc = base()->xOpen(base(), name, file->real, flags, outFlags);
        // SQLite calls xClose whenever pMethods is set, even after a failed open, so the wrapper
        // gets methods exactly when the real file has some to forward to.
        f->pMethods = file->real->pMethods ? methods() : nullptr;
        return rc;
    }
};

} // namespace km::test
