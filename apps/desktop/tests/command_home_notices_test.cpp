// The home notices and the spare-keys card: which exist and what they carry, the bars and the
// card's texts, the spare-keys menu's state, the answers to keeping requests as recorded, and
// the keeping notices' Accept and Decline with a fake service.
#include <gtest/gtest.h>

#include "backup/keeping_answers.hpp"
#include "command/home_notices.hpp"
#include "command/keeping_notice.hpp"
#include "command/notice_bars.hpp"
#include "command/spare_keys_menu.hpp"
#include "locale_guard.hpp"

namespace kestrava::command {
namespace {

using testing_support::LocaleGuard;

// Fills the whole id with one byte, so two ids are equal exactly when their seeds are. Requests,
// people, keys and items share this helper, so a person seeded 1 has the same bytes as an item
// seeded 1, and only the field that holds an id tells them apart.
vault::IdBytes notice_id_bytes(std::uint8_t b) {
    vault::IdBytes id{};
    id.fill(b);
    return id;
}

// The id is the request's own and person is who sent it. Tests repeat a person seed under
// different request ids to get several requests from one person, which the notices then fold
// together. Leaving out the name gives a request known by its address alone.
sync::KeepingRequest keeping_request_of(std::uint8_t id, std::uint8_t person, std::string email, bool agreed,
                                        std::optional<std::string> name = std::nullopt) {
    sync::KeepingRequest r;
    r.id = notice_id_bytes(id);
    r.from.id = notice_id_bytes(person);
    r.from.email = std::move(email);
    r.from.name = std::move(name);
    r.agreed = agreed;
    return r;
}

// Takes the item id from the key itself, because that id is what ties an invitation to a spare
// key. Passing nullopt as the name leaves person unset rather than set with an empty name, and the
// card tests expect that to read as an address without an account.
sync::CheckedInvitation spare_invitation(const sync::SpareKey& key, std::string email, bool agreed,
                                         std::optional<std::string> name = "Bia Lopes") {
    sync::CheckedInvitation inv;
    inv.item = key.item.bytes;
    inv.email = std::move(email);
    inv.agreed = agreed;
    if (name) {
        inv.person.emplace();
        inv.person->name = name;
    }
    return inv;
}

// The holder count includes the owner. The default of 1 therefore means nobody else keeps the key,
// and 2 or more means it is kept and needs no card.
sync::SpareKey own_spare_key(std::uint8_t kind, std::uint8_t id, std::uint32_t holders = 1) {
    sync::SpareKey k;
    k.item.bytes = notice_id_bytes(id);
    k.kind = kind;
    k.mine = true;
    k.access_count = holders;
    return k;
}

// Tests change state, backup and sources in place and then call the builders, which read them
// afresh each time. sources.backup points at the sibling member, so a change to backup shows
// without setting the pointer again.
class HomeNotices : public ::testing::Test {
  protected:
    HomeNotices() {
        // Both the flag and the emplaced value are set, so a test can fill the keeping list at
        // once and the card is not held back as not loaded yet.
        backup.backup_known = true;
        backup.backup.emplace();
        sources.backup = &backup;
    }
    // Rebuilds the rows on each call, so it reports the inputs as they are now, not as they were
    // when a test last stored its own rows.
    std::vector<std::uint8_t> kinds() {
        std::vector<std::uint8_t> out;
        for (const auto& r : build_home_notices(state, sources)) out.push_back(r.kind);
        return out;
    }
    CommandState state;
    backup::State backup;
    NoticeSources sources;
    // Expected texts in these tests are English unless a test names another locale, so the
    // language is pinned for the whole fixture and does not depend on the machine.
    LocaleGuard english{"en"};
};

// The sources are filled in a different order from the expected rows: the space invitation is set
// before the received items yet must come after them. The order therefore comes from the builder,
// not from who wrote first.
TEST_F(HomeNotices, EveryKindInItsOrder) {
    sources.device_revoked = true;
    sources.recovery_available_at = "2027-01-06T00:30:00Z";
    sources.space_invite = FirstSpaceInvite{"ana@example.com", "Family"};
    state.received_notices = {{"Bia", "Bank", vault::ItemId{notice_id_bytes(1)}, 1},
                              {"Caio", "Wi-Fi", vault::ItemId{notice_id_bytes(2)}, 0}};
    // The first request is unanswered with a name of two spaces, the second agreed with a real
    // name. They check both keeping kinds and both shapes of texts: the address alone, or the
    // address followed by the name.
    backup.backup->keeping = {keeping_request_of(1, 7, "olga@example.com", false, "  "),
                              keeping_request_of(2, 8, "rui@example.com", true, "Rui")};
    const auto rows = build_home_notices(state, sources);
    // This has to be an ASSERT, since the checks below index rows up to 6 and would read past the
    // end if a row were missing.
    ASSERT_EQ(kinds(),
              (std::vector<std::uint8_t>{kNoticeRevoked, kNoticeRecovery, kNoticeReceived, kNoticeReceived,
                                         kNoticeSpaceInvite, kNoticeKeepAsked, kNoticeKeepAgreed}));
    EXPECT_EQ(rows[1].texts, (std::vector<std::string>{"2027-01-06T00:30:00Z"}));
    EXPECT_EQ(rows[2].texts, (std::vector<std::string>{"Bia", "Bank"}));
    // The level is carried over from the last value of the received notice, which is 1 for Bia's
    // item.
    EXPECT_EQ(rows[2].level, 1);
    EXPECT_EQ(rows[4].texts, (std::vector<std::string>{"ana@example.com", "Family"}));
    EXPECT_EQ(rows[5].texts, (std::vector<std::string>{"olga@example.com"}));  // a blank name is none
    EXPECT_EQ(rows[5].person, notice_id_bytes(7));
    EXPECT_EQ(rows[6].texts, (std::vector<std::string>{"rui@example.com", "Rui"}));
}

// A computer the service signed out keeps what needs nobody (its bar, what it received) and offers
// nothing that would ask the service: no space invitation, no keeping answer, no spare-keys card.
TEST_F(HomeNotices, ASignedOutComputerOffersNothingThatAsksTheService) {
    sources.device_revoked = true;
    sources.space_invite = FirstSpaceInvite{"ana@example.com", "Family"};
    state.received_notices = {{"Bia", "Bank", vault::ItemId{notice_id_bytes(1)}, 1}};
    backup.backup->keeping = {keeping_request_of(1, 7, "olga@example.com", false, "Olga")};
    // Each key has only its owner as holder, so a card is due as long as service actions are
    // allowed. Its absence in the second case can then come only from service_actions.
    backup.spare_keys = {own_spare_key(sync::kRecoveryCodeKind, 1), own_spare_key(sync::kAccountKeyKind, 2)};
    struct Case {
        const char* name;
        bool service_actions;
        std::vector<std::uint8_t> kinds;
        bool card;
    };
    const Case cases[] = {
        {"still reaching the service",
         true,
         {kNoticeRevoked, kNoticeReceived, kNoticeSpaceInvite, kNoticeKeepAsked},
         true},
        {"signed out", false, {kNoticeRevoked, kNoticeReceived}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sources.service_actions = c.service_actions;
        EXPECT_EQ(kinds(), c.kinds);
        EXPECT_EQ(build_spare_keys_notice(state, sources).has_value(), c.card);
        // Buttons are expected while the service can still be reached, so only the signed-out case
        // goes on to check that no bar has an action.
        if (c.service_actions) continue;
        for (const auto& bar : home_notice_bars(build_home_notices(state, sources), false))
            EXPECT_TRUE(bar.actions.empty()) << bar.id;
    }
}

TEST_F(HomeNotices, AnyFilterOrTheLockScreenHidesEverything) {
    // The value is not a date. The row is built all the same, because the builder passes the text
    // on and leaves reading it to whoever writes the banner line.
    sources.recovery_available_at = "soon";
    // An empty key list still yields a card, as the check before the loop shows, so the card has
    // something to lose when a filter is set.
    backup.spare_keys = {};
    struct Case {
        const char* name;
        void (*change)(CommandState&);
    };
    const Case cases[] = {
        {"search text", [](CommandState& s) { s.search_text = "b"; }},
        {"category", [](CommandState& s) { s.category = kCategoryMine; }},
        {"tag filter", [](CommandState& s) { s.tag_filters = {"work"}; }},
        {"kind filter", [](CommandState& s) { s.kind_filter = 0; }},
        {"lock screen", [](CommandState& s) { s.lock_screen_shown = true; }},
    };
    // These two checks prove that both the rows and the card exist without a filter. Otherwise the
    // loop would pass even if the builders returned nothing at all.
    ASSERT_FALSE(kinds().empty());
    ASSERT_TRUE(build_spare_keys_notice(state, sources));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so filters do not pile up and each one is shown to be
        // enough by itself.
        CommandState hidden = state;
        c.change(hidden);
        EXPECT_TRUE(build_home_notices(hidden, sources).empty());
        EXPECT_FALSE(build_spare_keys_notice(hidden, sources));
    }
}

TEST_F(HomeNotices, OnePersonOneNoticeAgreedOnlyWhenAllAre) {
    // Person 7 has two requests, 1 agreed and 3 not, so their single notice still asks. Person 9
    // has one agreed request and gets the agreed notice. Request 3 also differs in address and
    // name, which shows which request supplies the texts.
    backup.backup->keeping = {keeping_request_of(1, 7, "olga@example.com", true, "Olga Dias"),
                              keeping_request_of(2, 9, "ana@example.com", true),
                              keeping_request_of(3, 7, "other@example.com", false, "Olga")};
    const auto rows = build_home_notices(state, sources);
    ASSERT_EQ(kinds(), (std::vector<std::uint8_t>{kNoticeKeepAsked, kNoticeKeepAgreed}));
    EXPECT_EQ(rows[0].texts,
              (std::vector<std::string>{"olga@example.com", "Olga Dias"}));  // the first request's
    // A null backup means no keeping rows, even though the list it pointed to still has three
    // requests. The builder must test the pointer before reading through it.
    sources.backup = nullptr;
    EXPECT_TRUE(kinds().empty());
}

// Kind 1 is the recovery code and 0 the account key. A key that nobody keeps and nobody was
// invited to takes priority: with the recovery code out on invitation and the account key
// untouched, the card names only the account key. Invitations appear on the card once no such key
// is left.
TEST_F(HomeNotices, SpareKeysCard) {
    const auto recovery = own_spare_key(sync::kRecoveryCodeKind, 1);
    const auto key = own_spare_key(sync::kAccountKeyKind, 2);
    struct Case {
        const char* name;
        std::vector<sync::SpareKey> keys;
        std::vector<sync::CheckedInvitation> invitations;
        std::optional<SpareKeySummary> card;
    };
    // Where both kinds are listed, the recovery code comes first whichever order the keys arrive
    // in. Two invitations share one plain card only if their addresses match after trimming and
    // ignoring case and their agreed marks are equal. If either differs, the card shows the
    // recovery code's invitation with a total of 2.
    const std::vector<Case> cases = {
        {"no recovery code", {key}, {}, SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {1}}},
        {"nobody keeps either",
         {key, recovery},
         {},
         SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {1, 0}}},
        {"both kept", {own_spare_key(0, 2, 2), own_spare_key(1, 1, 3)}, {}, std::nullopt},
        {"key kept, recovery nobody",
         {own_spare_key(0, 2, 2), recovery},
         {},
         SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {1}}},
        {"one invited, one nobody",
         {recovery, key},
         {spare_invitation(recovery, "bia@example.com", false)},
         SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {0}}},
        {"both to one address, same mark: plain",
         {recovery, key},
         {spare_invitation(key, " Bia@Example.com", true),
          spare_invitation(recovery, "bia@example.com", true)},
         SpareKeySummary{.variant = kSpareInvited,
                         .kinds = {1, 0},
                         .keeper = "bia@example.com",
                         .keeper_name = "Bia Lopes",
                         .accepted = true}},
        {"two addresses: counted, the recovery code",
         {recovery, key},
         {spare_invitation(key, "caio@example.com", false, std::nullopt),
          spare_invitation(recovery, "bia@example.com", false)},
         SpareKeySummary{.variant = kSpareInvitedCounted,
                         .kinds = {1},
                         .total = 2,
                         .keeper = "bia@example.com",
                         .keeper_name = "Bia Lopes"}},
        {"one address, different marks: counted",
         {recovery, key},
         {spare_invitation(recovery, "bia@example.com", true),
          spare_invitation(key, "bia@example.com", false)},
         SpareKeySummary{.variant = kSpareInvitedCounted,
                         .kinds = {1},
                         .total = 2,
                         .keeper = "bia@example.com",
                         .keeper_name = "Bia Lopes",
                         .accepted = true}},
        {"address without an account",
         {recovery, own_spare_key(0, 2, 2)},
         {spare_invitation(recovery, "new@example.com", false, std::nullopt)},
         SpareKeySummary{
             .variant = kSpareInvited, .kinds = {1}, .keeper = "new@example.com", .no_account = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keys and invitations are both replaced in every round, so an invitation from one case
        // cannot match a key of the next.
        backup.spare_keys = c.keys;
        backup.backup->invitations = c.invitations;
        EXPECT_EQ(build_spare_keys_notice(state, sources), c.card);
    }
    // The last case left inputs that do produce a card, so this empty result comes from the flag
    // alone.
    backup.backup_known = false;  // not loaded yet: no card, even though nobody keeps a key
    EXPECT_FALSE(build_spare_keys_notice(state, sources));
    sources.backup = nullptr;
    EXPECT_FALSE(build_spare_keys_notice(state, sources));
}

