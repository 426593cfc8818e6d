// The lists of `search` and `suggest` after the vault changes, on a real vault file: once a
// publication names what was written, the kept lists read just those items again and answer
// exactly as lists read afresh; writes no publication names, and writes of the site icons,
// read everything again.
#include <gtest/gtest.h>

#include "../../vault-core/tests/db_test_support.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::bridge {

// Lets a failed comparison of two ListingReads print both counters by name. It stands outside the
// unnamed namespace because gtest finds PrintTo by argument-dependent lookup, which does not look
// into an unnamed namespace nested in the type's own.
void PrintTo(const ListingReads& reads, std::ostream* out) {
    *out << "{full " << reads.full << ", changed items " << reads.changed_items << "}";
}

namespace {

using vault::Item;
using vault::SecretString;
using vault::db::OpenVault;
using vault::db::VaultResult;
using vault::db::testing::item_of;

BridgeRequest listed_search(std::string query) {
    BridgeRequest r;
    r.kind = RequestKind::search;
    r.query = std::move(query);
    return r;
}
BridgeRequest listed_suggest(std::string url) {
    BridgeRequest r;
    r.kind = RequestKind::suggest;
    r.url = std::move(url);
    return r;
}

// Lists that show order, ties of equal titles, archived items, cards and identities.
const BridgeRequest kListedRequests[] = {
    listed_search(""),
    listed_search("mail"),
    listed_search("MAIL ana"),
    listed_search("example"),
    listed_suggest("https://mail.example/login"),
    listed_suggest("http://mail.example/login"),
    listed_suggest("https://shop.example/cart"),
};

// A vault whose items carry fixed seeds, so a test can name one by its number (1 to 9 from SetUp,
// higher ones added by the tests). The members are public because the table lambdas reach them
// through a plain BridgeListing&, and a test class derived from the fixture may not use protected
// members that way.
class BridgeListing : public vault::db::testing::LockedVaultTest {
  public:
    void SetUp() override {
        LockedVaultTest::SetUp();
        vault::db::testing::unlock_with_cache_key(vault(), 0x42);
        // Two logins of one title: their order in the answers is the vault's.
        add(login(1, "Mail", "ana@mail.example", "https://mail.example"));
        add(login(2, "Mail", "bob@mail.example", "https://mail.example/in"));
        add(login(3, "Webmail", "ana", "https://www.mail.example"));
        add(login(4, "Shop", "ana", "https://shop.example"));
        Item archived = login(5, "Old mail", "ana", "https://mail.example");
        archived.archived_at = 3;
        add(archived);
        // Trashed before any list is read, so the kept lists first meet it when a test restores
        // it.
        Item trashed = login(6, "Mail trashed", "ana", "https://mail.example");
        add(trashed);
        EXPECT_TRUE(vault::db::mark_item_trashed(vault(), trashed.id, 4).has_value());
        vault::CreditCard card;
        card.cardholder_name = SecretString("Ana Lima");
        card.number = SecretString("4111111111111111");
        Item card_item = vault::new_item(std::move(card), 1);
        // new_item's id is replaced by the seeded one, so that stored(7) finds this card later.
        card_item.id = item_of(7);
        card_item.title = SecretString("Visa");
        add(card_item);
        vault::Identity identity;
        identity.first_name = SecretString("Ana");
        Item identity_item = vault::new_item(std::move(identity), 1);
        identity_item.id = item_of(8);
        identity_item.title = SecretString("Ana at home");
        add(identity_item);
        Item wifi =
            vault::new_item(vault::Wifi{SecretString("Mail Net"), SecretString("w"), std::nullopt}, 1);
        wifi.id = item_of(9);
        add(wifi);

        shared_ = std::make_shared<vault::db::SharedVault>();
        // As the session installs a vault: only later writes are named.
        published_ = vault().changes->count();
        (void)vault().changes->take_changes();
        // The vault moves into the shared holder, and vault_ is emptied so that nothing uses the
        // moved-from object. From here on add() no longer works, since it goes through vault();
        // tests write with save() or write().
        shared_->install(std::move(*vault_));
        vault_.reset();
    }

    // Starts from the sample login of this seed and replaces its user and its whole website list,
    // so the login has exactly one site.
    static Item login(std::uint8_t seed, std::string title, std::string user, std::string site) {
        Item item = vault::db::testing::sample_login(seed, title);
        auto& l = std::get<vault::Login>(item.content);
        l.username = SecretString(user);
        l.urls = {SecretString(site)};
        return item;
    }
    // ASSERT_TRUE leaves only this function when it fails: SetUp goes on with the next item, and
    // the test is still marked as failed.
    void add(const Item& item) { ASSERT_TRUE(vault::db::save_item(vault(), item).has_value()); }

