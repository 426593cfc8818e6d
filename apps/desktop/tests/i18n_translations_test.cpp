// Translation tables, lookup with fallback, placeholders and the choice of locale.
#include <gtest/gtest.h>

#include <set>

#include "i18n/translations.hpp"

namespace kestrava::i18n {
namespace {

class LocaleGuard {
  public:
    explicit LocaleGuard(std::string tag) : saved_(current_locale()) { set_current_locale(std::move(tag)); }
    ~LocaleGuard() { set_current_locale(saved_); }

  private:
    std::string saved_;
};

TEST(Translations, BothTablesHoldTheSameKeysAndPlaceholders) {
    const Table* en = builtin_store().table("en");
    const Table* pt = builtin_store().table("pt-BR");
    ASSERT_NE(en, nullptr);
    ASSERT_NE(pt, nullptr);
    // The system's 1758 texts and seventy-two of this port's: a page that no browser opened; the Copy of the
    // AutoFill program's command line; the import's thirty-one: its caps, a refused CSV's columns, a missing
    // header row, the two other separators and the two encodings, kept columns (and how many more) and
    // unnamed values, another account's spare keys, what a file still holds when done and what was left out,
    // repeats within the file, the account kind's row; the changes and items that sync keeps holding back (a
    // title and a line each); "Finishing…" of a kept sign-up or recovery; the reset settings and the device
    // file that does not open (a title and a line each); the signed-out computer's sign-out with changes that
    // cannot be sent, and its button that saves a backup first; the link handler's eleven: the accounts a
    // batch's links held that cannot be kept, why, and the links that could not be read; a kept join's
    // four (finishing later, offline, after a wait, Try again) and a kept sign-up's four at a sign-in to
    // another account; the sign-out whose changes cannot be counted (a title and a line) and the texts
    // of one such change (two); the signed-out menus' line; the computer signed in again (a title and a
    // line); a change that waits on whom an item's key may go to (a title, a line for each of its two
    // reasons, and how many more wait); what to do when the device file cannot serve at the lock bar;
    // a vault file that cannot be written, in a dialog and in the sync status.
    EXPECT_EQ(en->size(), 1839u);
    EXPECT_EQ(pt->size(), 1839u);
    for (const auto& [key, text] : *en) {
        SCOPED_TRACE(key);
        auto it = pt->find(key);
        ASSERT_NE(it, pt->end());
        auto en_names = placeholder_names(text);
        auto pt_names = placeholder_names(it->second);
        EXPECT_EQ(std::set(en_names.begin(), en_names.end()), std::set(pt_names.begin(), pt_names.end()));
        EXPECT_FALSE(text.empty());
        EXPECT_LE(std::count(key.begin(), key.end(), '.'), 5);
    }
    EXPECT_EQ(*builtin_store().try_translate("en", "appName"), "Kestrava");
    EXPECT_EQ(*builtin_store().try_translate("pt-BR", "appName"), "Kestrava");
}

TEST(Translations, TellingRows) {
    struct Case {
        const char* key;
        const char* en;
        const char* pt;
    };
    const Case cases[] = {
        {"account.back", "Back", "Voltar"},
        {"common.cancel", "Cancel", "Cancelar"},
        {"errors.wrongPassword", "Wrong master password.", "Senha mestra incorreta."},
        {"settingsWindow.lockAfterMinutes", "%{count} minutes", "%{count} minutos"},
        {"nativeMenu.about", "About %{name}", "Sobre o %{name}"},
        {"vault.kinds.credit_card", "Card", "Cartão"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        {
            LocaleGuard g("en");
            EXPECT_EQ(tr(c.key), c.en);
        }
        LocaleGuard g("pt-BR");
        EXPECT_EQ(tr(c.key), c.pt);
    }
}

TEST(Translations, FallbackChainAndMissingKeys) {
    const TranslationStore store(std::map<std::string, Table, std::less<>>{
        {"en", {{"a", "en-a"}, {"b", "en-b"}, {"c", "en-c"}}},
        {"pt", {{"b", "pt-b"}}},
        {"pt-BR", {{"a", "br-a"}}},
    });
    struct Case {
        const char* name;
        const char* locale;
        const char* key;
        const char* want;  // nullptr: found nowhere
    };
    const Case cases[] = {
        {"own table", "pt-BR", "a", "br-a"},
        {"parent table", "pt-BR", "b", "pt-b"},
        {"English last", "pt-BR", "c", "en-c"},
        {"uncarried locale goes to its parent", "pt-PT", "b", "pt-b"},
        {"private-use suffix dropped", "pt-x-test", "b", "pt-b"},
        {"unknown everywhere", "pt-BR", "zzz", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string* text = store.translate(c.locale, c.key);
        if (c.want == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, c.want);
        }
    }
    EXPECT_EQ(store.try_translate("pt-BR", "b"), nullptr);
    EXPECT_EQ(parent_locale("en-x-test"), "en");
    EXPECT_EQ(parent_locale("pt-BR"), "pt");
    EXPECT_EQ(parent_locale("en"), std::nullopt);
}

TEST(Translations, CarriedLocalesAndKeyItself) {
    LocaleGuard g("pt-PT");
    EXPECT_EQ(tr("account.back"), "Back");
    EXPECT_EQ(tr("no.such.key"), "no.such.key");
    set_current_locale("pt-BR");
    EXPECT_EQ(kind_label("secure_note"), "Nota segura");
    EXPECT_EQ(kind_label("unknown_kind"), "vault.kinds.unknown_kind");
    set_current_locale("en");
    EXPECT_EQ(kind_label("secure_note"), "Secure note");
}

TEST(Translations, ItemTitleOrKind) {
    LocaleGuard g("pt-BR");
    auto item = [](vault::ItemContent content, std::uint8_t id, const char* title) {
        vault::Item i = vault::new_item(std::move(content), 0);
        i.id = vault::ItemId{};
        i.id.bytes[0] = id;
        i.title = title;
        return i;
    };
    std::map<vault::ItemId, vault::Item> items;
    for (auto& i : {item(vault::Login{}, 1, "Banco"), item(vault::CreditCard{}, 2, ""),
                    item(vault::SecureNote{}, 3, " ")}) {
        items.emplace(i.id, i);
    }
    struct Case {
        const char* name;
        std::uint8_t id;
        const char* want;
    };
    const Case kCases[] = {
        {"own title", 1, "Banco"},
        {"empty title gives the kind in the current locale", 2, "Cart\xC3\xA3o"},
        {"a blank title is still a title", 3, " "},
        {"not in the map", 4, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        vault::ItemId id;
        id.bytes[0] = c.id;
        EXPECT_EQ(item_title_or_kind(items, id), c.want);
    }
}

TEST(Translations, Placeholders) {
    LocaleGuard g("en");
    EXPECT_EQ(tr("account.codeSent", {{"email", "ana@example.com"}}),
              "We sent a 6-digit code to ana@example.com.");
    EXPECT_EQ(tr("account.codeSent"), "We sent a 6-digit code to %{email}.");
    const Placeholder values[] = {{"a", "1"}, {"b", "%{a}"}};
    EXPECT_EQ(fill_placeholders("%{a} %{b} %{c} %{a", values), "1 %{a} %{c} %{a");
}

TEST(Translations, ChoiceOfLocale) {
    struct Case {
        const char* name;
        std::optional<std::string_view> env;
        std::optional<std::string_view> setting;
        std::vector<std::string> system;
        const char* want;
    };
    const Case cases[] = {
        {"environment wins", "pt_BR", "en", {}, "pt-BR"},
        {"setting pt", std::nullopt, "pt", {}, "pt-BR"},
        {"setting PT_br", std::nullopt, "PT_br", {}, "pt-BR"},
        {"setting pt-PT", std::nullopt, "pt-PT", {}, "pt-BR"},
        {"setting fr", std::nullopt, "fr", {}, "en"},
        {"system de, fr", std::nullopt, std::nullopt, {"de-DE", "fr-FR"}, "en"},
        {"system fr, pt, en", std::nullopt, std::nullopt, {"fr-FR", "pt-BR", "en-US"}, "pt-BR"},
        {"system empty", std::nullopt, std::nullopt, {}, "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(choose_locale(c.env, c.setting, c.system), c.want);
    }
    LocaleGuard g("pt-BR");
    EXPECT_FALSE(ui_in_english());
    set_current_locale("en");
    EXPECT_TRUE(ui_in_english());
}

}  // namespace
}  // namespace kestrava::i18n
