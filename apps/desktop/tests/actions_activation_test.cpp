// Choosing an entry: the plan for each situation, then carrying it out against doubles of the
// browser bridge, the opener and the code-link queue, and against a real vault.sqlite.
#include <gtest/gtest.h>

#include "actions_test_doubles.hpp"
#include "command/actions/item_operations.hpp"
#include "command/actions/main_field_copy.hpp"
#include "command_test_support.hpp"
#include "history_vault_fixture.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "temp_folder.hpp"

namespace kestrava::command::actions {
namespace {

using testing_support::test_id;

// Parsing comes before the move because the text is gone afterwards. A text that does not parse
// fails the test but does not stop it, so an empty Url takes its place.
PageAddress page(std::string text) {
    auto url = vault::parse_url(text);
    EXPECT_TRUE(url) << text;
    return PageAddress{std::move(text), url.value_or(vault::Url{})};
}

// Each entry built here has the same id, test_id(0x30). That is why the table below can expect
// login.item_id even for rows that use another login.
VaultEntry entry(std::uint8_t kind, std::vector<std::string> websites = {}, bool has_totp = false,
                 std::optional<std::string> provider = std::nullopt) {
    VaultEntry e;
    e.item_id = test_id(0x30);
    e.kind = kind;
    e.websites = std::move(websites);
    e.has_totp = has_totp;
    e.provider_name = std::move(provider);
    e.can_edit = true;
    return e;
}

TEST(PlanEntryActivation, OneCasePerSituation) {
    using K = ActivationKind;
    const auto login = entry(kKindLogin, {"https://a.example/login"});
    const auto login_bare = entry(kKindLogin, {"  ", "a.example"});
    const auto login_blank = entry(kKindLogin, {"   "});
    const auto login_otp = entry(kKindLogin, {}, true);
    const auto login_provider = entry(kKindLogin, {"a.example"}, false, "Google");
    const auto other_site = entry(kKindLogin, {"b.example"});
    const auto card = entry(kKindCreditCard);
    const auto note = entry(kKindSecureNote);
    struct Case {
        const char* name;
        VaultEntry e;
        // The values are, in order: the autofill kind that waits, whether a code link waits, the
        // page the user is on, and whether the extension waits for a fill.
        WaitingForUser waiting;
        // The values are, in order: the kind of action, the page's text, the site to open, the
        // provider, the autofill kind and the item id. Parts an action does not use stay empty,
        // and the whole value is compared, so a stray one fails the row.
        EntryActivation want;
    };
    const PageAddress a_page = page("https://www.a.example/signin?x=1");
    // Both this page and the next use plain http. A card may fill the form on localhost, but on
    // shop.example the plan falls back to the default.
    const PageAddress local = page("http://localhost:8080/pay");
    const PageAddress plain = page("http://shop.example/pay");
    const Case cases[] = {
        {"autofill answers for a login even with a page",
         login,
         {AutofillKind::Passkey, false, a_page, false},
         {K::AnswerAutofill, "", "", "", AutofillKind::Passkey, login.item_id}},
        {"autofill and a note: default",
         note,
         {AutofillKind::Password, false, std::nullopt, false},
         {K::Default, "", "", "", {}, note.item_id}},
        {"code link, login without code",
         login,
         {std::nullopt, true, a_page, false},
         {K::SaveCodeToItem, "", "", "", {}, login.item_id}},
        {"code link, login with a code",
         login_otp,
         {std::nullopt, true, std::nullopt, false},
         {K::SaveCodeReplacing, "", "", "", {}, login.item_id}},
        {"matching page",
         login,
         {std::nullopt, false, a_page, false},
         {K::FillPage, a_page.text, "", "", {}, login.item_id}},
        {"matching page with a provider",
         login_provider,
         {std::nullopt, false, a_page, true},
         {K::FillPageWithProvider, a_page.text, "", "Google", {}, login.item_id}},
        {"no match: open the site for the page",
         other_site,
         {std::nullopt, false, a_page, false},
         {K::OpenSiteForPage, a_page.text, "https://b.example", "", {}, login.item_id}},
        {"no match with provider, extension waits",
         entry(kKindLogin, {"b.example"}, false, "Apple"),
         {std::nullopt, false, a_page, true},
         {K::OpenSiteWithProvider, "", "https://b.example", "Apple", {}, login.item_id}},
        {"no match with provider, none waits",
         entry(kKindLogin, {"b.example"}, false, "Apple"),
         {std::nullopt, false, a_page, false},
         {K::OpenSite, "", "https://b.example", "", {}, login.item_id}},
        {"blank websites with a page",
         login_blank,
         {std::nullopt, false, a_page, false},
         {K::Default, "", "", "", {}, login.item_id}},
        {"no page, extension waits",
         login_bare,
         {std::nullopt, false, std::nullopt, true},
         {K::OpenSiteAndFill, "", "https://a.example", "", {}, login.item_id}},
        {"no page, nothing waits",
         login_bare,
         {std::nullopt, false, std::nullopt, false},
         {K::OpenSite, "", "https://a.example", "", {}, login.item_id}},
        {"no page, provider and extension",
         login_provider,
         {std::nullopt, false, std::nullopt, true},
         {K::OpenSiteWithProvider, "", "https://a.example", "Google", {}, login.item_id}},
        {"no page, blank websites", login_blank, {}, {K::Default, "", "", "", {}, login.item_id}},
        {"card on localhost over http",
         card,
         {std::nullopt, false, local, false},
         {K::FillForm, local.text, "", "", {}, card.item_id}},
        {"card on a public http page",
         card,
         {std::nullopt, false, plain, false},
         {K::Default, "", "", "", {}, card.item_id}},
        {"a page that is not the web is ignored",
         login_bare,
         {std::nullopt, false, page("ftp://a.example/"), false},
         {K::OpenSite, "", "https://a.example", "", {}, login.item_id}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VaultEntry entries[] = {c.e};
        EXPECT_EQ(plan_entry_activation(entries, 0, c.waiting), c.want);
        // The list has one entry, so index 1 is just past its end and must give no plan at all,
        // not a default one.
        EXPECT_FALSE(plan_entry_activation(entries, 1, c.waiting));
    }
}

TEST(SiteOpenUrl, BareHostsGetHttps) {
    EXPECT_EQ(site_open_url(" a.example "), "https://a.example");
    EXPECT_EQ(site_open_url("http://a.example/x"), "http://a.example/x");
    EXPECT_FALSE(site_open_url("   "));
    EXPECT_EQ(site_open_url("a b.example"), std::nullopt);
    // The empty site and the one with a space inside cannot be opened and are skipped, so the
    // third is the first usable one.
    const std::string sites[] = {"", "a b", "c.example"};
    EXPECT_EQ(first_openable_site(sites), "https://c.example");
}

// ---- Carrying the plan out ----

struct FakeBridge final : BrowserBridge {
    std::vector<BridgeConnectionInfo> live;
    // Answers are matched to connections by index, separately from `live`. An index past the end
    // counts as a refusal, so leaving this empty makes the bridge refuse everything.
    std::vector<bool> accepts;
    std::vector<std::pair<std::size_t, std::string>> sent;
    bool waiting = false;
    std::vector<BridgeConnectionInfo> connections() const override { return live; }
    bool send(std::size_t index, std::string_view message) override {
        // The message is recorded before the answer is worked out, so `sent` also holds messages
        // that were refused.
        sent.emplace_back(index, std::string(message));
        return index < accepts.size() && accepts[index];
    }
    bool fill_waiting() const override { return waiting; }
};

struct FakeOpener final : UrlOpener {
    std::vector<std::string> opened;
    bool open_url(std::string_view url) override {
        opened.emplace_back(url);
        // Opening always succeeds here, so the tests in this group never take the path of a failed
        // opener.
        return true;
    }
};

CodeLink code_link(std::string issuer) {
    CodeLink link;
    // The secret is the same for each link and only the issuer differs. A test can therefore
    // compare a saved secret with that of any link, and tell by the issuer which link was used.
    link.totp.secret = vault::SecretBytes{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    link.issuer = vault::SecretString(issuer);
    link.account_name = "ana@a.example";
    return link;
}

// Every service records what it was asked in `events`.
struct Services {
    FakeBridge bridge;
    FakeOpener opener;
    testing_support::FakeCodeLinks links;
    std::vector<std::string> events;
    std::optional<bool> autofill_answers;
    ItemServices s;

    // The callbacks hold `this`, and `s` points at the members beside it, so a Services must stay
    // where it was built and must not be copied or moved.
    explicit Services(vault::db::SharedVault* vault = nullptr, bool with_bridge = true) {
        s.vault = vault;
        s.bridge = with_bridge ? &bridge : nullptr;
        s.opener = &opener;
        s.code_links = &links;
        s.answer_autofill = [this](const vault::ItemId&) {
            events.push_back("answer");
            // The request is recorded whatever the answer is, and leaving autofill_answers unset
            // means no.
            return autofill_answers.value_or(false);
        };
        s.mark_used = [this](const vault::ItemId&) { events.push_back("used"); };
        s.copy_main_field = [this](const vault::ItemId&) { events.push_back("copy"); };
        s.end_visit = [this] { events.push_back("hide"); };
        s.notify_vault_changed = [this] { events.push_back("changed"); };
        s.request_sync = [this] { events.push_back("sync"); };
        s.reload_vault = [this] { events.push_back("reload"); };
        s.show_toast = [this](std::string t) { events.push_back("toast " + t); };
        s.open_form_with_code = [this](vault::Item, vault::SecretString uri) {
            events.push_back("form " + std::string(uri.view()));
        };
        // The clock is fixed so that tests can compare a saved item's updated time exactly.
        s.now = [] { return std::int64_t{1'800'000'000'000}; };
    }
};

using Events = std::vector<std::string>;

// This is the text form of test_id(0x30), the id entry() gives: sixteen bytes counting up from 30
// to 3f.
const char* kItemText = "30313233-3435-3637-3839-3a3b3c3d3e3f";

TEST(ActivateEntry, FillsThePageOrFallsBackToACopy) {
    const VaultEntry entries[] = {entry(kKindLogin, {"a.example"})};
    const WaitingForUser on_page{std::nullopt, false, page("https://a.example/in"), false};
    {
        SCOPED_TRACE("one of two connections takes the fill");
        Services s;
        s.bridge.live = {{}, {}};
        // The first connection refuses and the second accepts. One acceptance is enough for the
        // entry to count as used and for the window to hide.
        s.bridge.accepts = {false, true};
        activate_entry(entries, 0, on_page, s.s);
        ASSERT_EQ(s.bridge.sent.size(), 2u);
        EXPECT_EQ(s.bridge.sent[0].second, std::string("{\"type\":\"fill_page\",\"item\":\"") + kItemText +
                                               "\",\"url\":\"https://a.example/in\",\"open\":null,"
                                               "\"submit\":true,\"new_tab\":false}");
        EXPECT_EQ(s.events, (Events{"used", "hide"}));
    }
    {
        SCOPED_TRACE("no connection takes it");
        Services s;
        // With `accepts` left empty the only connection refuses. The field is then copied instead,
        // and this path itself records neither a use nor a hide.
        s.bridge.live = {{}};
        activate_entry(entries, 0, on_page, s.s);
        EXPECT_EQ(s.events, (Events{"copy"}));
    }
    {
        SCOPED_TRACE("no bridge");
        Services s(nullptr, false);
        activate_entry(entries, 0, on_page, s.s);
        EXPECT_EQ(s.events, (Events{"copy"}));
    }
    {
        SCOPED_TRACE("a page the login does not match opens its site");
        const VaultEntry other[] = {entry(kKindLogin, {"b.example/x"})};
        Services s;
        s.bridge.live = {{}};
        s.bridge.accepts = {true};
        activate_entry(other, 0, on_page, s.s);
        ASSERT_EQ(s.bridge.sent.size(), 1u);
        EXPECT_NE(s.bridge.sent[0].second.find(
                      "\"url\":\"https://a.example/in\",\"open\":\"https://b.example/x\",\"submit\":false"),
                  std::string::npos)
            << s.bridge.sent[0].second;
    }
    {
        SCOPED_TRACE("a card fills the form without submitting");
        const VaultEntry card[] = {entry(kKindCreditCard)};
        Services s;
        s.bridge.live = {{}};
        s.bridge.accepts = {true};
        activate_entry(card, 0, on_page, s.s);
        ASSERT_EQ(s.bridge.sent.size(), 1u);
        EXPECT_NE(s.bridge.sent[0].second.find("\"open\":null,\"submit\":false,\"new_tab\":false"),
                  std::string::npos);
    }
}

TEST(ActivateEntry, NewTabGoesToTheMostRecentlyActivePairing) {
    const VaultEntry entries[] = {entry(kKindLogin, {"a.example"})};
    Services s;
    s.bridge.waiting = true;
    // The connection with 900 has no pairing and is passed over despite the highest number.
    // Between pair-old {100, 5} and pair-new {100, 7} the first numbers tie, so the second decides
    // for pair-new. The message then goes to both its connections, index 2 and index 4, although
    // index 4 has only {10, 0}.
    s.bridge.live = {
        {"pair-old", {100, 5}}, {std::nullopt, {900, 0}},  // not ready for events
        {"pair-new", {100, 7}}, {"pair-old", {50, 0}},
        {"pair-new", {10, 0}},  // a second connection of the chosen pairing
    };
    // Index 4 refuses, but index 2 has accepted, so the entry still counts as used. The refusals
    // are placed so that a message to a wrong connection would show in `sent`, not in the events.
    s.bridge.accepts = {true, true, true, true, false};
    activate_entry(entries, 0, {std::nullopt, false, std::nullopt, true}, s.s);
    ASSERT_EQ(s.bridge.sent.size(), 2u);
    EXPECT_EQ(s.bridge.sent[0].first, 2u);
    EXPECT_EQ(s.bridge.sent[1].first, 4u);
    EXPECT_EQ(s.bridge.sent[0].second, std::string("{\"type\":\"fill_page\",\"item\":\"") + kItemText +
                                           "\",\"url\":\"https://a.example\",\"open\":null,"
                                           "\"submit\":true,\"new_tab\":true}");
    EXPECT_EQ(s.events, (Events{"used", "hide"}));
    // The browser opens the new tab itself, so calling the opener as well would open the site
    // twice.
    EXPECT_TRUE(s.opener.opened.empty());
}

TEST(ActivateEntry, WithoutAReadyBrowserTheSiteOpensAndIsCopied) {
    const VaultEntry entries[] = {entry(kKindLogin, {"a.example"})};
    for (const bool with_bridge : {false, true}) {
        SCOPED_TRACE(with_bridge ? "no ready connection" : "no bridge");
        Services s(nullptr, with_bridge);
        // The only connection has no pairing, so having a bridge makes no difference here: nothing
        // is sent, the site goes to the opener and the main field is copied.
        s.bridge.live = {{std::nullopt, {1, 0}}};
        activate_entry(entries, 0, {}, s.s);
        EXPECT_TRUE(s.bridge.sent.empty());
        EXPECT_EQ(s.opener.opened, (std::vector<std::string>{"https://a.example"}));
        EXPECT_EQ(s.events, (Events{"copy"}));
    }
}

TEST(ActivateEntry, AutofillAnswerMarksUsedAndHides) {
    const VaultEntry entries[] = {entry(kKindLogin), entry(kKindCreditCard)};
    const WaitingForUser waiting{AutofillKind::Password, false, std::nullopt, false};
    Services s;
    s.autofill_answers = true;
    activate_entry(entries, 0, waiting, s.s);
    // The answer must come first, because marking the entry used and hiding depend on its result.
    EXPECT_EQ(s.events, (Events{"answer", "used", "hide"}));

    // Here autofill does not take the answer, so nothing follows it: no use is recorded and the
    // window stays. There is no fallback to a copy either.
    Services none_waited;
    activate_entry(entries, 0, waiting, none_waited.s);
    EXPECT_EQ(none_waited.events, (Events{"answer"}));

    // A card cannot answer a password request, so autofill is not even asked and the card gets the
    // default action, a copy.
    Services card;
    activate_entry(entries, 1, waiting, card.s);
    EXPECT_EQ(card.events, (Events{"copy"}));
}

// ---- On a real vault ----

using OnVault = testing_support::OnRealVault;

TEST_F(OnVault, SavingACodeSetsItAndHidesOnlyWhenNoLinkIsLeft) {
    const vault::Item login = testing_support::login_item(0x30, "Mail", "ana", {"a.example"});
    save(login);
    const VaultEntry entries[] = {testing_support::own_entry(login)};
    Services s(&shared);
    // The links are taken from the front: Mail's is used up by the first activation, and the form
    // opened later carries the code of Other.
    s.links.links = {code_link("Mail"), code_link("Other")};
    activate_entry(entries, 0, {std::nullopt, true, std::nullopt, false}, s.s);

    const vault::Item saved = read(login.id);
    const auto& l = std::get<vault::Login>(saved.content);
    ASSERT_TRUE(l.totp);
    EXPECT_EQ(l.totp->secret, code_link("").totp.secret);
    // The new time is the fixed clock's value, and the next check makes sure the item did not
    // already have it or a later one.
    EXPECT_EQ(saved.updated_at, 1'800'000'000'000);
    EXPECT_GT(saved.updated_at, login.updated_at);
    EXPECT_TRUE(content_pending(login.id));
    EXPECT_EQ(s.links.size(), 1u);
    // The vault change and the sync request are announced before the use is marked and the list is
    // reloaded, and the toast comes last. There is no "hide", since one link is still waiting.
    EXPECT_EQ(s.events,
              (Events{"changed", "sync", "used", "reload", "toast Verification code added to Mail."}));

    // The login has a code now: the next link opens its form with the link's code.
    VaultEntry with_code = entries[0];
    with_code.has_totp = true;
    const VaultEntry again[] = {with_code};
    s.events.clear();
    activate_entry(again, 0, {std::nullopt, true, std::nullopt, false}, s.s);
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_TRUE(s.events[0].starts_with("form otpauth://totp/Other?secret=")) << s.events[0];
    // Opening the form does not use up the link; it stays in the queue, which is why the next
    // login can still take it.
    EXPECT_EQ(s.links.size(), 1u);

    // A second login takes the last link; then the window hides.
    const vault::Item second = testing_support::login_item(0x50, "Bank");
    save(second);
    const VaultEntry bank[] = {testing_support::own_entry(second)};
    s.events.clear();
    activate_entry(bank, 0, {std::nullopt, true, std::nullopt, false}, s.s);
    EXPECT_EQ(s.links.size(), 0u);
    // Only the last event is checked: hiding has to follow everything else, once the queue is
    // empty.
    EXPECT_EQ(s.events.back(), "hide");
}

TEST_F(OnVault, CodeIsNotSavedWithoutEditRightsOrWhenLocked) {
    const vault::Item login = testing_support::login_item(0x30, "Mail");
    save(login);
    VaultEntry viewer = testing_support::own_entry(login);
    // The right to edit is taken from the entry, so the item itself stays as saved. With it off,
    // the activation must neither write the code nor record any event.
    viewer.can_edit = false;
    const VaultEntry entries[] = {viewer};
    Services s(&shared);
    s.links.links = {code_link("Mail")};
    activate_entry(entries, 0, {std::nullopt, true, std::nullopt, false}, s.s);
    EXPECT_FALSE(std::get<vault::Login>(read(login.id).content).totp);
    EXPECT_TRUE(s.events.empty());

    const VaultEntry editor[] = {testing_support::own_entry(login)};
    // This locks the vault but keeps it in its slot. The dereference needs a vault to be there,
    // which the fixture's earlier save relies on too.
    shared.with_slot([](std::optional<vault::db::OpenVault>& v) { vault::db::drop_unlocked_state(*v); });
    testing::internal::CaptureStderr();
    activate_entry(editor, 0, {std::nullopt, true, std::nullopt, false}, s.s);
    // A locked vault is an expected state and must leave no error line, unlike the unknown item in
    // ToggleFavoriteLeavesTheUpdatedTime.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(s.events.empty());
    // The count covers both attempts: neither the one without edit rights nor the one on the
    // locked vault may use up the link.
    EXPECT_EQ(s.links.size(), 1u);
}

TEST_F(OnVault, SaveSiteLeavesOneWebsiteAndFills) {
    // Both websites are blank. Saving the site must replace them, not add to them, so exactly one
    // website is left.
    const vault::Item login = testing_support::login_item(0x30, "Mail", "ana", {" ", ""});
    save(login);
    Services s(&shared);
    s.bridge.live = {{}};
    s.bridge.accepts = {true};
    ASSERT_TRUE(save_site(s.s, login.id, page("https://www.a.example:8443/in?next=1")));
    const vault::Item saved = read(login.id);
    const auto& urls = std::get<vault::Login>(saved.content).urls;
    ASSERT_EQ(urls.size(), 1u);
    // Only the scheme, host and port are stored. The path /in and the query are dropped from the
    // website, while the fill message below still carries the full page address.
    EXPECT_EQ(urls[0], "https://www.a.example:8443");
    EXPECT_EQ(saved.updated_at, 1'800'000'000'000);
    EXPECT_TRUE(content_pending(login.id));
    ASSERT_EQ(s.bridge.sent.size(), 1u);
    EXPECT_NE(s.bridge.sent[0].second.find("\"url\":\"https://www.a.example:8443/in?next=1\",\"open\":null,"
                                           "\"submit\":false"),
              std::string::npos);
    // The save is announced and the list reloaded before the fill marks the item used and hides
    // the window.
    EXPECT_EQ(s.events, (Events{"changed", "sync", "reload", "used", "hide"}));

    // A note has no websites, so the call must return false, leave the stored item equal to the
    // original and announce nothing.
    const vault::Item note = testing_support::note_item(0x60, "Note");
    save(note);
    s.events.clear();
    EXPECT_FALSE(save_site(s.s, note.id, page("https://a.example/")));
    EXPECT_EQ(read(note.id), note);
    EXPECT_TRUE(s.events.empty());
}

TEST_F(OnVault, ToggleFavoriteLeavesTheUpdatedTime) {
    const vault::Item login = testing_support::login_item(0x30, "Mail");
    save(login);
    Services s(&shared);
    ASSERT_TRUE(toggle_favorite(s.s, login.id));
    EXPECT_TRUE(read(login.id).favorite);
    // The fixed clock would give a different time if the toggle stamped the item, so equality
    // shows that marking a favorite does not count as an edit.
    EXPECT_EQ(read(login.id).updated_at, login.updated_at);
    ASSERT_TRUE(toggle_favorite(s.s, login.id));
    EXPECT_FALSE(read(login.id).favorite);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(toggle_favorite(s.s, test_id(0x77)));
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
    // reason after the colon open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("kestrava: could not save the item: ", 0), 0u);
}

TEST_F(OnVault, CopyMainFieldCopiesCountsAndStaysQuietOtherwise) {
    vault::Item note = testing_support::note_item(0x60, "Note");
    note.notes = "the body";
    save(note);
    // This login has nothing in the field that would be copied, so it stands for an item that
    // exists but gives no main field.
    const vault::Item empty_login = testing_support::login_item(0x30, "Mail", "", {}, "");
    save(empty_login);
    clipboard::FakeClipboard clip;
    clipboard::ClipboardCopier copier(clip, {}, std::chrono::hours(1));
    UsageRecord usage(dir / "usage.json");

    const auto copied = copy_entry_main_field(shared, note.id, copier, &usage, true);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->toast, "Note copied");
    // The 90 s in the notice does not come from the hour given to the copier above; the two are
    // independent in this test.
    EXPECT_EQ(copied->notice, "Leaves the clipboard in 90 s");
    EXPECT_TRUE(copied->secret);
    ASSERT_EQ(clip.puts.size(), 1u);
    EXPECT_EQ(clip.puts[0].text, "the body");
    EXPECT_TRUE(clip.puts[0].secret);
    EXPECT_EQ(copier.pending_clears(), 1u);
    EXPECT_EQ(usage.table().count(note.id), 1u);

    // Three refusals follow: an item with nothing to copy, an id that is not in the vault, and a
    // note that could be copied a moment ago but is now locked.
    EXPECT_FALSE(copy_entry_main_field(shared, empty_login.id, copier, &usage, true));
    EXPECT_FALSE(copy_entry_main_field(shared, test_id(0x77), copier, &usage, true));
    shared.with_slot([](std::optional<vault::db::OpenVault>& v) { vault::db::drop_unlocked_state(*v); });
    EXPECT_FALSE(copy_entry_main_field(shared, note.id, copier, &usage, true));
    // The totals are still those of the one successful copy, so a refused copy touches neither the
    // clipboard nor the usage record.
    EXPECT_EQ(clip.puts.size(), 1u);
    EXPECT_EQ(usage.table().size(), 1u);
}

TEST(CopyWithClearNotice, SecondLineOnlyForASecretAndHidesOnlyWhenShown) {
    // The expected notice is English text, so the locale is set first.
    i18n::set_current_locale("en");
    struct Case {
        const char* name;
        bool secret;
        bool clearing_on;
        bool toast_shown;
        std::optional<std::string> detail;
        bool hidden;
    };
    // The second line needs both a secret and clearing turned on; either one missing leaves it
    // out. Hiding depends only on whether the toast was shown, as the last row proves: it has the
    // notice but keeps the window.
    const Case cases[] = {
        {"secret while clearing", true, true, true, "Leaves the clipboard in 90 s", true},
        {"secret, clearing off", true, false, true, std::nullopt, true},
        {"not secret", false, true, true, std::nullopt, true},
        {"no toast window: the window stays", true, true, false, "Leaves the clipboard in 90 s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> detail;
        bool hidden = false;
        // Both callbacks write to locals that are checked right after the call, so they have to
        // run before it returns. The value returned by the first one decides whether the second is
        // called.
        copy_with_clear_notice(
            "Password copied", c.secret, c.clearing_on,
            [&](const std::string& text, const std::optional<std::string>& d) {
                EXPECT_EQ(text, "Password copied");
                detail = d;
                return c.toast_shown;
            },
            [&] { hidden = true; });
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(hidden, c.hidden);
    }
}

}  // namespace
}  // namespace kestrava::command::actions
