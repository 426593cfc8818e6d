// Taking the "export.data" document out of a .1pux zip archive held in memory: the central
// directory is read here (so that each failure gets its own kind), the entry's data is
// inflated by libarchive into a zeroing buffer capped at one byte above the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer::onepux::detail {

// A byte buffer of exactly the capacity asked for, wiped over its whole allocation before it
// is released or replaced by a larger one.
class ZeroingBuffer {
  public:
    ZeroingBuffer() = default;
    ZeroingBuffer(ZeroingBuffer&& other) noexcept;
    ZeroingBuffer& operator=(ZeroingBuffer&& other) noexcept;
    ZeroingBuffer(const ZeroingBuffer&) = delete;
    ZeroingBuffer& operator=(const ZeroingBuffer&) = delete;
    ~ZeroingBuffer() { release(); }

    // Grows the allocation to exactly `n` bytes (never shrinks), keeping the bytes in use.
    void reserve(std::size_t n);
    // Appends bytes; the caller has made room for them.
    void append(const void* bytes, std::size_t n);

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

  private:
    void release() noexcept;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

struct ExportDataEntry {
    ZeroingBuffer data;             // the document's bytes, wiped with it
    std::uint64_t attachments = 0;  // entries under "files/" that are not folders
};

// Invalid: no readable central directory (no end record, offsets or sizes outside the data,
// several disks), or the entry's data is damaged (deflate, CRC-32, size, method). Unrecognized:
// no top-level "export.data", its local header unusable, or it is encrypted. TooLarge: more
// than `limit` bytes declared (checked before reading) or inflated (counted up to limit + 1;
// no more than the declared size is ever held). The archive is only read.
[[nodiscard]] std::expected<ExportDataEntry, ImportError> read_export_data_entry(
    std::span<const std::uint8_t> archive, std::size_t limit);

// An entry name as compared: unchanged when it is valid UTF-8, else decoded as code page 437.
std::string zip_entry_name(std::string_view raw);

}  // namespace kestrava::vault::transfer::onepux::detail
