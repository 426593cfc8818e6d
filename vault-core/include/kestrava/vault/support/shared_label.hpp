// An immutable text that every holder of the same text shares: the label of a custom field,
// which an export of many rows repeats in every cell of a column. One copy per distinct text
// is alive at a time, wiped when its last holder lets go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

class SharedLabel {
  public:
    SharedLabel() noexcept = default;
    // Finds the live copy of `text` or makes one. Any thread.
    SharedLabel(std::string_view text);
    SharedLabel(const char* text) : SharedLabel(std::string_view(text)) {}
    SharedLabel(const SecretString& text) : SharedLabel(text.view()) {}
    SharedLabel(const SharedLabel& other) noexcept : text_(other.text_) { hold(); }
    SharedLabel(SharedLabel&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    SharedLabel& operator=(const SharedLabel& other) noexcept {
        SharedLabel copy(other);
        swap(copy);
        return *this;
    }
    SharedLabel& operator=(SharedLabel&& other) noexcept {
        SharedLabel moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~SharedLabel() { release(); }

    std::string_view view() const noexcept;
    operator std::string_view() const noexcept { return view(); }
    // A copy of its own, for a holder that edits it (a draft's field).
    operator SecretString() const { return SecretString(view()); }
    const char* c_str() const noexcept;
    const char* data() const noexcept { return c_str(); }
    std::size_t size() const noexcept { return view().size(); }
    bool empty() const noexcept { return text_ == nullptr; }
    void clear() noexcept {
        release();
        text_ = nullptr;
    }
    void swap(SharedLabel& other) noexcept { std::swap(text_, other.text_); }

    // The number of distinct texts alive (for tests and benchmarks).
    static std::size_t live_texts();

    friend bool operator==(const SharedLabel& a, const SharedLabel& b) noexcept {
        return a.text_ == b.text_ || a.view() == b.view();
    }
    friend bool operator==(const SharedLabel& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedLabel& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedLabel& a, const SecretString& b) noexcept {
        return a.view() == b.view();
    }

    struct Text;

  private:
    void hold() noexcept;
    void release() noexcept;

    Text* text_ = nullptr;  // none for the empty text
};

}  // namespace kestrava::vault
