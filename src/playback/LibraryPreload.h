#pragma once

#include <QByteArray>

namespace kestrelune::playback {

// Opens a shared library (by its path, or by its file name from the loader's folders) with each library
// it needs opened before it, deepest first, one library per call of the dynamic loader; whether it is
// open. The loader holds one process-wide lock for the whole of a call, over every library the call
// brings in, and every other thread that meanwhile starts a thread, opens a library or unwinds waits for
// all of them: a decoder that brings a codec library's chain (170 libraries) held the main thread a
// quarter of a second, although it was opened on another thread. One library at a time, each of those
// waits lasts one library. The libraries stay open. A needed library that is in none of the loader's
// folders, or that uses a library it does not name and so cannot be opened alone, is left to the loader,
// to open with what needs it; a file that is not a shared library of this machine is opened as the loader
// would. Call it off the main thread.
bool openDeepestFirst(const QByteArray &library);

} // namespace kestrelune::playback
