// The format is decided by content, never by the file's name: a zip signature, then an own
// backup's "format" member, then a JSON object, then CSV.
#include "transfer/import_read.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "kestrava/vault/transfer/bitwarden_import.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"
#include "kestrava/vault/transfer/onepux.hpp"

namespace kestrava::transfer {

namespace {

using vault::transfer::ImportFailure;
using vault::transfer::kMaxImportBytes;

ReadOutcome failed(ImportError e) {
    ReadFailed failure;
    failure.error = e;
    return failure;
}

ReadOutcome from_importer(std::expected<ImportResult, ImportFailure> result) {
    if (result) return ReadParsed{std::move(*result)};
    if (std::holds_alternative<vault::transfer::ImportStopped>(result.error())) return ReadStopped{};
    if (auto* refusal = std::get_if<vault::transfer::ImportRefusal>(&result.error()))
        return ReadFailed{.error = refusal->error,
                          .limit = refusal->limit,
                          .columns = std::move(refusal->columns),
                          .no_header = refusal->no_header,
                          .separator = refusal->separator};
    return ReadFailed{};
}

// One code point of valid UTF-8 at the front of `text`: its value and length.
std::pair<char32_t, std::size_t> front_code_point(std::string_view text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return {b0, 1};
    const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    char32_t cp = b0 & (0x3F >> (len - 1));
    for (std::size_t i = 1; i < len && i < text.size(); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return {cp, std::min(len, text.size())};
}

bool unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view skip_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [cp, len] = front_code_point(text);
        if (!unicode_white_space(cp)) break;
        text.remove_prefix(len);
    }
    return text;
}

// UTF-16 text: its byte-order mark, or the zero bytes of ASCII characters in most of every
// other place (which UTF-8 would take for characters of their own).
bool looks_utf16(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4096);
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return true;
    std::size_t zeros_even = 0, zeros_odd = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\0') ++(i % 2 == 0 ? zeros_even : zeros_odd);
    }
    const std::size_t half = head.size() / 2;
    return half > 0 && (zeros_even * 4 >= half * 3 || zeros_odd * 4 >= half * 3);
}

// What a text that is not UTF-8 looks like: text of a single-byte encoding when it holds no
// control characters besides tabs and line ends; none for anything else (not text at all).
std::optional<TextEncoding> other_text_encoding(std::string_view bytes) {
    const std::string_view head = bytes.substr(0, 4096);
    for (char c : head) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
        if (b == 0x7F) return std::nullopt;
    }
    return TextEncoding::SingleByte;
}

}  // namespace

ReadOutcome read_import_bytes(vault::SecretString bytes, std::optional<std::int64_t> now,
                              std::stop_token stop) {
    if (bytes.size() > kMaxImportBytes) return failed(ImportError::TooLarge);
    const vault::transfer::ImportContext context{.now = now ? *now : vault::current_time_millis(),
                                                 .stop = std::move(stop)};
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
    if (all.size() >= 4 && all[0] == 0x50 && all[1] == 0x4B && all[2] == 0x03 && all[3] == 0x04) {
        return from_importer(vault::transfer::onepux::parse_1pux_export(all, context));
    }
    std::string_view text = bytes.view();
    if (looks_utf16(text) || !vault::json_utf8_valid(text)) {
        ReadFailed failure;
        failure.error = ImportError::Unrecognized;
        if (looks_utf16(text)) {
            failure.encoding = TextEncoding::Utf16;
        } else if (auto encoding = other_text_encoding(text)) {
            failure.encoding = *encoding;
        }
        return failure;
    }
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (vault::transfer::is_backup_file(text)) return ReadNeedsPassword{std::move(bytes)};
    if (vault::transfer::names_backup_format(text)) return failed(ImportError::Invalid);
    if (skip_white_space(text).starts_with('{')) {
        return from_importer(vault::transfer::import_bitwarden_json(text, context));
    }
    return from_importer(vault::transfer::import_csv(text, context));
}

ReadOutcome read_import_file(const std::filesystem::path& path, std::stop_token stop) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return failed(ImportError::Unreadable);
    if (static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes) return failed(ImportError::TooLarge);

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return failed(ImportError::Unreadable);
    // Sized once from the metadata (one more byte to notice a file that grew), so that the
    // buffer never reallocates while it holds the file.
    vault::SecretString bytes;
    bytes.reserve(std::min<std::size_t>(kMaxImportBytes, std::size_t(info.st_size)) + 1);
    bool read_error = false;
    bool too_large = false;
    char chunk[65536];
    bool stopped = false;
    for (;;) {
        if (stop.stop_requested()) {
            stopped = true;
            break;
        }
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got > 0) {
            if (bytes.size() + got > kMaxImportBytes) {
                too_large = true;
                break;
            }
            bytes.append(std::string_view(chunk, got));
        }
        if (got < sizeof chunk) {
            read_error = std::ferror(file) != 0;
            break;
        }
    }
    sodium_memzero(chunk, sizeof chunk);
    std::fclose(file);
    if (stopped) return ReadStopped{};
    if (too_large) return failed(ImportError::TooLarge);
    if (read_error) return failed(ImportError::Unreadable);
    return read_import_bytes(std::move(bytes), std::nullopt, std::move(stop));
}

}  // namespace kestrava::transfer
