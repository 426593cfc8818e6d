// The form's site icon: a recent icon of a stored login, then the icon cache, then the
// fetcher, a moment after the first website's host last changed.
#include "command/form/form_save.hpp"
#include "command/form/site_icon.hpp"
#include "form_test_support.hpp"
#include "kestrava/vault/db/icon_rows.hpp"

namespace kestrava::testing_support {
namespace {

using namespace command::form;

// The tests type a website into a real login form, move a fake clock past the pause and check
// which source supplied the site icon. A change of host arms a timer; when it fires, the lookup
// runs at once on the test's thread, and a host that the vault cannot answer for waits in
// `fetches` until the test calls its callback. The icon then stays on the form and goes with it
// into the saved item. Nothing happens before the clock moves, so a test has to type, advance and
// only then look. The recorded lists last for a whole test, so loops clear them between rounds.
constexpr std::int64_t kDay = 86'400'000;

// `site` is a bare host such as "a.example", not a URL. The tests tell icons apart by name or site
// and do not compare the picture bytes.
vault::SiteIcon icon_for(std::string site, std::optional<std::int64_t> fetched_at,
                         std::optional<std::uint8_t> tile, std::string name = "") {
    vault::SiteIcon icon;
    icon.site = std::move(site);
    icon.media_type = "image/png";
    icon.data = {0x89, 'P', 'N', 'G'};
    // An empty name leaves `name` without a value, which differs from holding an empty string when
    // optionals are compared.
    if (!name.empty()) icon.name = std::move(name);
    icon.fetched_at = fetched_at;
    icon.tile = tile;
    return icon;
}

// Adds the three icon hooks that the base fixture's `services()` leaves unset. The hooks capture
// `this`, so a form must not outlive the fixture; the forms here are locals of the test bodies.
class IconFixture : public FormFixture {
  protected:
    FormServices icon_services() {
        auto s = services();
        // Work and done run back to back inside the timer task, so the vault part of a lookup is
        // finished when `timers.advance` returns.
        s.run_icon_lookup = [this](std::function<void()> work, std::function<void()> done) {
            ++lookups;
            work();
            done();
        };
        // Keeps the callback without answering. A test can therefore answer late, after the host
        // has changed or after the form is gone.
        s.fetch_site_icon = [this](const std::string& host,
                                   std::function<void(std::optional<vault::SiteIcon>)> done) {
            fetches.push_back({host, std::move(done)});
        };
        // Storing the change count beside the host shows the order of the two hooks: a host
        // recorded with the count from before the save was handed over before the change was
        // announced.
        s.retry_site_icon = [this](const std::string& host) { retried.push_back({host, vault_changes}); };
        return s;
    }
    // The icon is part of the stored item, a separate source from the one `cache` fills. Website
    // and icon are passed separately, so a test can make them disagree.
    void store_login_with_icon(std::uint8_t seed, std::string website, vault::SiteIcon icon) {
        vault::Item item = login_item(seed, "stored", "", {std::move(website)});
        item.site_icon = std::move(icon);
        store(item);
    }
    // A failed ASSERT leaves only this helper, not the test that called it.
    void cache(const vault::SiteIcon& icon) {
        auto r = vault->with_unlocked(
            [&](vault::db::OpenVault& v) { return vault::db::store_site_icon(v, icon); });
        ASSERT_TRUE(r.has_value());
    }
    // Typing only arms the pause, so the returned form has no icon until the caller advances the
    // timers.
    std::unique_ptr<ItemForm> new_login(std::string website) {
        auto form = watch(open_item_form(std::nullopt, vault::kKindLogin, false, icon_services()));
        type_into(*form, {InputRole::Site, form->site_inputs.at(0).id}, website);
        return form;
    }
    struct Fetch {
        std::string host;
        std::function<void(std::optional<vault::SiteIcon>)> done;
    };
    std::vector<Fetch> fetches;
    // Counts lookups that ran, including those answered without the fetcher.
    int lookups = 0;
    // Each host handed back to the fetcher, with the number of vault changes announced by then.
    std::vector<std::pair<std::string, int>> retried;
};

// Each case has its own host and seed, so a login or cached icon left by an earlier case cannot
// answer for a later one.
TEST_F(IconFixture, SourcesByAgeAndTile) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> age_days;  // of the stored login's icon; none: no such login
        std::optional<std::uint8_t> tile;
        bool cached;
        const char* expected;  // whose icon the form shows: "login", "cache", or "" (asks the fetcher)
    };
    // The age limit is inclusive: 90 days still counts and 91 does not. A recent icon with another
    // tile, or with none, is passed over just like an old one.
    const Case cases[] = {
        {"10 days, tile 2: the login's", 10, 2, true, "login"},
        {"exactly 90 days still counts", 90, 2, true, "login"},
        {"91 days: the cache", 91, 2, true, "cache"},
        {"91 days, no cache: the fetcher", 91, 2, false, ""},
        {"another tile: the cache", 10, 1, true, "cache"},
        {"no tile: the fetcher", 10, std::nullopt, false, ""},
        {"no login: the cache whatever its age", std::nullopt, std::nullopt, true, "cache"},
    };
    std::uint8_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = "site" + std::to_string(seed) + ".example";
        if (c.age_days) {
            // For the 90-day case this gives now - 90 * 86,400,000 = now - 7,776,000,000 ms.
            store_login_with_icon(seed, "https://" + host + "/login",
                                  icon_for(host, now - *c.age_days * kDay, c.tile, "login"));
        }
        // At 400 days old and without a tile, this icon would fail both tests applied to a login's
        // icon. Finding it shows that the cache is held to neither.
        if (c.cached) cache(icon_for(host, now - 400 * kDay, std::nullopt, "cache"));
        ++seed;
        fetches.clear();
        auto form = new_login(host + "/path");
        EXPECT_FALSE(form->site_icon);
        timers.advance(kSiteIconPauseMs);
        // Tests the first character: the empty string starts with the terminator, so it takes the
        // fetcher branch.
        if (*c.expected) {
            ASSERT_TRUE(form->site_icon);
            EXPECT_EQ(form->site_icon->name, std::optional<std::string>(c.expected));
            EXPECT_TRUE(fetches.empty()) << "no network request";
        } else {
            EXPECT_FALSE(form->site_icon);
            ASSERT_EQ(fetches.size(), 1u);
            EXPECT_EQ(fetches[0].host, host);
            fetches[0].done(icon_for(host, now, 2, "fetched"));
            ASSERT_TRUE(form->site_icon);
            EXPECT_EQ(form->site_icon->name, std::optional<std::string>("fetched"));
        }
    }
}

