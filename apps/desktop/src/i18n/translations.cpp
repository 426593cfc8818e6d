// Translation lookup over the built-in JSON tables.
#include "i18n/translations.hpp"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace kestrava::i18n {

// Both fatal paths of the table loader print this with `%s` through `data()`, which works because
// each result is a string literal and so ends in a null byte. A new case must also return a
// literal, not a slice of a longer text.
std::string_view message(I18nError error) {
    switch (error) {
        case I18nError::TableUnreadable:
            return "a translation table built into the app is unreadable";
    }
    return "unknown translation error";
}

std::expected<Table, I18nError> TranslationStore::parse_table(std::string_view json_text) {
    // The arguments after the text mean no callback and no exceptions: malformed JSON comes back
    // as a discarded value, tested on the next line.
    nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::unexpected(I18nError::TableUnreadable);
    Table table;
    for (const auto& [key, value] : doc.items()) {
        // One value that is not a string, such as a nested object or a number, rejects the whole
        // table, so callers never get a partly filled one.
        if (!value.is_string()) return std::unexpected(I18nError::TableUnreadable);
        table.insert_or_assign(key, value.get<std::string>());
    }
    return table;
}

// The pointer refers into the store and lasts as long as the store does. The map's transparent
// comparator lets the view be searched without building a string.
const Table* TranslationStore::table(std::string_view locale) const {
    auto it = tables_.find(locale);
    return it == tables_.end() ? nullptr : &it->second;
}

const std::string* TranslationStore::try_translate(std::string_view locale, std::string_view key) const {
    const Table* t = table(locale);
    if (t == nullptr) return nullptr;
    // Unlike the map of locales, `Table` has no transparent hash, so the key has to be copied into
    // a string for the search.
    auto it = t->find(std::string(key));
    return it == t->end() ? nullptr : &it->second;
}

// For "pt-BR" the order is "pt-BR", then "pt", then "en". A parent with no table, as "pt" in the
// built-in store, counts as a miss and the walk goes on.
const std::string* TranslationStore::translate(std::string_view locale, std::string_view key) const {
    if (const auto* text = try_translate(locale, key)) return text;
    std::optional<std::string> parent = parent_locale(locale);
    while (parent) {
        if (const auto* text = try_translate(*parent, key)) return text;
        parent = parent_locale(*parent);
    }
    return try_translate("en", key);
}

// Each call goes one step up and the caller loops: "zh-Hant-TW" gives "zh-Hant", then "zh", then
// none. "en-x-foo" is cut to "en-x" and then to "en", since a bare "-x" introduces a private part
// and names no locale.
std::optional<std::string> parent_locale(std::string_view tag) {
    auto cut = tag.rfind('-');
    if (cut == std::string_view::npos) return std::nullopt;
    std::string parent(tag.substr(0, cut));
    while (parent.size() >= 2 && parent.ends_with("-x")) parent.resize(parent.size() - 2);
    return parent;
}

namespace {

Table load_builtin_table(const char* resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kestrava: %s: %s\n", resource, message(I18nError::TableUnreadable).data());
        std::abort();
    }
    const QByteArray bytes = file.readAll();
    // The view borrows from `bytes`; the parsed table owns copies of its texts, so nothing points
    // at the buffer after the return.
    auto table = TranslationStore::parse_table(std::string_view(bytes.constData(), bytes.size()));
    if (!table) {
        std::fprintf(stderr, "kestrava: %s: %s\n", resource, message(table.error()).data());
        std::abort();
    }
    return std::move(*table);
}

// Holds the locale as an immutable string behind an atomic shared pointer. A writer swaps in a new
// string and never edits the old one, which lives until the last reader lets go of it.
std::atomic<std::shared_ptr<const std::string>>& locale_cell() {
    static std::atomic<std::shared_ptr<const std::string>> cell{std::make_shared<const std::string>("en")};
    return cell;
}

// Lowercases ASCII only, whatever the C locale: "PT_br" and "pt-BR" both give "pt".
std::string primary_part(std::string_view tag) {
    std::string lower;
    for (char c : tag) {
        if (c == '-' || c == '_') break;
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return lower;
}

}  // namespace

