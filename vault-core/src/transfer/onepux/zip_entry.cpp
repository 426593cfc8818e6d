// The central directory of a zip archive read by hand (libarchive does not tell a damaged
// directory from a missing entry or an encrypted one), and the one entry inflated by libarchive.
#include "transfer/onepux/zip_entry.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::vault::transfer::onepux::detail {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kZip64EndSig = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::string_view kDocumentName = "export.data";
constexpr std::string_view kFilesFolder = "files/";

// Code page 437's upper half (the lower half is ASCII).
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
           (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}
std::uint64_t u64(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint64_t>(u32(d, at)) | (static_cast<std::uint64_t>(u32(d, at + 4)) << 32);
}

// Where the central directory lies and how many entries it holds.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The last end record whose comment fits in the data, else none.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> d) {
    if (d.size() < kEndSize) return std::nullopt;
    const std::size_t lowest = d.size() - kEndSize > 0xFFFF ? d.size() - kEndSize - 0xFFFF : 0;
    for (std::size_t at = d.size() - kEndSize + 1; at-- > lowest;) {
        if (u32(d, at) == kEndSig && at + kEndSize + u16(d, at + 20) <= d.size()) return at;
    }
    return std::nullopt;
}

std::optional<Directory> read_directory_location(std::span<const std::uint8_t> d) {
    auto end = find_end_record(d);
    if (!end) return std::nullopt;
    const std::size_t e = *end;
    const std::uint16_t disk = u16(d, e + 4), cd_disk = u16(d, e + 6);
    const std::uint16_t on_disk = u16(d, e + 8), total = u16(d, e + 10);
    if (disk != 0 || cd_disk != 0 || on_disk != total) return std::nullopt;
    Directory dir{.offset = u32(d, e + 16), .size = u32(d, e + 12), .entries = total};
    if (total == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF) {
        // Zip64: the locator stands right before the end record and names the zip64 end record.
        if (e < 20 || u32(d, e - 20) != kZip64LocatorSig || u32(d, e - 20 + 4) != 0 ||
            u32(d, e - 20 + 16) != 1)
            return std::nullopt;
        const std::uint64_t z = u64(d, e - 20 + 8);
        if (z > d.size() || d.size() - z < 56 || u32(d, z) != kZip64EndSig) return std::nullopt;
        if (u32(d, z + 16) != 0 || u32(d, z + 20) != 0 || u64(d, z + 24) != u64(d, z + 32))
            return std::nullopt;
        dir = Directory{.offset = u64(d, z + 48), .size = u64(d, z + 40), .entries = u64(d, z + 32)};
    }
    if (dir.offset > d.size() || dir.size > d.size() - dir.offset) return std::nullopt;
    return dir;
}

// What the reader needs of the "export.data" entry.
struct DocumentEntry {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t declared_size = 0;
    std::uint64_t local_offset = 0;
};

// The zip64 extended information of a central entry: the 64-bit values stand there, in this
// order, only for the 32-bit fields that hold 0xFFFFFFFF. False when the extra field is cut.
bool apply_zip64_extra(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& compressed,
                       std::uint64_t& offset) {
    std::size_t at = 0;
    while (at + 4 <= extra.size()) {
        const std::uint16_t id = u16(extra, at), len = u16(extra, at + 2);
        if (at + 4 + len > extra.size()) return true;  // a cut list of extras holds nothing we need
        if (id == 0x0001) {
            std::size_t v = at + 4;
            const std::size_t stop = at + 4 + len;
            for (std::uint64_t* field : {&size, &compressed, &offset}) {
                if (*field != 0xFFFFFFFF) continue;
                if (v + 8 > stop) return false;
                *field = u64(extra, v);
                v += 8;
            }
            return true;
        }
        at += 4 + len;
    }
    return true;
}

struct DirectoryScan {
    std::uint64_t attachments = 0;
    std::optional<DocumentEntry> document;
};

std::optional<DirectoryScan> scan_directory(std::span<const std::uint8_t> d, const Directory& dir) {
    DirectoryScan scan;
    std::size_t at = dir.offset;
    const std::size_t stop = dir.offset + dir.size;
    std::string name;
    for (std::uint64_t n = 0; n < dir.entries; ++n) {
        if (stop - at < kCentralSize || u32(d, at) != kCentralSig) return std::nullopt;
        const std::size_t name_len = u16(d, at + 28), extra_len = u16(d, at + 30),
                          comment_len = u16(d, at + 32);
        if (stop - at - kCentralSize < name_len + extra_len + comment_len) return std::nullopt;
        const std::string_view raw(reinterpret_cast<const char*>(d.data() + at + kCentralSize), name_len);
        name = zip_entry_name(raw);
        if (name.starts_with(kFilesFolder) && !name.ends_with('/')) ++scan.attachments;
        if (name == kDocumentName && !scan.document) {
            DocumentEntry doc{.flags = u16(d, at + 8),
                              .method = u16(d, at + 10),
                              .crc = u32(d, at + 16),
                              .declared_size = u32(d, at + 24),
                              .local_offset = u32(d, at + 42)};
            std::uint64_t compressed = u32(d, at + 20);
            if (!apply_zip64_extra(d.subspan(at + kCentralSize + name_len, extra_len), doc.declared_size,
                                   compressed, doc.local_offset))
                return std::nullopt;
            scan.document = doc;
        }
        at += kCentralSize + name_len + extra_len + comment_len;
    }
    return scan;
}

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

