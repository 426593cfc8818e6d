// The plain JSON export of Bitwarden turned into vault items: the document's top level with its
// folders, the refusal of encrypted exports and the conversion of every entry. Pure functions
// over the caller's text; no state between calls; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transfer/import_common.hpp"

namespace kestrava::vault::transfer {

// Reads the whole export (UTF-8, byte-order mark already removed; the caller owns and wipes the
// text). A text that is not well-formed JSON (cut short, a syntax fault, nested past the
// budget) gives `Invalid`; well-formed JSON of another shape (a wrong type, a repeated key, no
// "items") gives `Unrecognized`; more than kMaxImportItems entries, or more kept values than
// the text's size allows, `TooLarge`; an encrypted or password-protected export gives
// `Encrypted`, whatever else it holds. A fault inside one entry's content never fails the
// import: unreadable dates stay unset, an unreadable one-time code becomes a concealed "TOTP"
// field, an unusable passkey is left out and counted. `VaultError` `Random` only when the
// system random source fails; ImportStopped once the context's stop is requested. `now` is the
// time given to items without dates; the variant without it reads the wall clock.
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text,
                                                                               std::int64_t now);
[[nodiscard]] std::expected<ImportResult, ImportFailure> import_bitwarden_json(std::string_view text,
                                                                               const ImportContext& context);

// The bytes of base64 text in either alphabet, with or without padding: trimmed of white
// space, "+" read as "-", "/" as "_", every "=" left out, then strict unpadded base64url. None
// for anything else (a stray character, a single character in the last group, spare bits set).
[[nodiscard]] std::optional<SecretBytes> decode_base64_lenient(std::string_view text);

}  // namespace kestrava::vault::transfer
