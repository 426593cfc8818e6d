// The allocation functions handed to libcurl: the system's allocator, each block wiped to its
// usable size before it is freed or moved by a reallocation.
#include "site_fetch/curl_memory.hpp"

#include <curl/curl.h>
#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kestrava::site_fetch {
namespace {

std::atomic<void (*)(void*)> release_block{nullptr};

void wiping_free(void* block) {
    if (block == nullptr) return;
    ::explicit_bzero(block, malloc_usable_size(block));
    void (*release)(void*) = release_block.load(std::memory_order_relaxed);
    if (release != nullptr) {
        release(block);
    } else {
        std::free(block);
    }
}

void* plain_malloc(std::size_t size) {
    return std::malloc(size);
}

// A new block and a copy, never the allocator's own growth in place, so that the old one is
// wiped whichever way the allocator would have gone.
void* wiping_realloc(void* block, std::size_t size) {
    if (block == nullptr) return std::malloc(size);
    void* moved = std::malloc(std::max<std::size_t>(size, 1));
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    wiping_free(block);
    return moved;
}

char* plain_strdup(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

void* plain_calloc(std::size_t count, std::size_t size) {
    return std::calloc(count, size);
}

}  // namespace

bool start_curl_with_wiping_free(void (*release)(void*)) {
    release_block.store(release, std::memory_order_relaxed);
    return curl_global_init_mem(CURL_GLOBAL_DEFAULT, plain_malloc, wiping_free, wiping_realloc, plain_strdup,
                                plain_calloc) == CURLE_OK;
}

}  // namespace kestrava::site_fetch
