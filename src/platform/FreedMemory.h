#pragma once

namespace kestrelune {

// Hands the memory the allocator keeps after large passes back to the system. Decoding and storing
// thousands of notes leaves tens of megabytes freed but resident, in the arenas of the threads that did
// it and in holes between blocks still in use, which the allocator returns only when asked. Walks every arena, which
// takes a few tens of milliseconds after such a pass: call it off the main thread. Without the GNU allocator it does
// nothing.
void returnFreedMemory();

} // namespace kestrelune
