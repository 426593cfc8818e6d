// Containers for secrets: every byte they ever held is overwritten with zeros before the
// memory goes back to the allocator, including the inline buffer of short strings.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::vault {

// Allocator that wipes each block over its whole size when it is released.
template <typename T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() noexcept = default;
    template <typename U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        sodium_memzero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <typename U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;
// Bits that can be read back into a secret (a QR code's modules of a link with a key).
using SecretBits = std::vector<bool, ZeroingAllocator<bool>>;

// A text that holds a secret. Wipes its buffer (inline or on the heap) over its whole
// capacity on destruction, on clear() and before every reallocation.
class SecretString {
  public:
    using Storage = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

    SecretString() = default;
    SecretString(std::string_view text) : s_(text.data(), text.size()) {}
    SecretString(const char* text) : SecretString(std::string_view(text)) {}
    SecretString(const SecretString&) = default;
    SecretString(SecretString&& other) noexcept : s_(std::move(other.s_)) { other.clear(); }
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            clear();
            s_ = other.s_;
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            clear();
            s_ = std::move(other.s_);
            other.clear();
        }
        return *this;
    }
    ~SecretString() { wipe(); }

    std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
    operator std::string_view() const noexcept { return view(); }
    const char* c_str() const noexcept { return s_.c_str(); }
    const char* data() const noexcept { return s_.data(); }
    char* data() noexcept { return s_.data(); }
    std::size_t size() const noexcept { return s_.size(); }
    bool empty() const noexcept { return s_.empty(); }
    std::size_t capacity() const noexcept { return s_.capacity(); }

    void clear() noexcept {
        wipe();
        s_.clear();
    }
    void push_back(char c) { reserve_for(1), s_.push_back(c); }
    SecretString& append(std::string_view more) {
        reserve_for(more.size());
        s_.append(more.data(), more.size());
        return *this;
    }
    SecretString& operator+=(std::string_view more) { return append(more); }
    SecretString& operator+=(char c) {
        push_back(c);
        return *this;
    }
    void reserve(std::size_t n) { reserve_for(n > s_.size() ? n - s_.size() : 0); }

    friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const SecretString& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SecretString& a, const char* b) noexcept { return a.view() == b; }

  private:
    // Growing an inline (short) string moves its bytes to the heap without telling the
    // allocator, so wipe the old buffer ourselves whenever growth would reallocate.
    void reserve_for(std::size_t extra) {
        if (s_.size() + extra <= s_.capacity()) return;
        Storage bigger;
        bigger.reserve(std::max(s_.capacity() * 2, s_.size() + extra));
        bigger.assign(s_.data(), s_.size());
        wipe();
        s_.swap(bigger);
    }
    void wipe() noexcept { sodium_memzero(s_.data(), s_.capacity()); }

    Storage s_;
};

// Overwrites a plain string's whole buffer (inline or on the heap) with zeros; its length stays.
// For texts of the vault kept in plain strings by code that cannot hold them otherwise.
inline void wipe_text(std::string& text) noexcept {
    sodium_memzero(text.data(), text.capacity());
}

// Zeroes the calling thread's vector registers (all of those the processor has, up to the 32
// of AVX-512). Copies of a secret leave its bytes there (memcpy moves the last 32 bytes of a
// short text through one), where they outlive every wiped buffer: an idle thread keeps them
// and a thread it starts begins with the same values. Call it before a thread that handled
// a secret goes idle or starts threads.
void wipe_vector_registers() noexcept;

// Constant-time comparison of two byte ranges of the same length; different lengths differ.
bool equal_in_constant_time(const void* a, std::size_t a_len, const void* b, std::size_t b_len) noexcept;

// Fills `out` from the operating system's random source (getentropy, at most 256 bytes a call).
// Aborts the program when the source fails: there is no safe way on without randomness.
void random_bytes(void* out, std::size_t len) noexcept;

// Like random_bytes, but reports a failure of the source instead of stopping: false when it
// failed, and then `out` holds only zeros. For callers whose failure is a value.
[[nodiscard]] bool try_random_bytes(void* out, std::size_t len) noexcept;

// A uniform choice in [0, bound) by rejection sampling; bound must be at least 1.
std::uint64_t random_below(std::uint64_t bound) noexcept;

}  // namespace kestrava::vault
