#pragma once

namespace kestrelune {

// The name of an SQLite file system, registered on first use, that is the platform's own except for
// the write-ahead log's shared-memory index. SQLite writes that index through a mapping of its "-shm"
// file, which it grows by writing one byte per 4 KB page: on a disk of smaller blocks the rest of each
// page is a hole, and a full disk answers the first write into a hole with SIGBUS. Here every region
// is given its blocks as it is mapped, and a disk that has none left fails the call with SQLITE_FULL.
// Thread-safe.
[[nodiscard]] const char *backedSharedMemoryFileSystem();

} // namespace kestrelune
