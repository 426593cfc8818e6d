// A QR code encoder (ISO/IEC 18004, Model 2) at error-correction level M in byte mode, that
// writes only into wiping buffers: the text it encodes may carry the account key, and every
// stage between the text and the modules (the bit stream, the blocks with their correction
// codes, the matrix itself) can be read back into it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "controls/qr_code.hpp"

namespace kestrava::controls {
namespace {

using Bytes = vault::SecretBytes;

// Versions run from 21 to 177 modules a side and index the tables below directly, which is why
// those carry an unused entry 0.
constexpr int kMinVersion = 1;
constexpr int kMaxVersion = 40;

// Level M, by version (index 0 unused).
constexpr std::array<int, 41> kEccPerBlock = {-1, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                              24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                              28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
// Number of blocks the data is split into. Together with kEccPerBlock it must match the standard
// for each version, since a reader splits the codewords by the same numbers.
constexpr std::array<int, 41> kBlocks = {-1, 1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                         9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                         26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};
// The format's two bits for level M.
constexpr int kLevelBits = 0;

// Modules left for data and correction codes once the function patterns are drawn.
int raw_data_modules(int version) {
    // The polynomial is the symbol's area less finders, timing and format modules; alignment
    // patterns and, from version 7, two 18-module version blocks come off after it. Version 1
    // gives 208 modules, version 2 gives 384 - 25 = 359, and version 7 gives 1744 - 140 - 36 =
    // 1568.
    int result = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int alignments = version / 7 + 2;
        result -= (25 * alignments - 10) * alignments - 55;
        if (version >= 7) result -= 36;
    }
    return result;
}

int data_codewords(int version) {
    // The division drops leftover modules that make no whole codeword. Version 1 holds 208 / 8 =
    // 26 codewords, of which 10 are correction, leaving 16 for data.
    return raw_data_modules(version) / 8 - kEccPerBlock[version] * kBlocks[version];
}

// Width of the byte-mode length field. It grows at version 10, so the space a text needs depends
// on the version being tried.
int count_bits(int version) {
    return version <= 9 ? 8 : 16;
}

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t gf_multiply(std::uint8_t x, std::uint8_t y) {
    int z = 0;
    // Goes through y from its top bit, doubling z and adding x where the bit is set; addition here
    // is XOR. When doubling overflows 8 bits, 0x11D folds the result back. For example 0x80 times
    // 0x02 reaches 0x100 and becomes 0x100 ^ 0x11D = 0x1D.
    for (int i = 7; i >= 0; --i) {
        z = (z << 1) ^ ((z >> 7) * 0x11D);
        z ^= ((y >> i) & 1) * x;
    }
    return static_cast<std::uint8_t>(z);
}

// Multiplies out (x - 1)(x - 2)(x - 4)... with one factor per degree. Coefficients run from the
// highest power down and the leading 1 is left out. Degree 2 goes from [0, 1] through [1, 1] to
// [3, 2], which is x^2 + 3x + 2. The degree must be at least 1, because back() needs an element.
std::vector<std::uint8_t> reed_solomon_divisor(int degree) {
    std::vector<std::uint8_t> result(std::size_t(degree), 0);
    result.back() = 1;
    std::uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        for (std::size_t j = 0; j < result.size(); ++j) {
            result[j] = gf_multiply(result[j], root);
            if (j + 1 < result.size()) result[j] ^= result[j + 1];
        }
        root = gf_multiply(root, 0x02);
    }
    return result;
}

Bytes reed_solomon_remainder(const Bytes& data, std::size_t from, std::size_t length,
                             const std::vector<std::uint8_t>& divisor) {
    Bytes result(divisor.size(), 0);
    // Long division run as a shift register: the incoming byte plus the top coefficient gives the
    // factor, the register moves up one place, and the factor times the divisor is added. The
    // bytes left at the end are the correction codes, highest power first.
    for (std::size_t k = from; k < from + length; ++k) {
        const std::uint8_t factor = data[k] ^ result[0];
        for (std::size_t i = 0; i + 1 < result.size(); ++i) result[i] = result[i + 1];
        result.back() = 0;
        for (std::size_t i = 0; i < result.size(); ++i) result[i] ^= gf_multiply(divisor[i], factor);
    }
    return result;
}

// The data codewords in blocks, each followed by its correction codes, interleaved.
Bytes with_correction(const Bytes& data, int version) {
    const int blocks = kBlocks[version];
    const int ecc = kEccPerBlock[version];
    const int raw = raw_data_modules(version) / 8;
    // When the codewords don't divide evenly, the last blocks hold one more data byte. Version 8
    // has 242 codewords in 4 blocks: 242 % 4 = 2, so two short blocks of 60 come first (38 data,
    // 22 correction) and then two with 39 data.
    const int short_blocks = blocks - raw % blocks;
    const int short_length = raw / blocks;
    const auto divisor = reed_solomon_divisor(ecc);
    std::vector<Bytes> parts;
    std::size_t at = 0;
    for (int i = 0; i < blocks; ++i) {
        const std::size_t length = std::size_t(short_length - ecc + (i < short_blocks ? 0 : 1));
        Bytes block(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + length));
        const Bytes code = reed_solomon_remainder(data, at, length, divisor);
        at += length;
        // The filler brings short blocks to the long blocks' length, so that correction codes
        // start at the same index in each and the column-wise loop below lines them up. It goes in
        // after the data and before the codes.
        if (i < short_blocks) block.push_back(0);
        block.insert(block.end(), code.begin(), code.end());
        parts.push_back(std::move(block));
    }
    Bytes out;
    out.reserve(std::size_t(raw));
    for (std::size_t i = 0; i < parts[0].size(); ++i) {
        for (std::size_t j = 0; j < parts.size(); ++j) {
            // The short blocks' filler is no codeword.
            if (i != std::size_t(short_length - ecc) || j >= std::size_t(short_blocks))
                out.push_back(parts[j][i]);
        }
    }
    return out;
}