    // Reads the item as the vault holds it now, so that a test edits the current state and not a
    // copy from SetUp. EXPECT is used because ASSERT needs a function returning void; a failed
    // read therefore goes on with an empty Item.
    Item stored(std::uint8_t seed) {
        auto item =
            shared_->with_unlocked([&](OpenVault& v) { return vault::db::read_item(v, item_of(seed)); });
        EXPECT_TRUE(item.has_value());
        return item.value_or(Item{});
    }
    // Runs one change in its own hold of the unlocked vault. It does not tell the kept lists
    // anything: that takes a publish() afterwards, and some tests leave it out on purpose.
    void write(const std::function<VaultResult<void>(OpenVault&)>& change) {
        auto done = shared_->with_unlocked([&](OpenVault& v) { return change(v); });
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    void save(const Item& item) {
        write([&](OpenVault& v) { return vault::db::save_item(v, item); });
    }

    // As the session publishes: the count and what it counted taken in one hold.
    void publish() {
        vault::db::VaultChanges changes;
        // With separate holds, a write between the two calls could be counted in `now` yet be
        // missing from `changes`. The slot is dereferenced unchecked, so a vault must be
        // installed.
        const std::uint64_t now = shared_->with_slot([&](std::optional<OpenVault>& v) {
            changes = v->changes->take_changes();
            return v->changes->count();
        });
        // Hands over the range from the last published count to the new one and moves published_
        // on in the same step. With published_ at 9 and a count of 10, the call gets 9 and 10, and
        // the next publication starts at 10.
        note_vault_changes(*kept_, *shared_, std::exchange(published_, now), now, &changes);
    }
    // Takes what was written without telling the kept lists, as a publication they miss.
    void publish_unseen() {
        // Moving published_ on without calling note_vault_changes leaves a gap: the next publish()
        // starts from a count the kept lists were never told of.
        published_ = shared_->with_slot([&](std::optional<OpenVault>& v) {
            (void)v->changes->take_changes();
            return v->changes->count();
        });
    }

    // Every request's whole answer, with the kept lists or with lists of their own.
    std::vector<std::string> answers(const std::shared_ptr<ListingCache>& listing) {
        // A new context for each call, so the listing cache passed in is the only thing that
        // carries over from one call to the next.
        DispatchContext c;
        c.vault = shared_;
        c.has_local_vault = true;
        c.fold = [](std::string_view text) { return unicode_lower(text); };
        c.listing = listing;
        std::vector<std::string> out;
        for (const BridgeRequest& request : kListedRequests) {
            auto outcome = dispatch_bridge_request(c, request);
            EXPECT_TRUE(std::holds_alternative<BridgePayload>(outcome.answer));
            // Each answer is written out under the same message id, 1, so two runs compare equal
            // only if the whole text does, order of entries included. The text is copied into the
            // vector before the temporary message goes away.
            out.emplace_back(write_bridge_message(answer_message(1, outcome)).view());
        }
        return out;
    }
    // A new cache on each call forces a reading of the vault as it is now, and leaves the counters
    // of kept_ alone.
    std::vector<std::string> afresh() { return answers(make_listing_cache()); }

    std::shared_ptr<vault::db::SharedVault> shared_;
    std::shared_ptr<ListingCache> kept_ = make_listing_cache();
    // The change count up to which changes have been taken, whether by publish() or by
    // publish_unseen().
    std::uint64_t published_ = 0;
};

struct ListedChange {
    const char* name;
    std::function<void(BridgeListing&)> write;
};

// Each kind of change in turn, each on the vault the ones before it left.
TEST_F(BridgeListing, AfterEachKindOfChangeTheUpdatedListsAnswerAsListsReadAfresh) {
    // The order matters: "restored to its place" needs item 1 trashed just before, and "site
    // removed" edits the login 20 that the first case adds.
    const ListedChange changes[] = {
        {"new login",
         [](BridgeListing& t) { t.save(login(20, "Mail too", "ana@new.example", "https://mail.example")); }},
        {"user edited",
         [](BridgeListing& t) {
             Item item = t.stored(1);
             std::get<vault::Login>(item.content).username = SecretString("ana@edited.example");
             t.save(item);
         }},
        {"retitled",
         [](BridgeListing& t) {
             Item item = t.stored(3);
             item.title = SecretString("A webmail");
             t.save(item);
         }},
        {"trashed",
         [](BridgeListing& t) {
             t.write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(1), 9); });
         }},
        // Back before the other "Mail", where it stands in the vault.
        {"restored to its place",
         [](BridgeListing& t) {
             t.write([](OpenVault& v) { return vault::db::mark_item_restored(v, item_of(1)); });
         }},
        {"restored from before the lists",
         [](BridgeListing& t) {
             t.write([](OpenVault& v) { return vault::db::mark_item_restored(v, item_of(6)); });
         }},
        {"purged",
         [](BridgeListing& t) {
             // Two writes to one item under a single publication, expected to cost one reading of
             // changed items.
             t.write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(3), 10); });
             t.write([](OpenVault& v) { return vault::db::purge_item(v, item_of(3)); });
         }},
        {"archived",
         [](BridgeListing& t) {
             Item item = t.stored(2);
             item.archived_at = 11;
             t.save(item);
         }},
        {"unarchived",
         [](BridgeListing& t) {
             Item item = t.stored(5);
             item.archived_at.reset();
             t.save(item);
         }},
        {"site added",
         [](BridgeListing& t) {
             Item item = t.stored(4);
             std::get<vault::Login>(item.content).urls.push_back(SecretString("https://mail.example/shop"));
             t.save(item);
         }},
        {"site removed",
         [](BridgeListing& t) {
             Item item = t.stored(20);
             std::get<vault::Login>(item.content).urls = {SecretString("https://elsewhere.example")};
             t.save(item);
         }},
        {"card edited",
         [](BridgeListing& t) {
             Item item = t.stored(7);
             item.title = SecretString("Amex");
             t.save(item);
         }},
        {"two items in one write",
         [](BridgeListing& t) {
             Item a = t.stored(4), b = t.stored(8);
             a.title = SecretString("Mail shop");
             b.title = SecretString("Ana mail");
             // Both items go in with one save_items call, and the counter is still expected to
             // rise by one: it counts readings, not items.
             t.write([&](OpenVault& v) {
                 return vault::db::save_items(v, std::vector<Item>{a, b}, std::nullopt);
             });
         }},
        {"Wi-Fi item trashed beside a new login",
         [](BridgeListing& t) {
             t.write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(9), 12); });
             t.save(login(21, "Mail", "cy@mail.example", "https://mail.example"));
         }},
    };
    std::vector<std::string> before = answers(kept_);
    ASSERT_EQ(before, afresh());
    for (const ListedChange& change : changes) {
        SCOPED_TRACE(change.name);
        change.write(*this);
        publish();
        // Taken after the publication and before the requests, so the difference is what the seven
        // requests caused together. The first answers read in full once; the fourteen cases then
        // bring the counters from {1, 0} to {1, 14}.
        const ListingReads reads = listing_reads(*kept_);
        const std::vector<std::string> after = answers(kept_);
        EXPECT_EQ(listing_reads(*kept_), (ListingReads{reads.full, reads.changed_items + 1}))
            << "just the changed items read again";
        EXPECT_EQ(after, afresh());
        // Without this, a case whose change shows in no answer would pass even if the lists had
        // ignored it.
        EXPECT_NE(after, before) << "the change shows in some answer";
        before = after;
    }
}

