/*
 * Builds a string of bullets, three UTF-8 bytes each, by repeatedly copying the part already
 * filled.
 */
#include "controls/masked_dots.hpp"

#include <cstring>

namespace kestrava::controls {

std::string masked_dots(std::size_t count) {
    if (count == 0) return {};
    constexpr char kBullet[] = "\xE2\x80\xA2";
    const std::size_t total = 3 * count;
    std::string out(total, '\0');
    std::memcpy(out.data(), kBullet, 3);
    std::size_t written = 3;
    // Doubling keeps the lock screen's per-keystroke rebuild at log2(count) copies.
    while (written * 2 <= total) {
        std::memcpy(out.data() + written, out.data(), written);
        written *= 2;
    }
    // Fills what doubling left: for 5 bullets, written goes 3, 6, 12 and this copies the last 3 of
    // 15 bytes.
    std::memcpy(out.data() + written, out.data(), total - written);
    return out;
}

}  // namespace kestrava::controls