// The module grid under construction. function_ marks the modules of fixed patterns, and both
// draw_codewords and apply_mask pass over them, so draw_function_patterns has to run first.
// Coordinates are x for the column and y for the row. Once take() has moved the modules out, the
// symbol must not be drawn on or read again.
class Symbol {
  public:
    explicit Symbol(int version)
        : version_(version),
          size_(version * 4 + 17),
          dark_(std::size_t(size_ * size_)),
          function_(std::size_t(size_ * size_)) {}

    int size() const { return size_; }
    bool dark(int x, int y) const { return dark_[index(x, y)]; }
    vault::SecretBits take() { return std::move(dark_); }

    void draw_function_patterns() {
        // The timing lines run the full width and height, so they are drawn before the finders,
        // which overwrite their ends. In the other order the light timing modules would break the
        // finders' dark rings.
        for (int i = 0; i < size_; ++i) {
            set_function(6, i, i % 2 == 0);
            set_function(i, 6, i % 2 == 0);
        }
        draw_finder(3, 3);
        draw_finder(size_ - 4, 3);
        draw_finder(3, size_ - 4);
        const std::vector<int> positions = alignment_positions();
        const std::size_t n = positions.size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                // Not where a finder pattern is.
                if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
                draw_alignment(positions[i], positions[j]);
            }
        }
        // Mask 0 is a placeholder here. The call marks the format modules as taken so that no
        // codeword bits land in them; encode_qr redraws the real value for each mask.
        draw_format(0);
        draw_version();
    }

    // Fills the free modules in the standard's zigzag, two columns at a time from the right.
    void draw_codewords(const Bytes& codewords) {
        std::size_t bit = 0;
        for (int right = size_ - 1; right >= 1; right -= 2) {
            // Column 6 belongs wholly to the vertical timing line, so the pairs left of it shift
            // by one: 8 and 7, then 5 and 4, 3 and 2, 1 and 0.
            if (right == 6) right = 5;  // the vertical timing pattern
            for (int step = 0; step < size_; ++step) {
                for (int j = 0; j < 2; ++j) {
                    const int x = right - j;
                    // The side is one more than a multiple of 4, so the rightmost pair runs upward
                    // and the direction flips with each pair. In version 1, right = 20 gives 21 &
                    // 2 = 0, upward, and right = 18 gives 19 & 2 = 2, downward.
                    const bool upward = ((right + 1) & 2) == 0;
                    const int y = upward ? size_ - 1 - step : step;
                    // Modules can outnumber the bits: version 2 has 359 free ones for 44 * 8 = 352
                    // bits. The last 7 stay light until a mask touches them.
                    if (function_[index(x, y)] || bit >= codewords.size() * 8) continue;
                    dark_[index(x, y)] = ((codewords[bit >> 3] >> (7 - (bit & 7))) & 1) != 0;
                    ++bit;
                }
            }
        }
    }

    // Inverts the free modules the mask selects; applying it twice undoes it.
    void apply_mask(int mask) {
        for (int y = 0; y < size_; ++y) {
            for (int x = 0; x < size_; ++x) {
                bool invert = false;
                switch (mask) {
                    case 0:
                        invert = (x + y) % 2 == 0;
                        break;
                    case 1:
                        invert = y % 2 == 0;
                        break;
                    case 2:
                        invert = x % 3 == 0;
                        break;
                    case 3:
                        invert = (x + y) % 3 == 0;
                        break;
                    case 4:
                        invert = (x / 3 + y / 2) % 2 == 0;
                        break;
                    case 5:
                        // Both remainders are of the product x * y, so the sum is zero only where
                        // the product is divisible by 6: x = 2, y = 3 is inverted, x = 2, y = 2 is
                        // not.
                        invert = x * y % 2 + x * y % 3 == 0;
                        break;
                    case 6:
                        invert = (x * y % 2 + x * y % 3) % 2 == 0;
                        break;
                    default:
                        invert = ((x + y) % 2 + x * y % 3) % 2 == 0;
                        break;
                }
                const std::size_t at = index(x, y);
                if (invert && !function_[at]) dark_[at] = !dark_[at];
            }
        }
    }

    void draw_format(int mask) {
        const int data = kLevelBits << 3 | mask;
        int rem = data;
        // Appends a 10-bit BCH remainder to the 5 bits of level and mask, which lets a reader
        // correct damaged format bits. The XOR below keeps the field from going blank: level bits
        // 0 with mask 0 would otherwise be fifteen light modules.
        for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
        const int bits = (data << 10 | rem) ^ 0x5412;
        const auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
        // The first copy wraps around the top-left finder and steps over row and column 6, which
        // hold the timing lines. The second is split between the other two finders, so either copy
        // can be lost.
        for (int i = 0; i <= 5; ++i) set_function(8, i, bit(i));
        set_function(8, 7, bit(6));
        set_function(8, 8, bit(7));
        set_function(7, 8, bit(8));
        for (int i = 9; i < 15; ++i) set_function(14 - i, 8, bit(i));
        for (int i = 0; i < 8; ++i) set_function(size_ - 1 - i, 8, bit(i));
        for (int i = 8; i < 15; ++i) set_function(8, size_ - 15 + i, bit(i));
        set_function(8, size_ - 8, true);  // always dark
    }

    // The standard's penalty of the symbol as it stands: runs, boxes, finder-like patterns
    // and the balance of dark modules.
    long penalty() const {
        long result = 0;
        for (int y = 0; y < size_; ++y) result += line_penalty([&](int i) { return dark(i, y); });
        for (int x = 0; x < size_; ++x) result += line_penalty([&](int i) { return dark(x, i); });
        // Overlapping 2 x 2 boxes each count, so a 3 x 3 area of one colour holds four of them and
        // costs 12.
        for (int y = 0; y + 1 < size_; ++y) {
            for (int x = 0; x + 1 < size_; ++x) {
                const bool c = dark(x, y);
                if (c == dark(x + 1, y) && c == dark(x, y + 1) && c == dark(x + 1, y + 1)) result += 3;
            }
        }
        long darks = 0;
        for (bool d : dark_) darks += d ? 1 : 0;
        const long total = long(size_) * size_;
        // Counts the started 5% steps away from half dark, less one. With 260 dark of 441, |5200 -
        // 4410| = 790 rounds up to 2 steps, so k is 1 and costs 10. The total is odd, so an exact
        // half, which would give -1, can't occur.
        const long k = (std::labs(darks * 20 - total * 10) + total - 1) / total - 1;
        result += k * 10;
        return result;
    }

  private:
    std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(size_) + std::size_t(x); }

    void set_function(int x, int y, bool is_dark) {
        dark_[index(x, y)] = is_dark;
        function_[index(x, y)] = true;
    }

    void draw_finder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy) {
            for (int dx = -4; dx <= 4; ++dx) {
                // Distance in rings from the centre: a dark 3 x 3 core, a light ring, a dark ring,
                // and at 4 the light separator. The separator reaches past the symbol's edge on
                // the outer sides, hence the bounds check.
                const int distance = std::max(std::abs(dx), std::abs(dy));
                const int x = cx + dx, y = cy + dy;
                if (x >= 0 && x < size_ && y >= 0 && y < size_)
                    set_function(x, y, distance != 2 && distance != 4);
            }
        }
    }

    void draw_alignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                set_function(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    void draw_version() {
        if (version_ < 7) return;
        int rem = version_;
        // Adds a 12-bit BCH remainder to the 6-bit version number. The 18 bits are drawn twice as
        // mirrored 3 x 6 blocks, beside the top-right and bottom-left finders.
        for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
        const long bits = long(version_) << 12 | rem;
        for (int i = 0; i < 18; ++i) {
            const bool b = ((bits >> i) & 1) != 0;
            const int a = size_ - 11 + i % 3, c = i / 3;
            set_function(a, c, b);
            set_function(c, a, b);
        }
    }

    std::vector<int> alignment_positions() const {
        if (version_ == 1) return {};
        const int n = version_ / 7 + 2;
        // Dividing before doubling keeps the step even, so the centres fall on dark timing
        // modules. Version 7 gives 35 / 4 * 2 = 16 and the positions 6, 22, 38. Version 32 departs
        // from the formula, which would give 28.
        const int step = version_ == 32 ? 26 : (version_ * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
        std::vector<int> out(static_cast<std::size_t>(n));
        out[0] = 6;
        for (int i = n - 1, position = size_ - 7; i >= 1; --i, position -= step)
            out[std::size_t(i)] = position;
        return out;
    }

    // Runs of five or more of one colour, and the 1:1:3:1:1 pattern with four light modules on
    // one side (the area outside the symbol counts as light).
    template <typename At>
    long line_penalty(At&& at) const {
        long result = 0;
        bool run_dark = false;
        int run = 0;
        // The last seven run lengths, newest first. patterns() is called just after a light run is
        // added, so entries 1 to 5 are the dark-light-dark-light-dark core and entries 0 and 6 the
        // light runs around it.
        std::array<int, 7> history{};
        const auto add_history = [&](int length) {
            // Zero means no run has been recorded yet, so this is the line's first one and the
            // light area outside is added to it. A line that starts dark records a light run of
            // length 0 first, which becomes the border alone.
            if (history[0] == 0) length += size_;
            for (std::size_t i = history.size() - 1; i > 0; --i) history[i] = history[i - 1];
            history[0] = length;
        };
        const auto patterns = [&] {
            const int n = history[1];
            const bool core =
                n > 0 && history[2] == n && history[3] == n * 3 && history[4] == n && history[5] == n;
            // Each side with the wide light margin scores separately, so one core can count twice
            // and cost 80.
            return (core && history[0] >= n * 4 && history[6] >= n ? 1 : 0) +
                   (core && history[6] >= n * 4 && history[0] >= n ? 1 : 0);
        };
        for (int i = 0; i < size_; ++i) {
            if (at(i) == run_dark) {
                ++run;
                // A run costs 3 when it reaches five modules and 1 for each further one, so a run
                // of 7 costs 5.
                if (run == 5)
                    result += 3;
                else if (run > 5)
                    ++result;
            } else {
                add_history(run);
                if (!run_dark) result += patterns() * 40;
                run_dark = at(i);
                run = 1;
            }
        }
        // Closes the line with the outside area as a light run. A dark run still open must be
        // recorded first, or the border would be merged into it.
        if (run_dark) {
            add_history(run);
            run = 0;
        }
        add_history(run + size_);
        result += patterns() * 40;
        return result;
    }

    int version_;
    int size_;
    vault::SecretBits dark_;
    // Depends on the version alone and tells nothing of the text, unlike dark_, which sits in a
    // wiping buffer.
    std::vector<bool> function_;
};

}  // namespace

