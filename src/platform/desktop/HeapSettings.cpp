#include "platform/desktop/HeapSettings.h"

#include <malloc.h>

namespace kestrelune {

namespace {

// Blocks below this come from the heap, where freed ones are reused, instead of mappings of their
// own that are given back on every free; a network read's buffer is a few hundred kilobytes.
constexpr int mappedBlockThreshold = 4 * 1024 * 1024;
// How much free memory at the heap's end is kept before any of it goes back to the system.
constexpr int keptFreeMemory = 16 * 1024 * 1024;

} // namespace

void applyHeapSettings()
{
    mallopt(M_MMAP_THRESHOLD, mappedBlockThreshold);
    mallopt(M_TRIM_THRESHOLD, keptFreeMemory);
}

} // namespace kestrelune
