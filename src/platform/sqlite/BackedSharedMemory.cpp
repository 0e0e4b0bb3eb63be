#include "platform/sqlite/BackedSharedMemory.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <cerrno>

namespace kestrelune {
namespace {

// A main database file: the platform's file, placed right after this header in the same allocation.
struct BackedFile {
    sqlite3_file base;
    sqlite3_file *platformFile;
};

sqlite3_vfs *platformFileSystem = nullptr;

sqlite3_file *platformOf(sqlite3_file *file)
{
    return reinterpret_cast<BackedFile *>(file)->platformFile;
}

const sqlite3_io_methods &methodsOf(sqlite3_file *file)
{
    return *platformOf(file)->pMethods;
}

bool isNoRoom(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

int mapBackedRegion(sqlite3_file *file, int region, int regionSize, int extend, void volatile **pages)
{
    sqlite3_file *platform = platformOf(file);
    const int result = platform->pMethods->xShmMap(platform, region, regionSize, extend, pages);
    // The platform's own growing of the file met a disk with no block left at all.
    if (result == SQLITE_IOERR_SHMSIZE && isNoRoom(errno)) {
        return SQLITE_FULL;
    }
    if (result != SQLITE_OK || *pages == nullptr) {
        return result;
    }
    // Faulting the pages in for writing now has the file system give them their blocks, or say it
    // cannot (a fault that would have been a signal), before SQLite writes anything into them. The
    // pages of a mapping that is already backed are left as they are.
    if (::madvise(const_cast<void *>(*pages), size_t(regionSize), MADV_POPULATE_WRITE) == 0) {
        return SQLITE_OK;
    }
    // A kernel that cannot fault pages in on request (before Linux 5.14) leaves SQLite to it, as before.
    if (errno == EINVAL) {
        return SQLITE_OK;
    }
    const int error = errno;
    // SQLite keeps whatever pointer it is given, failure or not, and would write through it next time;
    // asked again, the platform hands back the same region, to be backed again.
    *pages = nullptr;
    // A fresh page of the index holds nothing to read, so the fault is a block the disk could not give.
    return error == EFAULT ? SQLITE_FULL : SQLITE_IOERR_SHMMAP;
}

const sqlite3_io_methods backedMethods = {
    .iVersion = 3,
    .xClose = [](sqlite3_file *file) { return methodsOf(file).xClose(platformOf(file)); },
    .xRead = [](sqlite3_file *file, void *buffer, int amount,
                 sqlite3_int64 offset) { return methodsOf(file).xRead(platformOf(file), buffer, amount, offset); },
    .xWrite = [](sqlite3_file *file, const void *buffer, int amount,
                  sqlite3_int64 offset) { return methodsOf(file).xWrite(platformOf(file), buffer, amount, offset); },
    .xTruncate
    = [](sqlite3_file *file, sqlite3_int64 size) { return methodsOf(file).xTruncate(platformOf(file), size); },
    .xSync = [](sqlite3_file *file, int flags) { return methodsOf(file).xSync(platformOf(file), flags); },
    .xFileSize
    = [](sqlite3_file *file, sqlite3_int64 *size) { return methodsOf(file).xFileSize(platformOf(file), size); },
    .xLock = [](sqlite3_file *file, int lock) { return methodsOf(file).xLock(platformOf(file), lock); },
    .xUnlock = [](sqlite3_file *file, int lock) { return methodsOf(file).xUnlock(platformOf(file), lock); },
    .xCheckReservedLock
    = [](sqlite3_file *file, int *reserved) { return methodsOf(file).xCheckReservedLock(platformOf(file), reserved); },
    .xFileControl = [](sqlite3_file *file, int operation,
                        void *argument) { return methodsOf(file).xFileControl(platformOf(file), operation, argument); },
    .xSectorSize = [](sqlite3_file *file) { return methodsOf(file).xSectorSize(platformOf(file)); },
    .xDeviceCharacteristics
    = [](sqlite3_file *file) { return methodsOf(file).xDeviceCharacteristics(platformOf(file)); },
    .xShmMap = mapBackedRegion,
    .xShmLock = [](sqlite3_file *file, int offset, int count,
                    int flags) { return methodsOf(file).xShmLock(platformOf(file), offset, count, flags); },
    .xShmBarrier = [](sqlite3_file *file) { methodsOf(file).xShmBarrier(platformOf(file)); },
    .xShmUnmap
    = [](sqlite3_file *file, int deleteFlag) { return methodsOf(file).xShmUnmap(platformOf(file), deleteFlag); },
    .xFetch = [](sqlite3_file *file, sqlite3_int64 offset, int amount,
                  void **pages) { return methodsOf(file).xFetch(platformOf(file), offset, amount, pages); },
    .xUnfetch = [](sqlite3_file *file, sqlite3_int64 offset,
                    void *pages) { return methodsOf(file).xUnfetch(platformOf(file), offset, pages); },
};

int openFile(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    // Only a main database has a shared-memory index; every other file is the platform's, unwrapped.
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0) {
        return platformFileSystem->xOpen(platformFileSystem, name, file, flags, outFlags);
    }
    auto *backed = reinterpret_cast<BackedFile *>(file);
    backed->platformFile = reinterpret_cast<sqlite3_file *>(backed + 1);
    const int result = platformFileSystem->xOpen(platformFileSystem, name, backed->platformFile, flags, outFlags);
    // SQLite closes a file that has methods even when opening it failed.
    backed->base.pMethods = backed->platformFile->pMethods != nullptr ? &backedMethods : nullptr;
    return result;
}

} // namespace

const char *backedSharedMemoryFileSystem()
{
    static const char *const name = [] {
        platformFileSystem = sqlite3_vfs_find(nullptr);
        // The platform's methods, its limits and its own data, with files opened through openFile.
        static sqlite3_vfs fileSystem = *platformFileSystem;
        fileSystem.szOsFile = int(sizeof(BackedFile)) + platformFileSystem->szOsFile;
        fileSystem.pNext = nullptr;
        fileSystem.zName = "kestrelune-backed-shm";
        fileSystem.xOpen = openFile;
        sqlite3_vfs_register(&fileSystem, 0);
        return fileSystem.zName;
    }();
    return name;
}

} // namespace kestrelune
