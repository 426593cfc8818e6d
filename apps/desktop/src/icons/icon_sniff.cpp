// The head is the first 512 bytes as lossy UTF-8, lower-cased, past byte-order marks and spaces.
#include "icons/icon_sniff.hpp"

#include <cstring>
#include <string>

#include "site_fetch/utf8_text.hpp"

namespace kestrava::icons {

namespace {

std::string sniff_head(std::span<const std::uint8_t> bytes) {
    // The length is clamped because taking more bytes than the span holds is undefined. Empty
    // input gives an empty head, which matches neither test in sniff_svg.
    const std::string text = site_fetch::ascii_lower(
        site_fetch::decode_utf8_lossy(bytes.first(std::min(bytes.size(), kSniffBytes))));
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = site_fetch::code_point_at(text, pos);
        if (cp.value != 0xFEFF) break;
        // Steps by the encoded length, since U+FEFF takes three bytes in UTF-8.
        pos += cp.length;
    }
    while (pos < text.size()) {
        const auto cp = site_fetch::code_point_at(text, pos);
        if (!site_fetch::is_unicode_space(cp.value)) break;
        pos += cp.length;
    }
    return text.substr(pos);
}

bool starts(std::span<const std::uint8_t> b, std::size_t at, const char* magic, std::size_t n) {
    // The length test comes first, so short input is a mismatch and memcmp never reads past the
    // end. The count is passed in because the ICO magic contains zero bytes, where strlen would
    // stop.
    return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

}  // namespace

bool sniff_svg(std::span<const std::uint8_t> bytes, std::optional<std::string_view> content_type) {
    const std::string head = sniff_head(bytes);
    // An XML declaration can open any XML document, so "<svg" must also appear within the head.
    if ((head.starts_with("<svg") || head.starts_with("<?xml")) && head.find("<svg") != std::string::npos)
        return true;
    return content_type && content_type->find("svg") != std::string_view::npos && head.starts_with("<");
}

std::optional<BitmapFormat> bitmap_format(std::span<const std::uint8_t> b) {
    if (starts(b, 0, "\x89PNG\r\n\x1a\n", 8)) return BitmapFormat::Png;
    if (starts(b, 0, "\xFF\xD8\xFF", 3)) return BitmapFormat::Jpeg;
    if (starts(b, 0, "GIF87a", 6) || starts(b, 0, "GIF89a", 6)) return BitmapFormat::Gif;
    // RIFF is a container for other formats too; bytes 4 to 7 hold a size and are not compared.
    if (starts(b, 0, "RIFF", 4) && starts(b, 8, "WEBP", 4)) return BitmapFormat::Webp;
    if (starts(b, 0, "\x00\x00\x01\x00", 4)) return BitmapFormat::Ico;
    return std::nullopt;
}

}  // namespace kestrava::icons
