// The process's table of shared labels: each distinct text once, found by its bytes, in one of
// a few shards so that threads reading different items seldom wait for each other.
#include "kestrava/vault/support/shared_label.hpp"

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

namespace kestrava::vault {

struct SharedLabel::Text {
    // Holders; a text that reached 0 is dying and is never handed out again.
    std::atomic<std::uint32_t> holders{1};
    std::size_t size = 0;
    // `size` bytes and a terminating zero, right after the record.
    char* bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
};

namespace {

struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string_view, SharedLabel::Text*> texts;  // keys are views of the texts
};

constexpr std::size_t kShards = 16;

std::array<Shard, kShards>& shards() {
    // Never destroyed: labels of static objects may go after it would have.
    static auto* all = new std::array<Shard, kShards>();
    return *all;
}

Shard& shard_of(std::string_view text) {
    return shards()[std::hash<std::string_view>{}(text) % kShards];
}

SharedLabel::Text* make_text(std::string_view text) {
    auto* made = new (::operator new(sizeof(SharedLabel::Text) + text.size() + 1)) SharedLabel::Text;
    made->size = text.size();
    std::memcpy(made->bytes(), text.data(), text.size());
    made->bytes()[text.size()] = '\0';
    return made;
}

void free_text(SharedLabel::Text* text) noexcept {
    const std::size_t bytes = sizeof(SharedLabel::Text) + text->size + 1;
    text->~Text();
    sodium_memzero(static_cast<void*>(text), bytes);
    ::operator delete(static_cast<void*>(text));
}

}  // namespace

SharedLabel::SharedLabel(std::string_view text) {
    if (text.empty()) return;
    Shard& shard = shard_of(text);
    std::lock_guard lock(shard.mutex);
    if (const auto found = shard.texts.find(text); found != shard.texts.end()) {
        Text* live = found->second;
        std::uint32_t n = live->holders.load(std::memory_order_relaxed);
        while (n != 0 && !live->holders.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
        }
        if (n != 0) {
            text_ = live;
            return;
        }
        // Its last holder is on the way to remove it; it finds this entry replaced.
        shard.texts.erase(found);
    }
    text_ = make_text(text);
    shard.texts.emplace(std::string_view(text_->bytes(), text_->size), text_);
}

void SharedLabel::hold() noexcept {
    if (text_ != nullptr) text_->holders.fetch_add(1, std::memory_order_relaxed);
}

void SharedLabel::release() noexcept {
    if (text_ == nullptr || text_->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    const std::string_view key(text_->bytes(), text_->size);
    Shard& shard = shard_of(key);
    {
        std::lock_guard lock(shard.mutex);
        if (const auto found = shard.texts.find(key); found != shard.texts.end() && found->second == text_)
            shard.texts.erase(found);
    }
    free_text(text_);
}

std::string_view SharedLabel::view() const noexcept {
    return text_ == nullptr ? std::string_view() : std::string_view(text_->bytes(), text_->size);
}

const char* SharedLabel::c_str() const noexcept {
    return text_ == nullptr ? "" : text_->bytes();
}

std::size_t SharedLabel::live_texts() {
    std::size_t count = 0;
    for (Shard& shard : shards()) {
        std::lock_guard lock(shard.mutex);
        count += shard.texts.size();
    }
    return count;
}

}  // namespace kestrava::vault
