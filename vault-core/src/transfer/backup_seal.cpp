// Sealing items into a backup document and opening one again, in the fixed order of checks
// that decides which failure a damaged or foreign file reports.
#include <limits>

#include "crypto/random_source.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/transfer/backup_contents.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "transfer/backup_open.hpp"

namespace kestrava::vault::transfer {
namespace {

// A view of the same memory, with no copy: the string behind it must outlive the use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The document as read: the header and the two binary texts, still encoded.
struct ReadDocument {
    // Kept exactly as read, because open_backup_within writes it out again as associated data; an
    // adjusted value here would make authentication fail.
    BackupHeader header;
    SecretString nonce;
    SecretString ciphertext;
};

// Accepts whole numbers from 0 to 4294967295 and leaves `out` untouched on failure.
bool read_u32(JsonReader& reader, std::uint32_t& out) {
    auto n = reader.read_number();
    // The range is tested before the cast, which would otherwise wrap: 4294967297 would turn into
    // 1.
    if (!n || n->kind != JsonTree::Kind::Uint || n->u > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(n->u);
    return true;
}

bool read_string(JsonReader& reader, std::string& out) {
    SecretString text;
    if (!reader.read_text(text)) return false;
    out.assign(text.view());
    return true;
}

// Gives the index of `key` in `names`, or names.size() for a member to skip.
template <std::size_t N>
std::size_t member_index(std::string_view key, const std::array<std::string_view, N>& names) {
    // N itself means "not found", which the callers compare with size() before using the index as
    // a bit or a case.
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    return i;
}

// The order of kNames fixes both the case numbers and the bits of `seen`, so a new name needs a
// case and a wider final mask. Returning false at any point makes the whole document invalid.
bool read_kdf(JsonReader& reader, BackupKdf& kdf) {
    static constexpr std::array<std::string_view, 5> kNames{"algorithm", "memory_kib", "iterations",
                                                            "parallelism", "salt"};
    if (!reader.begin_object()) return false;
    unsigned seen = 0;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return false;
        if (!*more) break;
        const std::size_t i = member_index(key, kNames);
        if (i == kNames.size()) {
            // The value has to be consumed even though it is ignored, or the next call to
            // next_member would start in the middle of it.
            if (!reader.skip_value()) return false;
            continue;
        }
        // Catches a repeated member before its value replaces the first. "iterations" has index 2
        // and bit 4, so a second one finds that bit set.
        if (seen & (1u << i)) return false;
        seen |= 1u << i;
        bool ok = false;
        switch (i) {
            case 0:
                ok = read_string(reader, kdf.algorithm);
                break;
            case 1:
                ok = read_u32(reader, kdf.memory_kib);
                break;
            case 2:
                ok = read_u32(reader, kdf.iterations);
                break;
            case 3:
                ok = read_u32(reader, kdf.parallelism);
                break;
            case 4:
                ok = read_string(reader, kdf.salt);
                break;
        }
        if (!ok) return false;
    }
    // One bit for each of the five names: without "salt", bit 4 is missing, `seen` is 0b01111 and
    // the object is refused.
    return seen == 0b11111;
}

// The document's shape: an object with each known member at most once and of its type, all six
// present; unknown members skipped at either level; only white space after it.
std::optional<ReadDocument> read_document(std::string_view text) {
    // As in read_kdf, a name's place here is its case number and its bit.
    static constexpr std::array<std::string_view, 6> kNames{"format", "version", "cipher",
                                                            "kdf",    "nonce",   "ciphertext"};
    JsonReader reader(text);
    if (!reader.begin_object()) return std::nullopt;
    ReadDocument doc;
    unsigned seen = 0;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        const std::size_t i = member_index(key, kNames);
        if (i == kNames.size()) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (seen & (1u << i)) return std::nullopt;
        seen |= 1u << i;
        bool ok = false;
        switch (i) {
            case 0:
                ok = read_string(reader, doc.header.format);
                break;
            case 1:
                ok = read_u32(reader, doc.header.version);
                break;
            case 2:
                ok = read_string(reader, doc.header.cipher);
                break;
            case 3:
                // The nested object keeps its own `seen`, so equal names at the two levels don't
                // collide.
                ok = read_kdf(reader, doc.header.kdf);
                break;
            case 4:
                // Read straight into a SecretString, without the std::string copy that read_string
                // makes for header values.
                ok = reader.read_text(doc.nonce).has_value();
                break;
            case 5:
                ok = reader.read_text(doc.ciphertext).has_value();
                break;
        }
        if (!ok) return std::nullopt;
    }
    // Six bits for six members. finish() comes last because it can judge what follows only once
    // the object has been read.
    if (seen != 0b111111 || !reader.finish()) return std::nullopt;
    return doc;
}

// Upper limits alone, each inclusive. Low values pass on to derive_master_key, and a refusal there
// is reported as Invalid too.
bool within(const BackupKdf& kdf, const KdfParams& limits) {
    return kdf.memory_kib <= limits.memory_kib && kdf.iterations <= limits.iterations &&
           kdf.parallelism <= limits.parallelism;
}

}  // namespace

std::expected<std::string, VaultError> seal_backup(std::span<const Item> items, std::string_view password,
                                                   const KdfParams& params) {
    return seal_backup(items, password, params, current_time_millis());
}

