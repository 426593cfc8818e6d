// Memory a large read is about to fill, made ready in one call each rather than page by page.
#pragma once

#include <cstddef>

namespace kestrava::vault {

// Makes the calling thread's heap writable ahead, once for each thread, without making it
// resident. glibc grows a thread's heap (the main thread's apart) a page at a time, and every
// page is a call to the system that holds the process's mappings, so the other threads' page
// faults wait meanwhile: opening 100,000 items on six threads made 17,000 such calls. Only where
// the heaps serve large blocks themselves (give_freed_memory_back_promptly); false where the
// allocator is not glibc's, or the thread did so before.
bool widen_thread_heap() noexcept;

// Asks the system for the pages of [start, start + bytes) in one call rather than one fault per
// page as they are first written; the pages past either end that are only partly inside are
// left out.
void populate_pages(void* start, std::size_t bytes) noexcept;

}  // namespace kestrava::vault