// The lock clears the kept lists while a request still reads the vault: what that request read
// is not kept, so no list made before the lock outlives it.
TEST_F(BridgeListing, ListsReadWhileTheVaultLocksAreNotKept) {
    DispatchContext c;
    c.vault = shared_;
    c.has_local_vault = true;
    c.listing = kept_;
    // The first item's search text folded: the lists are being read.
    bool cleared = false;
    // The fold function doubles as a hook into the middle of the reading. The exchange makes the
    // first non-empty text clear the cache and later ones only fold.
    c.fold = [&](std::string_view text) {
        if (!text.empty() && !std::exchange(cleared, true)) clear_listing_cache(*kept_);
        return unicode_lower(text);
    };
    EXPECT_TRUE(std::holds_alternative<BridgePayload>(dispatch_bridge_request(c, listed_search("")).answer));
    ASSERT_TRUE(cleared);
    // The interrupted reading is counted and its request is answered, but its lists are dropped,
    // which the second full reading below shows.
    EXPECT_EQ(listing_reads(*kept_), (ListingReads{1, 0}));
    (void)answers(kept_);
    EXPECT_EQ(listing_reads(*kept_), (ListingReads{2, 0})) << "the next request reads the lists again";
}

// Two publications before the next request: both are applied.
TEST_F(BridgeListing, PublicationsThatFollowEachOtherAddUp) {
    (void)answers(kept_);
    save(login(20, "Mail new", "ana", "https://mail.example"));
    publish();
    write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(1), 9); });
    publish();
    EXPECT_EQ(answers(kept_), afresh());
    // One full reading from the first answers, then a single reading of changed items that covers
    // both publications.
    EXPECT_EQ(listing_reads(*kept_), (ListingReads{1, 1}));
}