// The order matters: the salt feeds the key, the finished header becomes the associated data, and
// sealing then yields the nonce and ciphertext that complete the file. `now` is passed through to
// the contents.
std::expected<std::string, VaultError> seal_backup(std::span<const Item> items, std::string_view password,
                                                   const KdfParams& params, std::int64_t now) {
    Salt salt{};
    // Drawn for each call, so two backups under one password don't share a salt. If no random
    // bytes can be had, nothing is derived or sealed.
    if (!vault::detail::crypto_random(salt.data(), salt.size())) return std::unexpected(VaultError::Random);
    auto key = derive_master_key(password, salt, params);
    if (!key) return std::unexpected(db::crypto_to_vault_error(key.error()));

    // The header must be complete at this point, since its text is authenticated below. The two
    // empty members lie outside it and can be filled in after sealing.
    BackupFile file{
        .header =
            BackupHeader{
                .format = std::string(kBackupFormat),
                .version = kBackupVersion,
                .cipher = std::string(kBackupCipher),
                .kdf =
                    BackupKdf{
                        .algorithm = std::string(kBackupKdfAlgorithm),
                        .memory_kib = params.memory_kib,
                        .iterations = params.iterations,
                        .parallelism = params.parallelism,
                        .salt = base64url_encode(salt),
                    },
            },
        .nonce = {},
        .ciphertext = {},
    };
    auto contents = write_backup_contents(now, items);
    if (!contents) return std::unexpected(std::move(contents.error()));
    // Made from the same header that goes into the file, which ties the two together: a file whose
    // "iterations" is edited later no longer opens.
    auto ad = write_backup_header(file.header);
    if (!ad) return std::unexpected(std::move(ad.error()));
    auto sealed = aead_seal(*key, bytes_of(*ad), *contents);
    if (!sealed) return std::unexpected(db::crypto_to_vault_error(sealed.error()));
    // The nonce is the one aead_seal returned with the ciphertext; opening needs exactly this
    // pair.
    file.nonce = base64url_encode(sealed->nonce);
    file.ciphertext = base64url_encode(sealed->ciphertext);
    return write_backup_file(file);
}

std::expected<ImportResult, ImportError> open_backup(std::span<const std::uint8_t> file,
                                                     std::string_view password) {
    return detail::open_backup_within(file, password, kMaxBackupKdfParams);
}

namespace detail {

std::expected<ImportResult, ImportError> open_backup_within(std::span<const std::uint8_t> file,
                                                            std::string_view password,
                                                            const KdfParams& limits) {
    // Tested before any scan of the bytes, so an oversized file costs no reading.
    if (file.size() > kMaxImportBytes) return std::unexpected(ImportError::TooLarge);
    std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    if (!json_utf8_valid(text)) return std::unexpected(ImportError::Unrecognized);
    // A leading byte order mark is three bytes of valid UTF-8, so it passes the check above and is
    // dropped here, leaving the JSON at the start of the view.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Splits the two failures: text that isn't a backup is Unrecognized, while a backup with a bad
    // shape is Invalid below. The array form passes this test but is refused by read_document,
    // which wants an object.
    if (!is_backup_file(text)) return std::unexpected(ImportError::Unrecognized);

    auto doc = read_document(text);
    if (!doc) return std::unexpected(ImportError::Invalid);
    // Checked before the password is used: a newer format may derive its key differently.
    if (doc->header.version > kBackupVersion) return std::unexpected(ImportError::NewerVersion);

    const auto salt_bytes = base64url_decode(doc->header.kdf.salt);
    // The exact length is required because these bytes are later copied into the fixed-size Salt.
    if (!salt_bytes || salt_bytes->size() != Salt{}.size()) return std::unexpected(ImportError::Invalid);
    const auto nonce_bytes = base64url_decode(doc->nonce.view());
    if (!nonce_bytes) return std::unexpected(ImportError::Invalid);
    const auto sealed = base64url_decode(doc->ciphertext.view());
    // The nonce length is settled here, before the costly derivation, and the copy into Nonce
    // below relies on it.
    if (!sealed || nonce_bytes->size() != Nonce{}.size()) return std::unexpected(ImportError::Invalid);
    // The encoded text has no further use once `sealed` holds the bytes, so it is dropped before
    // the key is derived.
    doc->ciphertext.clear();

    // A file's parameters are outside input: refuse what would hold the machine for minutes or
    // take gigabytes before deriving anything.
    const BackupKdf& kdf = doc->header.kdf;
    // One value over its limit is enough to refuse: with limits of 1024 KiB, 3 and 4, a file
    // asking for 1024, 4 and 1 fails on its iterations.
    if (!within(kdf, limits)) return std::unexpected(ImportError::Invalid);
    Salt salt{};
    std::copy(salt_bytes->begin(), salt_bytes->end(), salt.begin());
    auto key = derive_master_key(password, salt, KdfParams{kdf.memory_kib, kdf.iterations, kdf.parallelism});
    if (!key) return std::unexpected(ImportError::Invalid);

    // Rebuilt from the values read, not cut from the file, so white space, member order and
    // unknown members don't matter but each header value does. A changed cipher name gives other
    // text, and aead_open fails.
    auto ad = write_backup_header(doc->header);
    if (!ad) return std::unexpected(ImportError::Invalid);
    Nonce nonce{};
    std::copy(nonce_bytes->begin(), nonce_bytes->end(), nonce.begin());
    auto plain = aead_open(*key, bytes_of(*ad), nonce, *sealed);
    // Authentication can't tell a wrong password from altered bytes or an altered header, so all
    // of these report WrongPassword.
    if (!plain) return std::unexpected(ImportError::WrongPassword);

    // The view points into `plain`, which has to stay alive while the contents are read.
    auto contents =
        read_backup_contents(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    // The bytes have passed authentication by now, so a failure here concerns the contents and not
    // the password.
    if (!contents) return std::unexpected(ImportError::Invalid);
    ImportResult result;
    result.items = std::move(contents->items);
    result.source = ImportSource::Backup;
    return result;
}

}  // namespace detail
}  // namespace kestrava::vault::transfer