// The first word skips leading spaces and falls back to the address when the name is missing or
// blank. shown_name only decides whether a name counts as one: a name that is not blank comes back
// with its outer spaces untouched.
TEST(NoticeNames, FirstWordAndBlankNames) {
    EXPECT_EQ(first_word_or("  Ana Maria  Souza ", "a@x.com"), "Ana");
    // The gap here is a no-break space, which takes two bytes in UTF-8. A split on ASCII spaces
    // alone would return the whole name.
    EXPECT_EQ(first_word_or("José\u00a0Silva", "a@x.com"), "José");
    EXPECT_EQ(first_word_or(" \t", "a@x.com"), "a@x.com");
    EXPECT_EQ(first_word_or(std::nullopt, "a@x.com"), "a@x.com");
    EXPECT_EQ(shown_name(" Ana "), std::optional<std::string>(" Ana "));
}

// What sync keeps holding back shows right after a removed computer, one bar for changes not
// sent and one for items not received, each in both languages, without a button.
TEST_F(HomeNotices, ChangesAndItemsSyncHoldsBackFollowTheRemovedComputer) {
    struct Case {
        const char* name;
        std::uint32_t unsent, untaken;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"nothing held back", 0, 0, {"home-notice-revoked"}},
        {"changes", 2, 0, {"home-notice-revoked", "home-notice-unsent"}},
        {"items", 0, 1, {"home-notice-revoked", "home-notice-untaken"}},
        {"both", 1, 3, {"home-notice-revoked", "home-notice-unsent", "home-notice-untaken"}},
    };
    sources.device_revoked = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts only decide whether a bar appears: 2 unsent changes still give one bar, and 0
        // gives none.
        sources.unsent = c.unsent;
        sources.untaken = c.untaken;
        std::vector<std::string> ids;
        for (const auto& bar : home_notice_bars(build_home_notices(state, sources), false)) {
            ids.push_back(bar.id);
            EXPECT_TRUE(bar.actions.empty());
        }
        EXPECT_EQ(ids, c.ids);
    }
    // This part relies on the last case above, which left 1 unsent and 3 untaken. With the removed
    // computer at index 0 that makes three bars, so a case added after "both" must keep both
    // counts above zero.
    struct Texts {
        const char* locale;
        const char* unsent_title;
        const char* untaken_title;
    };
    for (const auto& t : {Texts{"en", "Some changes couldn't be sent", "Some items couldn't be received"},
                          Texts{"pt-BR", "Algumas alterações não puderam ser enviadas",
                                "Alguns itens não puderam ser recebidos"}}) {
        SCOPED_TRACE(t.locale);
        // Bars hold finished text, so the locale is set before they are built, and they are built
        // again for each language.
        LocaleGuard in{t.locale};
        const auto bars = home_notice_bars(build_home_notices(state, sources), false);
        ASSERT_EQ(bars.size(), 3u);
        EXPECT_EQ(bars[1].title, t.unsent_title);
        EXPECT_EQ(bars[2].title, t.untaken_title);
        EXPECT_FALSE(bars[1].text.empty());
        EXPECT_FALSE(bars[2].text.empty());
    }
}