// What the kept lists cannot follow item by item: they are read again in full, and still
// answer as lists read afresh.
TEST_F(BridgeListing, WritesTheListsCannotFollowReadEverythingAgain) {
    // Each case must also alter some visible answer, so several save a new login beside the write
    // that is really being tested.
    const ListedChange changes[] = {
        {"no publication yet",
         [](BridgeListing& t) { t.save(login(20, "Mail new", "ana", "https://mail.example")); }},
        {"a publication missed",
         [](BridgeListing& t) {
             t.save(login(21, "Mail newer", "ana", "https://mail.example"));
             t.publish_unseen();
             t.write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(1), 9); });
             t.publish();
         }},
        {"a site icon cached",
         [](BridgeListing& t) {
             // No item is written here, yet the entries of logins at mail.example change, because
             // their icon comes from the cache of site icons.
             t.write([](OpenVault& v) {
                 vault::SiteIcon icon;
                 icon.site = "mail.example";
                 icon.media_type = "image/png";
                 icon.data = {1};
                 return vault::db::store_site_icon(v, icon);
             });
             t.publish();
         }},
        {"the account row written",
         [](BridgeListing& t) {
             t.save(login(22, "Mail account", "ana", "https://mail.example"));
             t.write([](OpenVault& v) -> VaultResult<void> {
                 // The statement sets the column to its own value; the answers differ because of
                 // login 22, saved just before. The lambda names its return type because its two
                 // returns have different types.
                 if (auto done = v.connection.exec("UPDATE account SET email = email"); !done)
                     return std::unexpected(vault::db::db_error(done.error()));
                 return {};
             });
             t.publish();
         }},
        {"a new unlocked state",
         [](BridgeListing& t) {
             t.save(login(23, "Mail unlocked", "ana", "https://mail.example"));
             // Unlocks again in place with the same key value as SetUp. Login 23 is what makes the
             // answers differ.
             t.shared_->with_slot(
                 [](std::optional<OpenVault>& v) { vault::db::testing::unlock_with_cache_key(*v, 0x42); });
             t.publish();
         }},
        {"more items written than the list reads again one by one",
         [](BridgeListing& t) {
             std::vector<Item> many;
             // The <= makes one item more than the limit.
             for (int i = 0; i <= static_cast<int>(kListingItemsReadAgain); ++i) {
                 Item item = login(static_cast<std::uint8_t>(i), "Bulk mail", "ana", "https://mail.example");
                 item.id.bytes[15] = 0x77;
                 // The seed keeps only the low eight bits of i, so the high part goes into byte
                 // 14. For i = 300 the seed is 44 and byte 14 is 1, while i = 44 has the same seed
                 // and a 0 there.
                 item.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
                 many.push_back(std::move(item));
             }
             t.write([&](OpenVault& v) { return vault::db::save_items(v, many, std::nullopt); });
             t.publish();
         }},
    };
    std::vector<std::string> before = answers(kept_);
    for (const ListedChange& change : changes) {
        SCOPED_TRACE(change.name);
        change.write(*this);
        // Read after the writes and publications, so the one full reading expected below belongs
        // to the requests.
        const ListingReads reads = listing_reads(*kept_);
        const std::vector<std::string> after = answers(kept_);
        EXPECT_EQ(listing_reads(*kept_), (ListingReads{reads.full + 1, reads.changed_items}));
        EXPECT_EQ(after, afresh());
        EXPECT_NE(after, before);
        before = after;
    }
}

// The publication of writes the lists were already read again after names nothing new.
TEST_F(BridgeListing, APublicationOfWritesAlreadyReadChangesNothing) {
    (void)answers(kept_);
    save(login(20, "Mail new", "ana", "https://mail.example"));
    // The save is not published yet, so this request reads in full and already sees login 20.
    const std::vector<std::string> read = answers(kept_);
    publish();
    EXPECT_EQ(answers(kept_), read);
    // The full readings are the first one and the one after the unpublished save; the late
    // publication adds none.
    EXPECT_EQ(listing_reads(*kept_), (ListingReads{2, 0}));
    write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(20), 9); });
    publish();
    EXPECT_EQ(answers(kept_), afresh());
    // The lists still follow item by item after that late publication: trashing login 20 costs one
    // reading of changed items and no third full one.
    EXPECT_EQ(listing_reads(*kept_), (ListingReads{2, 1}));
}

}  // namespace
}  // namespace kestrava::bridge