std::expected<QrMatrix, std::string> encode_qr(std::string_view text) {
    int version = kMinVersion;
    // Mode indicator, length field and text in bits. One byte more of text can tip it over:
    // version 1 offers 128 bits, so 14 bytes (124 bits) fit and 15 (132) move on to version 2.
    // Version 40 holds 2331 bytes.
    const auto needed_bits = [&](int v) { return 4 + count_bits(v) + 8 * std::size_t(text.size()); };
    while (version <= kMaxVersion && needed_bits(version) > std::size_t(data_codewords(version)) * 8)
        ++version;
    if (version > kMaxVersion) return std::unexpected(std::string("the text is too long for a QR code"));

    // Byte mode: its indicator, the length, the bytes, the terminator and the pad codewords.
    const std::size_t capacity = std::size_t(data_codewords(version));
    Bytes data(capacity, 0);
    std::size_t bit = 0;
    // Writes the value's bits from the highest down. It can only set bits, so the buffer has to
    // start zeroed and each position is written once.
    const auto put = [&](std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i, ++bit)
            if ((value >> i) & 1) data[bit >> 3] |= std::uint8_t(0x80 >> (bit & 7));
    };
    put(0b0100, 4);
    put(std::uint32_t(text.size()), count_bits(version));
    for (const char c : text) put(static_cast<unsigned char>(c), 8);
    // The terminator is zero bits, which the buffer already holds, so only the position moves. A
    // one-byte text in version 1 uses 20 bits, ends at 24 with the terminator, and leaves 13 of
    // the 16 codewords to padding.
    bit += std::min<std::size_t>(4, capacity * 8 - bit);
    bit = (bit + 7) / 8 * 8;
    // The XOR flips the pad between 0xEC and 0x11, the two values the standard alternates.
    for (std::uint8_t pad = 0xEC; bit < capacity * 8; pad ^= 0xEC ^ 0x11) put(pad, 8);

    Symbol symbol(version);
    symbol.draw_function_patterns();
    symbol.draw_codewords(with_correction(data, version));
    int best = 0;
    long lowest = -1;
    for (int mask = 0; mask < 8; ++mask) {
        symbol.apply_mask(mask);
        // The format bits name the mask and count towards the penalty, so they are drawn before
        // scoring. The strict comparison keeps the lowest mask number on a tie.
        symbol.draw_format(mask);
        const long p = symbol.penalty();
        if (lowest < 0 || p < lowest) {
            lowest = p;
            best = mask;
        }
        symbol.apply_mask(mask);
    }
    symbol.apply_mask(best);
    // The format modules still hold mask 7 from the last trial and have to match the mask finally
    // applied, or a reader would unmask with the wrong pattern.
    symbol.draw_format(best);
    QrMatrix m;
    m.n = symbol.size();
    m.dark = symbol.take();
    return m;
}

}  // namespace kestrava::controls
