#pragma once

namespace kestrelune {

// Streamed answers and network reads go through buffers of tens to hundreds of kilobytes that are
// freed as soon as the next one is made. With the allocator's defaults those are handed back to the
// system and asked for again at once, and touching the fresh pages cost more than the work done in
// them: on one processor it tripled the main thread's time for an Ask AI answer. Keeping freed memory
// for reuse, up to a bound, ends that. Called once, first thing in main(), before any other thread.
void applyHeapSettings();

} // namespace kestrelune