// Of the two logins for a.example, the icon from 2 days ago beats the one from 5. The 1-day icon
// is newest and names a.example, but its login's website is b.example, so it does not count. The
// typed capital A must still match.
TEST_F(IconFixture, LatestRecentLoginIconWinsAndTheHostMustMatch) {
    store_login_with_icon(1, "https://a.example", icon_for("a.example", now - 5 * kDay, 2, "older"));
    store_login_with_icon(2, "https://a.example/x", icon_for("a.example", now - 2 * kDay, 2, "newer"));
    store_login_with_icon(3, "https://b.example",
                          icon_for("a.example", now - 1 * kDay, 2, "other site's login"));
    auto form = new_login("https://A.example/");
    timers.advance(kSiteIconPauseMs);
    ASSERT_TRUE(form->site_icon);
    EXPECT_EQ(form->site_icon->name, std::optional<std::string>("newer"));
}

// The steps depend on the pause being longer than 300 ms and at most 600. "two.example" is typed
// at 300, so at 600 only 300 ms have passed since the last change, and at 900 the full 600 have.
TEST_F(IconFixture, TypingWithinThePauseStartsOneLookup) {
    // Caching only the first host makes a wrong lookup visible: it would find "one" and leave
    // `fetches` empty.
    cache(icon_for("one.example", now, 2, "one"));
    auto form = new_login("one.example");
    timers.advance(300);
    type_into(*form, {InputRole::Site, form->site_inputs.at(0).id}, "two.example");
    timers.advance(300);
    EXPECT_EQ(lookups, 0) << "the first lookup was replaced before it read anything";
    timers.advance(300);
    EXPECT_EQ(lookups, 1);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].host, "two.example");
    EXPECT_FALSE(form->site_icon);

    // Typing after the host starts nothing; a late icon for another site is ignored.
    type_into(*form, {InputRole::Site, form->site_inputs.at(0).id}, "two.example/login");
    timers.advance(kSiteIconPauseMs);
    EXPECT_EQ(lookups, 1);
    apply_site_icon(*form, icon_for("one.example", now, 2));
    EXPECT_FALSE(form->site_icon);
}

