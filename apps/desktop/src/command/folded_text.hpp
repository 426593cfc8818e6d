// One folded text of a snapshot entry (its search text, folded title, a website's host): held
// by the entry until the search index is built, then read in place from the index's buffer, so
// that the snapshot keeps one copy of it. Also the entry's rarer texts of its own (the masked
// card number, the provider's name): sixteen bytes against a string's 32, wiped as it goes.
// Qt-free; not thread-safe (as the entry holding it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace kestrava::command {

class FoldedText {
  public:
    FoldedText() noexcept = default;
    explicit FoldedText(std::string_view text) { assign(text); }
    explicit FoldedText(std::string&& text) { *this = std::move(text); }
    // Implicit, as a string's: `provider_name.value_or("-")`.
    FoldedText(const char* text) { assign(text); }  // NOLINT(google-explicit-constructor)
    FoldedText(const FoldedText& other);
    FoldedText(FoldedText&& other) noexcept;
    FoldedText& operator=(const FoldedText& other);
    FoldedText& operator=(FoldedText&& other) noexcept;
    FoldedText& operator=(std::string_view text);
    FoldedText& operator=(const char* text) { return *this = std::string_view(text); }
    // A copy of `text`, whose buffer is then wiped: a folded text made for the entry leaves no
    // copy in freed memory.
    FoldedText& operator=(std::string&& text);
    ~FoldedText();

    // A text of its own: a copy of `text`, the old one wiped.
    void assign(std::string_view text);
    FoldedText& operator+=(std::string_view more);
    // From now on a view of `text`, which must outlive this or be pointed at again; a text of
    // its own is wiped and freed.
    void read_from(std::string_view text) noexcept {
        if (owned_) wipe();
        data_ = text.data();
        size_ = static_cast<std::uint32_t>(text.size());
    }
    // Empty; a text of its own zeroed first.
    void wipe() noexcept;

    [[nodiscard]] std::string_view view() const noexcept { return {data_, size_}; }
    operator std::string_view() const noexcept { return view(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] bool owns() const noexcept { return owned_; }
    [[nodiscard]] std::size_t find(std::string_view part, std::size_t from = 0) const noexcept {
        return view().find(part, from);
    }

    friend bool operator==(const FoldedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const FoldedText& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator==(const FoldedText& a, const FoldedText& b) noexcept { return a.view() == b.view(); }
    friend std::string operator+(std::string a, const FoldedText& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const FoldedText& b) {
        return std::string(a).append(b.view());
    }
    friend std::ostream& operator<<(std::ostream& out, const FoldedText& t) { return out << t.view(); }

  private:
    const char* data_ = "";
    std::uint32_t size_ = 0;
    bool owned_ = false;
};

}  // namespace kestrava::command