// A change that waits on a question of trust names its item by the title the list shows, with
// why in words that say what to do: waiting for the computer that removed someone's access, or
// naming the people the account removed whom the server still lists. A wait whose item the list
// lacks is left for the next one, and the others are counted.
TEST_F(HomeNotices, AChangeWaitingOnTrustNamesItsItemAndWhy) {
    VaultEntry bank;
    bank.item_id.bytes = notice_id_bytes(0x51);
    bank.title = "Bank of Lisbon";
    state.entries.push_back(bank);
    // The state has one entry, with id 0x51. This wait points at 0x52, so no title can be found
    // for it.
    const sync::TrustWait unlisted{notice_id_bytes(0x52), sync::TrustWait::Why::AccessRemovedElsewhere, {}};
    const sync::TrustWait elsewhere{bank.item_id.bytes,
                                    sync::TrustWait::Why::AccessRemovedElsewhere,
                                    {{notice_id_bytes(7), "cy@example.com"}}};
    const sync::TrustWait listed{bank.item_id.bytes,
                                 sync::TrustWait::Why::RemovedStillListed,
                                 {{notice_id_bytes(7), "cy@example.com"}, {notice_id_bytes(8), ""}}};
    struct Case {
        const char* name;
        const char* locale;
        std::vector<sync::TrustWait> waits;
        std::vector<std::string> ids;
        std::string title, text;
    };
    // In the case with two waits, the unlisted one comes first but cannot be named, so the bar
    // takes the second and counts the rest: 2 waits less the one named gives "besides this one:
    // 1". If no wait can be named, there is no bar at all, not even a count.
    const Case cases[] = {
        {"none", "en", {}, {}, "", ""},
        {"only an item the list lacks", "en", {unlisted}, {}, "", ""},
        {"removed elsewhere",
         "en",
         {elsewhere},
         {"home-notice-waiting-on-trust"},
         "Your change to “Bank of Lisbon” is waiting",
         "Someone's access to it was removed on another computer. The change is sent once that computer has "
         "synced, so that the person removed never gets it."},
        {"still listed, after one the list lacks",
         "en",
         {unlisted, listed},
         {"home-notice-waiting-on-trust"},
         "Your change to “Bank of Lisbon” is waiting",
         "You removed cy@example.com, but the server still lists them, so nothing new goes out for this "
         "item. "
         "Remove them from its sharing again; the change is sent once the server lets them go. Items waiting "
         "besides this one: 1."},
        {"still listed, in Portuguese",
         "pt-BR",
         {listed},
         {"home-notice-waiting-on-trust"},
         "Sua alteração em “Bank of Lisbon” está aguardando",
         "Você removeu cy@example.com, mas o servidor ainda mantém esse acesso, então nada novo sai para "
         "este "
         "item. Remova o acesso de novo no compartilhamento; a alteração é enviada quando o servidor o "
         "retirar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocaleGuard in{c.locale};
        sources.waiting_on_trust = c.waits;
        std::vector<std::string> ids;
        const auto bars = home_notice_bars(build_home_notices(state, sources), false);
        for (const auto& bar : bars) {
            ids.push_back(bar.id);
            EXPECT_TRUE(bar.actions.empty());
        }
        EXPECT_EQ(ids, c.ids);
        // Cases without a bar are already settled by the id comparison, and reading bars[0] would
        // be out of range. Index 0 is the trust bar here because this test does not set
        // device_revoked.
        if (bars.empty()) continue;
        EXPECT_EQ(bars[0].title, c.title);
        EXPECT_EQ(bars[0].text, c.text);
    }
}

// A device file that does not open and settings read back at their defaults each get one bar
// without a button, right after a removed computer, in both languages.
TEST_F(HomeNotices, DeviceFileAndSettingsResetFollowTheRemovedComputer) {
    struct Case {
        const char* name;
        bool device_file, reset;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"neither", false, false, {"home-notice-revoked", "home-notice-unsent"}},
        {"device file",
         true,
         false,
         {"home-notice-revoked", "home-notice-device-file", "home-notice-unsent"}},
        {"settings reset",
         false,
         true,
         {"home-notice-revoked", "home-notice-settings-reset", "home-notice-unsent"}},
        {"both",
         true,
         true,
         {"home-notice-revoked", "home-notice-device-file", "home-notice-settings-reset",
          "home-notice-unsent"}},
    };
    sources.device_revoked = true;
    // One unsent change puts a bar after the two under test, so the id lists pin their place on
    // both sides: after the removed computer and before the unsent changes.
    sources.unsent = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sources.device_file_unreadable = c.device_file;
        sources.settings_reset = c.reset;
        std::vector<std::string> ids;
        for (const auto& bar : home_notice_bars(build_home_notices(state, sources), false)) {
            ids.push_back(bar.id);
            EXPECT_TRUE(bar.actions.empty());
        }
        EXPECT_EQ(ids, c.ids);
    }
    // Both flags are still true from the last case above, which gives four bars: removed computer,
    // device file, settings reset, unsent. The indexes 1 and 2 below depend on that.
    struct Texts {
        const char* locale;
        const char* device_title;
        const char* device_text;
        const char* reset_title;
    };
    for (const auto& t : {Texts{"en", "This computer's device file can't be opened",
                                "Changes stay on this computer and nothing syncs. Sign out here, then sign "
                                "in again to keep using it.",
                                "Your settings were reset"},
                          Texts{"pt-BR", "O arquivo de dispositivo deste computador não pode ser aberto",
                                "As alterações ficam neste computador e nada é sincronizado. Saia da conta "
                                "aqui e entre de novo "
                                "para continuar usando.",
                                "Suas configurações foram redefinidas"}}) {
        SCOPED_TRACE(t.locale);
        LocaleGuard in{t.locale};
        const auto bars = home_notice_bars(build_home_notices(state, sources), false);
        ASSERT_EQ(bars.size(), 4u);
        EXPECT_EQ(bars[1].title, t.device_title);
        EXPECT_EQ(bars[1].text, t.device_text);
        EXPECT_EQ(bars[2].title, t.reset_title);
        EXPECT_FALSE(bars[2].text.empty());
    }
    sources.device_file_unreadable = true;
    sources.settings_reset = true;
    // The bars for a broken device file and for reset settings come from the computer itself, yet
    // they are hidden behind the lock screen like the others.
    state.lock_screen_shown = true;
    EXPECT_TRUE(build_home_notices(state, sources).empty()) << "nothing shows on the lock screen";
}

