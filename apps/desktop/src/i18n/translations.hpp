// Translation tables "en" and "pt-BR", the process-wide current locale, lookup with the
// parent-locale fallback and "%{name}" placeholder filling.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::i18n {

enum class I18nError {
    // A built-in table is missing from the resources or is not a JSON object of texts; a build defect.
    TableUnreadable,
};
[[nodiscard]] std::string_view message(I18nError error);

using Table = std::unordered_map<std::string, std::string>;

// An immutable set of tables by locale tag. Safe to read from any thread.
class TranslationStore {
  public:
    TranslationStore() = default;
    explicit TranslationStore(std::map<std::string, Table, std::less<>> tables)
        : tables_(std::move(tables)) {}

    // Parses one table from a flat JSON object of key -> text.
    [[nodiscard]] static std::expected<Table, I18nError> parse_table(std::string_view json_text);

    // The text of `key` in exactly that locale's table; no fallback.
    [[nodiscard]] const std::string* try_translate(std::string_view locale, std::string_view key) const;
    // `try_translate`, then the locale's parents, then "en"; nullptr when no table has the key.
    [[nodiscard]] const std::string* translate(std::string_view locale, std::string_view key) const;

    [[nodiscard]] const Table* table(std::string_view locale) const;

  private:
    std::map<std::string, Table, std::less<>> tables_;
};

// The parent of a locale tag: cut at the last "-", then drop trailing "-x"; none without "-".
[[nodiscard]] std::optional<std::string> parent_locale(std::string_view tag);

// The tables compiled into the program, parsed on first use. A table that does not parse
// stops the program: it is part of the build.
[[nodiscard]] const TranslationStore& builtin_store();

// Process-wide current locale; set from the main thread, read from any.
void set_current_locale(std::string tag);
[[nodiscard]] std::string current_locale();

using Placeholder = std::pair<std::string_view, std::string_view>;
// Replaces each "%{name}" whose name is given; other placeholders stay as written.
[[nodiscard]] std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values);

// Every shown text: lookup in the current locale with fallback, the key itself when missing.
[[nodiscard]] std::string tr(std::string_view key, std::span<const Placeholder> values = {});
[[nodiscard]] std::string tr(std::string_view key, std::initializer_list<Placeholder> values);

// The placeholder names that occur in a text, in order of first appearance.
[[nodiscard]] std::vector<std::string> placeholder_names(std::string_view text);

// Stored kind names, in the order of the kind's number.
inline constexpr std::string_view kKindNames[] = {"login",   "secure_note", "credit_card", "identity",
                                                  "api_key", "account",     "wifi"};
// "vault.kinds.<stored name>" in the current locale; the key itself when no table has it.
[[nodiscard]] std::string kind_label(std::string_view stored_kind_name);
// The item's title, its kind's label when the title is empty, the empty text when `id` is not in
// `items`. The security list names and orders its rows by it.
[[nodiscard]] std::string item_title_or_kind(const std::map<vault::ItemId, vault::Item>& items,
                                             const vault::ItemId& id);

// Language choice: true for English, false for Brazilian Portuguese.
[[nodiscard]] bool setting_picks_english(std::optional<std::string_view> tag);
[[nodiscard]] bool system_picks_english(std::span<const std::string> preferred_languages);
// "en" or "pt-BR" from KESTRAVA_LANG, then the `language` setting, then the system's languages.
[[nodiscard]] std::string choose_locale(std::optional<std::string_view> env_lang,
                                        std::optional<std::string_view> setting_language,
                                        std::span<const std::string> system_languages);
// True unless the current locale's primary part is "pt".
[[nodiscard]] bool ui_in_english();

}  // namespace kestrava::i18n
