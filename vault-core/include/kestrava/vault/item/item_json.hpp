// The two JSON texts of an item (the stored text and the content text) and the reader of the
// stored text with its older forms. Texts made here hold secrets in the clear inside zeroing
// buffers; release them as soon as they have been sealed, sent or compared.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/json/json_error.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {

// The stored text: compact, fixed key order, written into one buffer of exactly its size.
// Fails only on the writer's own faults (then nothing is left behind unwiped).
[[nodiscard]] std::expected<SecretBytes, JsonWriteError> write_item_json(const Item& item);

struct JsonFixedSink;

// The exact length of the stored text, by the same writer run against a byte counter.
[[nodiscard]] std::size_t item_json_size(const Item& item);
// Writes the stored text into `sink` behind what it already holds, for callers that put many
// items into one buffer measured with item_json_size. The sink's overflow mark tells a buffer
// that was too small.
void write_item_json_to(const Item& item, JsonFixedSink& sink);

// The content text: the stored text without "favorite" and "archived_at", each removed by swap
// removal. A failure is VaultError::Serialization.
[[nodiscard]] std::expected<SecretString, VaultError> item_to_json(const Item& item);

// Reads one item value at the reader's position and leaves the reader just behind it. Lenient
// about shape (key order, unknown members, defaults, array forms), strict about values; any
// fault fails the whole item and nothing partly read survives.
[[nodiscard]] std::expected<Item, JsonError> read_item_json(JsonReader& reader);
// A whole stored text: one item (nesting budget 128), then only white space.
[[nodiscard]] std::expected<Item, JsonError> read_item_json(std::string_view text);
// The same reading into `item`, which must be as a new Item is, for a caller that keeps the
// item where it already is (a cache entry): on a failure `item` is left partly read, for the
// caller to drop.
[[nodiscard]] std::expected<void, JsonError> read_item_json_into(std::string_view text, Item& item);

// The "content" member's value: kind, buffered members, the kind's record, then
// sign_in_from_stored.
[[nodiscard]] std::expected<ItemContent, JsonError> read_stored_content(JsonReader& reader);
// One site icon value (object or array form).
[[nodiscard]] std::expected<SiteIcon, JsonError> read_site_icon_json(JsonReader& reader);

// Turns a read stored content into an item's content: "sign_in" becomes a login with the
// stored account as username, the stored urls and one sign-in; other kinds move across.
ItemContent sign_in_from_stored(StoredContent stored);

// The provider's key when the trimmed text names one of the known providers by key or display
// name (ASCII case ignored); otherwise the trimmed text as typed.
SecretString match_sign_in_provider(std::string_view provider);
// True when the trimmed text is one of the known providers' keys (ASCII case ignored).
bool is_known_provider(std::string_view provider);

}  // namespace kestrava::vault