TEST_F(HomeNotices, BarsTextsIdsAndBusy) {
    sources.device_revoked = true;
    sources.recovery_available_at = "soon";
    sources.space_invite = FirstSpaceInvite{"ana@example.com", "Family"};
    // One name has stray spaces and the other is empty. The first must be shown as stored and the
    // second must fall back to the address.
    backup.backup->keeping = {keeping_request_of(1, 7, "olga@example.com", false, " Olga  Dias "),
                              keeping_request_of(2, 8, "rui@example.com", true, "")};
    const auto rows = build_home_notices(state, sources);
    const auto bars = home_notice_bars(rows, true);
    // Five rows give four bars, because the recovery row is shown as a card and not as a bar.
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].id, "home-notice-revoked");
    EXPECT_EQ(bars[0].title, "This computer was signed out of the account");
    EXPECT_TRUE(bars[0].actions.empty());
    EXPECT_FALSE(bars[0].busy);
    // The number in the id is neither the row nor the bar index. The invitation is row 2 and bar 1
    // but gets 0, and the first keeping request is row 3 and bar 2 but gets 1.
    EXPECT_EQ(bars[1].id, "home-notice-0");
    EXPECT_EQ(bars[1].text, "ana@example.com invited you to Family.");
    EXPECT_EQ(bars[1].actions[0].id, "home-notice-link-0");
    // The busy flag was passed as true, yet it reaches the keeping request's bar and not the
    // invitation's, since it stands for a keeping answer under way.
    EXPECT_FALSE(bars[1].busy);
    EXPECT_EQ(bars[2].text, " Olga  Dias  asked you to keep a spare key.");
    ASSERT_EQ(bars[2].actions.size(), 2u);
    EXPECT_EQ(bars[2].actions[0].id, "home-notice-agree-1");
    EXPECT_EQ(bars[2].actions[1].id, "home-notice-decline-1");
    EXPECT_TRUE(bars[2].busy);
    EXPECT_EQ(
        bars[3].text,
        "You agreed to keep rui@example.com's spare key. It arrives when rui@example.com unlocks Kestrava.");
    ASSERT_EQ(bars[3].actions.size(), 1u);
    EXPECT_EQ(bars[3].actions[0].kind, NoticeActionKind::Decline);
    // The bar carries its row index because the two lists drift apart: this is bar 3 but row 4. A
    // click must go through this field to find the right person.
    EXPECT_EQ(bars[3].row, rows.size() - 1);
    EXPECT_EQ(first_card_notice(rows), 1u);
    // Skipping two rows drops the removed computer and the recovery card, leaving only rows that
    // become bars, so there is no first card to find.
    const std::vector<HomeNoticeRow> only_bars(rows.begin() + 2, rows.end());
    EXPECT_FALSE(first_card_notice(only_bars));
    // With a name, one sentence uses two forms of it: the full name for whose key it is, and the
    // first word for who has to unlock.
    backup.backup->keeping = {keeping_request_of(1, 7, "olga@example.com", true, "Olga Dias")};
    EXPECT_EQ(home_notice_bars(build_home_notices(state, sources), false).back().text,
              "You agreed to keep Olga Dias's spare key. It arrives when Olga unlocks Kestrava.");
}