const TranslationStore& builtin_store() {
    // The static is built once, even when several threads make the first call together, and is
    // only read afterwards. Both tables load here, so a bad one stops the program whichever locale
    // is in use.
    static const TranslationStore store(std::map<std::string, Table, std::less<>>{
        {"en", load_builtin_table(":/assets/i18n/en.json")},
        {"pt-BR", load_builtin_table(":/assets/i18n/pt-BR.json")},
    });
    return store;
}

void set_current_locale(std::string tag) {
    locale_cell().store(std::make_shared<const std::string>(std::move(tag)));
}

std::string current_locale() {
    // The temporary shared pointer keeps the string alive until it has been copied into the
    // result.
    return *locale_cell().load();
}

// Works in one pass and never rescans an inserted value, so a value that itself holds "%{name}" is
// shown literally. When a name is given twice, the first one counts.
std::string fill_placeholders(std::string_view text, std::span<const Placeholder> values) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "%{") == 0) {
            auto close = text.find('}', i + 2);
            if (close != std::string_view::npos) {
                // In "Hi %{name}", `i` is 3 and `close` is 9, so the name is the 4 characters from
                // 5 and the scan resumes at 10.
                std::string_view name = text.substr(i + 2, close - i - 2);
                bool replaced = false;
                for (const auto& [n, v] : values) {
                    if (n == name) {
                        out.append(v);
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) out.append(text.substr(i, close - i + 1));
                i = close + 1;
                continue;
            }
        }
        // Ordinary characters land here, and so does a "%{" with no closing brace, which is copied
        // as written.
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::vector<std::string> placeholder_names(std::string_view text) {
    std::vector<std::string> names;
    size_t i = 0;
    while ((i = text.find("%{", i)) != std::string_view::npos) {
        auto close = text.find('}', i + 2);
        if (close == std::string_view::npos) break;
        std::string name(text.substr(i + 2, close - i - 2));
        // A linear search instead of a set keeps the order of first appearance: "%{b} %{a} %{b}"
        // gives b, a.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        i = close + 1;
    }
    return names;
}

std::string tr(std::string_view key, std::span<const Placeholder> values) {
    // One copy of the locale serves the whole lookup, fallbacks included, even if another thread
    // changes it meanwhile.
    const std::string locale = current_locale();
    const std::string* text = builtin_store().translate(locale, key);
    // A missing key is returned as it is, with no placeholders filled.
    if (text == nullptr) return std::string(key);
    return fill_placeholders(*text, values);
}

std::string tr(std::string_view key, std::initializer_list<Placeholder> values) {
    return tr(key, std::span<const Placeholder>(values.begin(), values.size()));
}

std::string kind_label(std::string_view stored_kind_name) {
    return tr(std::string("vault.kinds.") + std::string(stored_kind_name));
}

std::string item_title_or_kind(const std::map<vault::ItemId, vault::Item>& items, const vault::ItemId& id) {
    const auto it = items.find(id);
    if (it == items.end()) return {};
    const vault::Item& item = it->second;
    if (!item.title.empty()) return std::string(item.title.view());
    return kind_label(vault::content_kind_name(vault::content_kind(item.content)));
}

bool setting_picks_english(std::optional<std::string_view> tag) {
    if (!tag) return true;
    // Any Portuguese tag, "pt-PT" included, picks the Brazilian table; every other language picks
    // English.
    return primary_part(*tag) != "pt";
}

// The first language that has a table decides, and others are passed over: "de-DE", "pt-PT",
// "en-US" picks Portuguese. With no match the answer is English.
bool system_picks_english(std::span<const std::string> preferred_languages) {
    for (const auto& language : preferred_languages) {
        const std::string part = primary_part(language);
        if (part == "en") return true;
        if (part == "pt") return false;
    }
    return true;
}

std::string choose_locale(std::optional<std::string_view> env_lang,
                          std::optional<std::string_view> setting_language,
                          std::span<const std::string> system_languages) {
    bool english = true;
    // The first source present decides alone. An environment value of "de" gives English and does
    // not fall through to a setting of "pt-BR".
    if (env_lang) {
        english = setting_picks_english(env_lang);
    } else if (setting_language) {
        english = setting_picks_english(setting_language);
    } else {
        english = system_picks_english(system_languages);
    }
    return english ? "en" : "pt-BR";
}

bool ui_in_english() {
    return setting_picks_english(current_locale());
}

}  // namespace kestrava::i18n
