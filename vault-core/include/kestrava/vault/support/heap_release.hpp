// How the process's allocator gives freed memory back to the system.
#pragma once

namespace kestrava::vault {

// Makes every thread's heap give its free top back to the system as soon as more than a little
// of it is free. Left alone, glibc lets a heap keep a free top of up to twice the largest block
// freed so far (up to 64 MiB a heap, one heap per busy thread): after a pass that read and
// checked thousands of large entries on a pool of threads, hundreds of MB stay resident though
// nothing uses them, and malloc_trim gives back only the main heap's top. The threads share a
// few heaps rather than one each, so less of what they freed stays resident. Call once, first thing
// in main, before any thread starts. False when the allocator is not glibc's or refused.
bool give_freed_memory_back_promptly() noexcept;

}  // namespace kestrava::vault