// The number of kinds picks the heading and the picture, while the invitation picks the line and
// the button. The "1 of 2" mark appears only for the counted variant.
TEST(SpareKeysCardTexts, ByKindsAndInvitation) {
    LocaleGuard english{"en"};
    struct Case {
        const char* name;
        SpareKeySummary summary;
        bool busy;
        SpareKeysCard card;
    };
    const Case cases[] = {
        {"account key alone",
         {.variant = kSpareNobodyKeeps, .kinds = {0}},
         false,
         {"illustrations/spare-key.svg", "Account key", std::nullopt,
          "Nobody keeps it. Without it, signing in on another device takes 24 hours.", SpareKeysButton::Leave,
          "Leave with someone", true}},
        {"both keys",
         {.variant = kSpareNobodyKeeps, .kinds = {1, 0}},
         false,
         {"illustrations/spare-keys.svg", "Your spare keys", std::nullopt,
          "Nobody keeps your recovery code or your account key.", SpareKeysButton::Leave,
          "Leave with someone", true}},
        {"accepted: first word, no button",
         {.variant = kSpareInvited,
          .kinds = {1},
          .keeper = "bia@x.com",
          .keeper_name = "  Bia  Lopes ",
          .accepted = true},
         false,
         {"illustrations/spare-key.svg", "Recovery code", std::nullopt, "Bia accepted. Sending…",
          SpareKeysButton::None, "", true}},
        {"not accepted: the name as stored, resend inactive while busy",
         {.variant = kSpareInvitedCounted,
          .kinds = {1},
          .total = 2,
          .keeper = "bia@x.com",
          .keeper_name = "  Bia  Lopes "},
         true,
         {"illustrations/spare-key.svg", "Recovery code", "1 of 2",
          "  Bia  Lopes  hasn't accepted the invitation yet.", SpareKeysButton::Resend, "Resend invitation",
          false}},
        {"no name: the address",
         {.variant = kSpareInvited, .kinds = {1, 0}, .keeper = "bia@x.com", .accepted = true},
         false,
         {"illustrations/spare-keys.svg", "Your spare keys", std::nullopt, "bia@x.com accepted. Sending…",
          SpareKeysButton::None, "", true}},
        {"no account yet",
         {.variant = kSpareInvited, .kinds = {1}, .keeper = "new@x.com", .no_account = true},
         false,
         {"illustrations/spare-key.svg", "Recovery code", std::nullopt,
          "new@x.com hasn't created an account yet.", SpareKeysButton::Resend, "Resend invitation", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = describe_spare_keys_card(c.summary, c.busy);
        // Fields are compared one by one so that a failure names the field that differs.
        EXPECT_EQ(card.illustration, c.card.illustration);
        EXPECT_EQ(card.heading, c.card.heading);
        EXPECT_EQ(card.of_total, c.card.of_total);
        EXPECT_EQ(card.line, c.card.line);
        EXPECT_EQ(card.button, c.card.button);
        EXPECT_EQ(card.button_label, c.card.button_label);
        EXPECT_EQ(card.button_enabled, c.card.button_enabled);
    }
}

// Stands in for the sending step only. It must set spare_keys_sending, because that flag is what
// makes a second press do nothing, and it leaves the flag set so the send never finishes here.
// notice_action is the base's own.
struct CountingOperations : SpareKeyOperations {
    int submits = 0;
    void submit_invite(CommandState& s) override {
        ++submits;
        s.spare_keys_sending = true;
    }
};

TEST(SpareKeysMenu, OpensEmptyClosesFromItsLayerAndSendsOnce) {
    CommandState s;
    CountingOperations ops;
    // Two kinds are needed for the card's button to open the menu. With one kind there is nothing
    // to choose.
    s.spare_key_summary = SpareKeySummary{.variant = kSpareNobodyKeeps, .kinds = {1, 0}};
    EXPECT_FALSE(choose_spare_key(s, 1));  // closed: nothing changes
    EXPECT_TRUE(s.recovery_chosen);
    ops.notice_action(s);
    ASSERT_TRUE(s.spare_keys_input_open);
    s.spare_keys_email = "bia@example.com";
    s.spare_keys_error = "Choose at least one key";
    // Kind 0 starts out chosen, so choosing it again turns it off. Any change of choice also
    // clears the old error, which no longer fits what is selected.
    EXPECT_TRUE(choose_spare_key(s, 0));
    EXPECT_FALSE(s.key_chosen);
    EXPECT_FALSE(s.spare_keys_error);
    spare_keys_away_pressed(s);
    EXPECT_FALSE(s.spare_keys_input_open);
    ops.notice_action(s);
    // Reopening starts over: the address typed before is gone and the account key that was turned
    // off is chosen again.
    EXPECT_EQ(s.spare_keys_email, "");
    EXPECT_TRUE(s.key_chosen);
    // The address is empty at this point and the press still reaches submit_invite, so the press
    // itself does not check the address.
    EXPECT_TRUE(spare_keys_invite_pressed(s, ops));
    EXPECT_FALSE(spare_keys_invite_pressed(s, ops));  // sending: the second press does nothing
    EXPECT_EQ(ops.submits, 1);
    ops.notice_action(s);  // the card's button again closes it
    EXPECT_FALSE(s.spare_keys_input_open);
    s.spare_key_summary->kinds = {0};
    ops.notice_action(s);  // one kind: not the menu
    EXPECT_FALSE(s.spare_keys_input_open);
}

TEST(KeepingAnswers, RecordedAndLaidOverTheList) {
    backup::State state;
    const std::vector<sync::IdBytes> first{notice_id_bytes(1)};
    // The last argument is true for a decline and false for an agreement, and the map stores it in
    // that sense.
    backup::record_keeping_answers(state, first, false);  // no list yet: only the map
    EXPECT_EQ(state.keeping_answers.at(notice_id_bytes(1)), false);
    EXPECT_FALSE(state.backup);
    state.backup.emplace();
    state.backup->keeping = {keeping_request_of(1, 7, "o@x.com", false),
                             keeping_request_of(2, 7, "o@x.com", true),
                             keeping_request_of(3, 8, "p@x.com", false)};
    // With true, only requests not yet agreed are returned, and with false all from that person.
    // Request 1 still counts as open although an agreement was recorded above, because the list
    // was filled afterwards and the lookup goes by the list's own mark.
    EXPECT_EQ(backup::keeping_ids_of(state, notice_id_bytes(7), true),
              (std::vector<sync::IdBytes>{notice_id_bytes(1)}));
    EXPECT_EQ(backup::keeping_ids_of(state, notice_id_bytes(7), false),
              (std::vector<sync::IdBytes>{notice_id_bytes(1), notice_id_bytes(2)}));
    const std::vector<sync::IdBytes> seven{notice_id_bytes(1), notice_id_bytes(2)};
    backup::record_keeping_answers(state, seven, true);  // overwrites the earlier agree
    // Declined requests leave the list as well as being recorded, so only person 8's request
    // remains.
    ASSERT_EQ(state.backup->keeping.size(), 1u);
    EXPECT_EQ(state.backup->keeping[0].id, notice_id_bytes(3));
    EXPECT_EQ(state.keeping_answers.at(notice_id_bytes(1)), true);
}

TEST(KeepingNotice, OneAnswerAtATimeAndItsToast) {
    LocaleGuard english{"en"};
    CommandState s;
    std::vector<std::pair<bool, vault::IdBytes>> started;
    std::function<void(KeepingOutcome)> finish;
    std::vector<std::string> toasts;
    int redraws = 0;
    auto view = std::make_shared<KeepingNoticeView>();
    view->state = &s;
    // The fake keeps the callback instead of calling it, so the test decides when an answer
    // arrives and can click while one is still running. Each new start replaces the stored
    // callback.
    view->start = [&](bool agree, const vault::IdBytes& person, std::function<void(KeepingOutcome)> done) {
        started.emplace_back(agree, person);
        finish = std::move(done);
    };
    view->notify = [&] { ++redraws; };
    view->show_toast = [&](const std::string& t) { toasts.push_back(t); };
    // The name is a single space, which counts as none, so the toast for a decline must use the
    // address.
    HomeNoticeRow row{.kind = kNoticeKeepAsked, .texts = {"olga@example.com", " "}};
    row.person = notice_id_bytes(7);

    keeping_notice_clicked(view, true, row);
    keeping_notice_clicked(view, false, row);  // Decline while Accept runs: nothing
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].first);
    EXPECT_TRUE(s.spare_key_busy);
    finish(KeepingOutcome{});
    EXPECT_FALSE(s.spare_key_busy);
    EXPECT_TRUE(toasts.empty());  // an accept shows nothing
    // One redraw comes when the answer starts and one when it ends. The ignored Decline adds none.
    EXPECT_EQ(redraws, 2);

    keeping_notice_clicked(view, false, row);
    finish(KeepingOutcome{});
    EXPECT_EQ(toasts.back(), "You declined to keep olga@example.com's spare key");
    keeping_notice_clicked(view, false, row);
    finish(std::unexpected(account::CallError::internal()));
    EXPECT_EQ(toasts.back(), "Something went wrong. Try again.");

    keeping_notice_clicked(view, true, row);
    view.reset();  // the window went before the outcome: nothing shown
    finish(KeepingOutcome{});
    // The two toasts are the earlier decline and the failure. Calling back after the view is gone
    // must neither add one nor touch the freed view.
    EXPECT_EQ(toasts.size(), 2u);
}

}  // namespace
}  // namespace kestrava::command

