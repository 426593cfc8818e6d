// One-time codes and otpauth links.
#include "kestrava/vault/totp/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <array>
#include <chrono>

#include "support/base32_bits.hpp"

namespace kestrava::vault {
namespace {

// Computes time-based one-time codes, and writes and recognises otpauth links. A code starts as an
// HMAC over the number of whole periods since the Unix epoch; four of its bytes are picked and
// reduced to the wanted count of decimal digits. totp_code only supplies the current time to
// totp_code_at, which does the work. The link carries the same secret, algorithm, digits and
// period that the calculation uses.
const EVP_MD* digest_of(TotpAlgorithm a) {
    switch (a) {
        case TotpAlgorithm::Sha1:
            return EVP_sha1();
        case TotpAlgorithm::Sha256:
            return EVP_sha256();
        case TotpAlgorithm::Sha512:
            return EVP_sha512();
    }
    // Reached only for a value outside the enumeration, which is then treated as SHA-1.
    return EVP_sha1();
}

// Spaces, control characters and all non-ASCII bytes are refused, as are the characters that would
// end the path segment or start an escape: "/", "?", "#" and "%".
bool keeps_in_path_segment(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case '"':
        case '#':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
        case '/':
        case '%':
            return false;
        default:
            return true;
    }
}

}  // namespace

TotpCode totp_code_at(const TotpRecord& record, std::uint64_t unix_seconds) {
    // Guards the division and the remainder below. An empty TotpCode is also the answer when the
    // HMAC fails.
    if (record.period == 0) return {};
    const std::uint64_t counter = unix_seconds / record.period;
    std::array<std::uint8_t, 8> message{};
    // Stores the counter most significant byte first. At 59 seconds with a period of 30 the
    // counter is 1: seven zero bytes, then 01.
    for (int i = 0; i < 8; ++i) message[7 - i] = static_cast<std::uint8_t>(counter >> (8 * i));

    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_len = 0;
    // A key may be empty only for records that break the invariant; HMAC still needs a pointer.
    static const std::uint8_t kNoKey = 0;
    const void* key = record.secret.empty() ? &kNoKey : record.secret.data();
    if (HMAC(digest_of(record.algorithm), key, static_cast<int>(record.secret.size()), message.data(),
             message.size(), mac.data(), &mac_len) == nullptr ||
        mac_len < 20) {
        sodium_memzero(mac.data(), mac.size());
        return {};
    }
    // The low four bits of the last byte choose where to read, from 0 to 15. The last byte read is
    // then at most index 18, which the minimum length of 20 covers.
    const unsigned offset = mac[mac_len - 1] & 0x0F;
    // The top bit is masked off, so the value stays below 2^31.
    const std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                static_cast<std::uint32_t>(mac[offset + 3]);
    sodium_memzero(mac.data(), mac.size());

    std::uint32_t modulus = 1;
    for (unsigned i = 0; i < record.digits; ++i) modulus *= 10;
    std::string code = std::to_string(value % modulus);
    // Restores leading zeros that the number lost: with 6 digits, 1234 becomes "001234".
    if (code.size() < record.digits) code.insert(0, record.digits - code.size(), '0');
    // `seconds_left` runs from the period down to 1 and is never 0: with a period of 30, second 59
    // gives 1 and second 60 gives 30.
    return TotpCode{.code = std::move(code),
                    .seconds_left = static_cast<std::uint32_t>(record.period - unix_seconds % record.period)};
}

TotpCode totp_code(const TotpRecord& record) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 counts as second 0, since the cast would turn a negative time into a
    // huge one.
    return totp_code_at(record, seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds));
}

SecretString base32_encode(std::span<const std::uint8_t> bytes) {
    return detail::base32_encode_with(detail::kRfc4648Base32Alphabet, bytes);
}

std::string otpauth_uri(const TotpRecord& record, std::string_view label) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string link = "otpauth://totp/";
    // As path segments "." and ".." mean navigation, so these labels are left out and the query
    // follows the slash directly.
    if (label != "." && label != "..") {
        for (char ch : label) {
            const auto c = static_cast<unsigned char>(ch);
            if (keeps_in_path_segment(c)) {
                link.push_back(ch);
            } else {
                // Escapes byte by byte: a space becomes %20, and a two-byte character such as C3
                // A9 becomes %C3%A9.
                link.push_back('%');
                link.push_back(kHex[c >> 4]);
                link.push_back(kHex[c & 0x0F]);
            }
        }
    }
    // Base32 and decimal numbers need no form encoding.
    SecretString secret = base32_encode(record.secret);
    SecretString query;
    query.append("?secret=").append(secret.view());
    secret.clear();
    query.append("&algorithm=").append(totp_algorithm_name(record.algorithm));
    query.append("&digits=").append(std::to_string(record.digits));
    query.append("&period=").append(std::to_string(record.period));
    link.append(query.view());
    return link;
}

bool is_otpauth_link(std::string_view text) noexcept {
    const std::string_view scheme = text.substr(0, text.find(':'));
    auto equals_folded = [scheme](std::string_view want) {
        if (scheme.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i) {
            char c = scheme[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != want[i]) return false;
        }
        return true;
    };
    return equals_folded("otpauth") || equals_folded("otpauth-migration");
}

}  // namespace kestrava::vault
