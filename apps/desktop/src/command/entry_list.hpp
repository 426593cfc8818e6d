// A short list of a snapshot entry (its websites, tags, passkey sites, sites): one pointer, its
// size and room kept in front of the elements in the same allocation. Most entries have none
// or one of each, and a vector's three words per list were a fifth of every entry. Storage
// given up (growth, destruction) is zeroed before it is freed: the elements are item text.
// Qt-free; not thread-safe (as the entry holding it).
#pragma once

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrava::command {

template <typename T>
class EntryList {
    struct Head {
        std::uint32_t size = 0;
        std::uint32_t capacity = 0;
    };
    static_assert(sizeof(Head) % alignof(T) == 0);  // the elements start right after it

  public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = T*;
    using const_iterator = const T*;

    EntryList() noexcept = default;
    EntryList(std::initializer_list<T> items) { append(items.begin(), items.end()); }
    EntryList(const EntryList& other) { append(other.begin(), other.end()); }
    EntryList(EntryList&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    EntryList& operator=(const EntryList& other) {
        if (this != &other) {
            EntryList copy(other);
            swap(copy);
        }
        return *this;
    }
    EntryList& operator=(EntryList&& other) noexcept {
        if (this != &other) {
            release();
            head_ = std::exchange(other.head_, nullptr);
        }
        return *this;
    }
    EntryList& operator=(std::initializer_list<T> items) {
        EntryList list(items);
        swap(list);
        return *this;
    }
    template <typename U>
    EntryList& operator=(std::vector<U>&& items) {
        EntryList list;
        list.reserve(items.size());
        for (auto& item : items) list.emplace_back(std::move(item));
        swap(list);
        return *this;
    }
    template <typename U>
    EntryList& operator=(const std::vector<U>& items) {
        EntryList list;
        list.append(items.begin(), items.end());
        swap(list);
        return *this;
    }
    ~EntryList() { release(); }

    void swap(EntryList& other) noexcept { std::swap(head_, other.head_); }

    [[nodiscard]] std::size_t size() const noexcept { return head_ != nullptr ? head_->size : 0; }
    [[nodiscard]] std::size_t capacity() const noexcept { return head_ != nullptr ? head_->capacity : 0; }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] T* data() noexcept { return elements(); }
    [[nodiscard]] const T* data() const noexcept { return elements(); }
    [[nodiscard]] T* begin() noexcept { return elements(); }
    [[nodiscard]] T* end() noexcept { return elements() + size(); }
    [[nodiscard]] const T* begin() const noexcept { return elements(); }
    [[nodiscard]] const T* end() const noexcept { return elements() + size(); }
    [[nodiscard]] T& operator[](std::size_t i) noexcept { return elements()[i]; }
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return elements()[i]; }
    [[nodiscard]] T& front() noexcept { return elements()[0]; }
    [[nodiscard]] const T& front() const noexcept { return elements()[0]; }
    [[nodiscard]] T& back() noexcept { return elements()[size() - 1]; }
    [[nodiscard]] const T& back() const noexcept { return elements()[size() - 1]; }

    // Room for exactly `n` elements (an entry's lists are built once, their sizes known).
    void reserve(std::size_t n) {
        if (n > capacity()) move_to(n);
    }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size() == capacity()) move_to(capacity() == 0 ? 1 : 2 * capacity());
        T* slot = elements() + head_->size;
        ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        ++head_->size;
        return *slot;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    // Empty, its storage zeroed and freed.
    void clear() noexcept { release(); }

    friend bool operator==(const EntryList& a, const EntryList& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    template <typename U>
    friend bool operator==(const EntryList& a, const std::vector<U>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

  private:
    [[nodiscard]] T* elements() const noexcept {
        return head_ != nullptr ? std::launder(reinterpret_cast<T*>(head_ + 1)) : nullptr;
    }
    template <typename It>
    void append(It first, It last) {
        reserve(size() + static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) emplace_back(*first);
    }
    static std::size_t bytes_for(std::size_t n) noexcept { return sizeof(Head) + n * sizeof(T); }
    // The elements moved to storage for `n`, the old storage zeroed and freed.
    void move_to(std::size_t n) {
        static_assert(std::is_nothrow_move_constructible_v<T>);
        void* raw = ::operator new(bytes_for(n));
        Head* grown = ::new (raw) Head{.size = 0, .capacity = static_cast<std::uint32_t>(n)};
        T* to = std::launder(reinterpret_cast<T*>(grown + 1));
        const std::size_t count = size();
        T* from = elements();
        for (std::size_t i = 0; i < count; ++i) {
            ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
            from[i].~T();
        }
        grown->size = static_cast<std::uint32_t>(count);
        free_storage();
        head_ = grown;
    }
    void release() noexcept {
        if (head_ == nullptr) return;
        T* items = elements();
        for (std::size_t i = 0; i < head_->size; ++i) items[i].~T();
        free_storage();
    }
    void free_storage() noexcept {
        if (head_ == nullptr) return;
        const std::size_t bytes = bytes_for(head_->capacity);
        sodium_memzero(head_, bytes);
        ::operator delete(static_cast<void*>(head_));
        head_ = nullptr;
    }

    Head* head_ = nullptr;
};

}  // namespace kestrava::command