TEST_F(IconFixture, NothingIsLookedUpWithoutAnHttpsLoginOrAnOpenVault) {
    // With an icon ready for this host, an empty result means that no lookup was made, not that
    // one found nothing.
    cache(icon_for("plain.example", now, 2));
    auto http = new_login("http://plain.example");
    auto note = watch(open_item_form(std::nullopt, vault::kKindSecureNote, false, icon_services()));
    // A secure note has no website input, so the host goes into the title. Text first, then the
    // event, is the order `type_into` uses as well.
    note->title_input.text = vault::SecretString("plain.example");
    on_form_input_event(*note, {InputRole::Title, 0}, InputEventKind::Changed);
    timers.advance(kSiteIconPauseMs);
    EXPECT_FALSE(http->site_icon);
    EXPECT_FALSE(http->looked_up_host);
    EXPECT_FALSE(note->looked_up_host);
    EXPECT_TRUE(fetches.empty());

    auto locked = new_login("https://plain.example");
    // The vault goes away after typing but before the pause ends, so the lookup is already
    // scheduled when it finds no open vault.
    vault->take();
    timers.advance(kSiteIconPauseMs);
    EXPECT_FALSE(locked->site_icon);
    EXPECT_TRUE(fetches.empty()) << "a locked vault ends the lookup";
}

TEST_F(IconFixture, AClosedFormDropsTheFetchersAnswer) {
    auto form = new_login("gone.example");
    timers.advance(kSiteIconPauseMs);
    ASSERT_EQ(fetches.size(), 1u);
    // Destroys the form while `fetches` still holds its callback, as when a window closes before
    // the answer arrives.
    form.reset();
    fetches[0].done(icon_for("gone.example", now, 2));  // its flag is cleared; ASan would catch a touch
}

TEST_F(IconFixture, SavingWithoutATitleTakesTheSiteName) {
    cache(icon_for("mail.example.com", now, 2, "Example Mail"));
    auto form = new_login("https://mail.example.com/inbox");
    // Fills the username and leaves the title empty, so the saved title has to come from the
    // icon's name.
    type_into(*form, field_tag(0), "ana");
    // Must come before the save, which can only use an icon that the form already carries.
    timers.advance(kSiteIconPauseMs);
    ASSERT_TRUE(form->site_icon);
    save_form(*form);
    ASSERT_EQ(events.size(), 1u);
    const auto* saved = std::get_if<FormSaved>(&events[0]);
    ASSERT_NE(saved, nullptr);
    // Reads the item back from the vault, so the checks cover what was stored and not just what
    // the form held.
    const vault::Item item = read(saved->id);
    EXPECT_EQ(item.title.view(), "Example Mail");
    ASSERT_TRUE(item.site_icon);
    EXPECT_EQ(item.site_icon->site, "mail.example.com");
}

TEST_F(IconFixture, ASavedLoginHandsItsFirstHostBackToTheFetcherBeforeTheChangeIsAnnounced) {
    // An https login, even one whose icon the form carries, and a bare host.
    for (const char* website : {"https://Shop.example/cart", "shop.example"}) {
        SCOPED_TRACE(website);
        retried.clear();
        fetches.clear();
        auto form = new_login(website);
        type_into(*form, field_tag(0), "ana");
        timers.advance(kSiteIconPauseMs);
        // The login saved in the first round carries a recent icon for the same host, so the
        // second round can be answered from the vault and have no request to complete.
        if (!fetches.empty()) fetches.back().done(icon_for("shop.example", now, 2));
        // Taken right before saving: the host must be recorded with this count, and the
        // announcement then raises it by exactly one.
        const int before = vault_changes;
        save_form(*form);
        ASSERT_EQ(events.size(), 1u);
        events.clear();
        EXPECT_EQ(retried, (std::vector<std::pair<std::string, int>>{{"shop.example", before}}));
        EXPECT_EQ(vault_changes, before + 1);
    }

    // Nothing for a note, an http site, or a save that did not happen.
    retried.clear();
    auto note = watch(open_item_form(std::nullopt, vault::kKindSecureNote, false, icon_services()));
    note->title_input.text = vault::SecretString("shop.example");
    on_form_input_event(*note, {InputRole::Title, 0}, InputEventKind::Changed);
    save_form(*note);
    auto http = new_login("http://plain.example");
    type_into(*http, field_tag(0), "ana");
    save_form(*http);
    auto locked = new_login("https://locked.example");
    type_into(*locked, field_tag(0), "ana");
    // This https login would qualify; locking the vault before the save is what keeps its host
    // from being handed back.
    vault->take();
    save_form(*locked);
    EXPECT_TRUE(retried.empty());
}

}  // namespace
}  // namespace kestrava::testing_support
