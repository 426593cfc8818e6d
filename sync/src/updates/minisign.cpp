// Reading and checking minisign files with libsodium.
#include "kestrava/sync/updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrava::sync::updates {
namespace {

// Parses minisign public keys and signatures and verifies data against them with libsodium. Both
// readers split the text into lines, insist on an exact line count and decoded size, and copy the
// bytes into fixed arrays, so verification works on values of known length. Verification compares
// key ids, then checks the signature over the data, then the one over the trusted comment.
// Failures are returned as readable text. A signature that was merely read proves nothing yet, and
// its trusted comment may be relied on only after verification succeeds.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init once and keeps the outcome. It returns 1 when the library was
    // already started, which counts as ready too; only a negative value is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Lines split at "\n" with one "\r" before it dropped; a final newline ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // "a\r\nb\n" gives "a" and "b", "a\n\n" gives "a" and an empty line, and empty text gives no
    // lines. The views point into the caller's text, which must outlive them.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    // minisign prints the identifier as a little-endian 64-bit number in upper-case hex.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Walks from the last byte to the first, testing before the decrement so the unsigned index
    // cannot wrap inside the body. Bytes 01 02 up to 08 print as 0807060504030201.
    for (std::size_t i = id.size(); i-- > 0;) {
        out += kDigits[id[i] >> 4];
        out += kDigits[id[i] & 0xF];
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
    // Four characters decode to three bytes, and the extra three leave room for a short tail: a
    // 56-character key line gets 45 bytes, of which 42 are used.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium reports success even when it stopped early, so the pointer
    // must also have reached the end of the text. No characters are ignored, so a space inside the
    // line is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(std::string("invalid base64"));
    }
    out.resize(len);
    return out;
}

bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n and must lie inside the text. A three-byte lead
        // at index 1 of a three-byte text gives 1 + 2 >= 3 and is refused.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below 0x80.
        // Surrogates and values past the Unicode limit are rejected too.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::expected<MinisignKey, std::string> read_minisign_key(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return std::unexpected(
            std::string("not a minisign public key: expected a comment line and a key line"));
    }
    const auto raw = decode_base64(lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key, which
    // the copies below take at offsets 2 and 10.
    if (!raw || raw->size() != 42)
        return std::unexpected(std::string("not a minisign public key: bad key line"));
    if (raw->compare(0, 2, "Ed") != 0)
        return std::unexpected(std::string("unsupported public key algorithm"));
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_text) {
    const auto lines = split_lines(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return std::unexpected(
            std::string("not a minisign signature: expected a comment, a signature, a trusted comment and a "
                        "global signature"));
    }
    const auto raw = decode_base64(lines[1]);
    if (!raw || raw->size() != 74)
        return std::unexpected(std::string("not a minisign signature: bad signature line"));
    MinisignSignature sig;
    // The tag's case picks what was signed: "Ed" covers the data itself, "ED" its BLAKE2b digest.
    if (raw->compare(0, 2, "Ed") == 0) {
        sig.prehashed = false;
    } else if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else {
        return std::unexpected(std::string("unsupported signature algorithm"));
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Kept without its prefix, exactly as the global signature covers it; trimming or altering it
    // would make verification fail.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return std::unexpected(std::string("not a minisign signature: bad global signature line"));
    }
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                 std::span<const std::uint8_t> data) {
    if (!sodium_ready()) return std::unexpected(std::string("the crypto library did not start"));
    // Checked first so that a wrong key gets a message naming both ids instead of a plain
    // verification failure.
    if (sig.key_id != key.key_id) {
        return std::unexpected("signed by key " + hex_id(sig.key_id) + ", not by key " + hex_id(key.key_id));
    }
    int rc = 0;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                         key.public_key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(),
                                         key.public_key.data());
    }
    if (rc != 0) return std::unexpected(std::string("the signature does not verify"));
    // The global signature covers the 64 signature bytes followed by the comment, so a 20-byte
    // comment gives 84 bytes to check. This binds the comment to this signature and keeps it from
    // being moved to another.
    std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0) {
        return std::unexpected(std::string("the trusted comment's signature does not verify"));
    }
    return {};
}

}  // namespace kestrava::sync::updates
