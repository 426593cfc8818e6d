// A folded text held or viewed: the copy it holds is wiped when it goes.
#include "command/folded_text.hpp"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace kestrava::command {

// A copy holds its own text even of a viewed one: a copy may outlive the index it would read
// (a pane keeps copies of entries across reloads).
FoldedText::FoldedText(const FoldedText& other) {
    assign(other.view());
}

FoldedText::FoldedText(FoldedText&& other) noexcept
    : data_(std::exchange(other.data_, "")),
      size_(std::exchange(other.size_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

FoldedText& FoldedText::operator=(const FoldedText& other) {
    if (this == &other) return *this;
    assign(other.view());
    return *this;
}

FoldedText& FoldedText::operator=(FoldedText&& other) noexcept {
    if (this == &other) return *this;
    wipe();
    data_ = std::exchange(other.data_, "");
    size_ = std::exchange(other.size_, 0);
    owned_ = std::exchange(other.owned_, false);
    return *this;
}

FoldedText& FoldedText::operator=(std::string_view text) {
    assign(text);
    return *this;
}

FoldedText& FoldedText::operator=(std::string&& text) {
    assign(text);
    sodium_memzero(text.data(), text.capacity());
    text.clear();
    return *this;
}

FoldedText::~FoldedText() {
    wipe();
}

void FoldedText::assign(std::string_view text) {
    char* copy = nullptr;
    if (!text.empty()) {
        copy = new char[text.size()];
        std::memcpy(copy, text.data(), text.size());
    }
    wipe();
    if (copy != nullptr) {
        data_ = copy;
        size_ = static_cast<std::uint32_t>(text.size());
        owned_ = true;
    }
}

FoldedText& FoldedText::operator+=(std::string_view more) {
    std::string joined(view());
    joined.append(more);
    assign(joined);
    sodium_memzero(joined.data(), joined.size());
    return *this;
}

void FoldedText::wipe() noexcept {
    if (owned_) {
        char* held = const_cast<char*>(data_);
        sodium_memzero(held, size_);
        delete[] held;
    }
    data_ = "";
    size_ = 0;
    owned_ = false;
}

}  // namespace kestrava::command