ZeroingBuffer::ZeroingBuffer(ZeroingBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ZeroingBuffer& ZeroingBuffer::operator=(ZeroingBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ZeroingBuffer::reserve(std::size_t n) {
    if (n <= capacity_) return;
    auto* bigger = new std::uint8_t[n];
    if (size_ > 0) std::memcpy(bigger, data_, size_);
    const std::size_t kept = size_;
    release();
    data_ = bigger;
    size_ = kept;
    capacity_ = n;
}

void ZeroingBuffer::append(const void* bytes, std::size_t n) {
    if (n == 0) return;
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
}

void ZeroingBuffer::release() noexcept {
    if (data_ != nullptr) {
        sodium_memzero(data_, capacity_);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

std::string zip_entry_name(std::string_view raw) {
    if (json_utf8_valid(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 3);
    for (char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const char16_t c = kCp437High[b - 0x80];
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::expected<ExportDataEntry, ImportError> read_export_data_entry(
    std::span<const std::uint8_t> archive_bytes, std::size_t limit) {
    const auto dir = read_directory_location(archive_bytes);
    if (!dir) return std::unexpected(ImportError::Invalid);
    const auto scan = scan_directory(archive_bytes, *dir);
    if (!scan) return std::unexpected(ImportError::Invalid);
    if (!scan->document) return std::unexpected(ImportError::Unrecognized);
    const DocumentEntry& doc = *scan->document;

    // The local header must lie wholly inside the data and carry its signature.
    const std::uint64_t local = doc.local_offset;
    if (local > archive_bytes.size() || archive_bytes.size() - local < kLocalSize ||
        u32(archive_bytes, local) != kLocalHeaderSig)
        return std::unexpected(ImportError::Unrecognized);
    const std::uint64_t header_end =
        local + kLocalSize + u16(archive_bytes, local + 26) + u16(archive_bytes, local + 28);
    if (header_end > archive_bytes.size()) return std::unexpected(ImportError::Unrecognized);
    if ((doc.flags & 0x0001) != 0) return std::unexpected(ImportError::Unrecognized);
    if (doc.declared_size > limit) return std::unexpected(ImportError::TooLarge);
    if (doc.method != 0 && doc.method != 8) return std::unexpected(ImportError::Invalid);

    // libarchive reads the entry as a stream that starts at its local header: the data is
    // never copied, and nothing else of the archive is looked at.
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    if (!reader) return std::unexpected(ImportError::Invalid);
    archive_read_support_format_zip_streamable(reader.get());
    if (archive_read_open_memory(reader.get(), archive_bytes.data() + local, archive_bytes.size() - local) !=
        ARCHIVE_OK)
        return std::unexpected(ImportError::Invalid);
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.get(), &entry) < ARCHIVE_WARN)
        return std::unexpected(ImportError::Invalid);

    // Reserved once at the declared size. Bytes past it are only counted, up to one above the
    // limit: the entry is damaged either way, and the count tells too large from damaged.
    // Blocks are taken zero-copy so that the last one counts even when libarchive reports a
    // size or CRC mismatch along with it.
    ExportDataEntry out;
    out.attachments = scan->attachments;
    ZeroingBuffer& data = out.data;
    data.reserve(static_cast<std::size_t>(doc.declared_size));
    std::uint64_t produced = 0;
    int retries = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t block_size = 0;
        la_int64_t block_offset = 0;
        const int r = archive_read_data_block(reader.get(), &block, &block_size, &block_offset);
        if (r == ARCHIVE_RETRY && ++retries <= 16) continue;
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(ImportError::Invalid);
        data.append(block, std::min<std::uint64_t>(block_size, data.capacity() - data.size()));
        produced += block_size;
        if (produced > limit) return std::unexpected(ImportError::TooLarge);
        if (r == ARCHIVE_WARN) return std::unexpected(ImportError::Invalid);
    }
    if (produced != doc.declared_size) return std::unexpected(ImportError::Invalid);
    const std::size_t used = data.size();
    // zlib's crc32 takes at most 4 GiB a call; the limit keeps us far below.
    static_assert(kMaxImportBytes < 0xFFFFFFFFu);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), data.bytes().data(), static_cast<uInt>(used));
    if (crc != doc.crc) return std::unexpected(ImportError::Invalid);
    return out;
}

}  // namespace kestrava::vault::transfer::onepux::detail