namespace kestrava::command {
namespace {

using testing_support::LocaleGuard;

// The day word follows the calendar and not the hours left. From 9:00 on January 5, half past
// midnight on the 6th is under 16 hours away and still "tomorrow". A string that is not a valid
// time, such as month 13, is printed as it came.
TEST(RecoveryBannerLine, DatesTodayTomorrowAndVerbatim) {
    LocaleGuard english{"en"};
    using namespace std::chrono;
    struct Case {
        const char* name;
        sys_days today;
        std::string available_at;
        std::string date;
    };
    const Case cases[] = {
        {"tomorrow after midnight", sys_days{2027y / January / 5}, "2027-01-06T00:30:00Z",
         "tomorrow, Jan 6, 12:30 AM"},
        {"the year's last day", sys_days{2026y / December / 31}, "2027-01-01T12:05:00Z",
         "tomorrow, Jan 1, 12:05 PM"},
        {"today", sys_days{2027y / January / 5}, "2027-01-05T15:07:00Z", "today, Jan 5, 3:07 PM"},
        {"no valid time", sys_days{2027y / January / 5}, "2027-13-01T00:00:00Z", "2027-13-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The clock is fixed at 9:00 on the case's day with an offset of zero, so local time
        // equals UTC. The hours in the expected text then follow straight from the string: 00:30
        // becomes 12:30 AM and 15:07 becomes 3:07 PM.
        const signin::WallClock clock{[&] { return join::Instant{c.today + 9h}; },
                                      [](join::Instant) { return 0s; }};
        EXPECT_EQ(recovery_banner_line(c.available_at, clock, true),
                  "If it wasn't you, cancel it now. Otherwise it can be finished from " + c.date + ".");
    }
}

}  // namespace
}  // namespace kestrava::command
