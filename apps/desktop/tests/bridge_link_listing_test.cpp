// The extensions' lists follow the session's publications: after a save the session publishes,
// the next list reads just the saved item again; locking empties the lists and unlocking reads
// them in full.
#include <gtest/gtest.h>

#include "bridge/bridge_status.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "session_fixture.hpp"

namespace kestrava::bridge {
namespace {

using vault::db::OpenVault;
using vault::db::testing::item_of;
using vault::db::testing::sample_login;

// Needed only to build the hub: the tests hand their requests straight to the dispatcher.
class SilentService : public BridgeService {
  public:
    vault::SecretString handle_request(std::span<const std::uint8_t>) override { return {}; }
    void pairing_prompt(std::optional<PairingPromptInfo>) override {}
    bool accept_peer(int) override { return false; }
};

// Adds a bridge to the session's globals, so that adopting, changing and locking a vault reach the
// bridge's shared state the way they do in the application.
class BridgeLinkListing : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        auto store = std::make_shared<PairingStore>(
            "/nonexistent/extensions.json", std::vector<StoredPairing>{},
            [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
                return {};
            });
        Bridge bridge;
        bridge.hub = std::make_shared<BridgeHub>(HubLimits{}, std::make_unique<SilentService>(), store);
        bridge.shared = std::make_shared<BridgeShared>();
        // The watch is given nothing but the globals, so the bridge has to be in them first.
        globals->set(std::move(bridge));
        watch_bridge_state(*globals);
    }
    BridgeShared& shared() { return *globals->get<Bridge>().shared; }

    // Runs a search as an extension's request would and returns the titles in the order of the
    // answer. The context is built afresh from the shared state each time, so it uses the vault
    // and listing current at that call. An answer that is not a payload gives an empty list.
    std::vector<std::string> found(std::string query) {
        DispatchContext c;
        c.vault = shared().vault.get();
        c.has_local_vault = true;
        // Lower-casing is what lets the query "mail" find both "Mail" and "Webmail".
        c.fold = [](std::string_view text) { return unicode_lower(text); };
        c.listing = shared().listing;
        BridgeRequest r;
        r.kind = RequestKind::search;
        r.query = std::move(query);
        auto outcome = dispatch_bridge_request(c, r);
        std::vector<std::string> out;
        if (auto* payload = std::get_if<BridgePayload>(&outcome.answer)) {
            for (const auto& s : std::get<payload::Items>(*payload).items) out.push_back(s.title);
        }
        return out;
    }
    // Changes the open vault without publishing anything; the caller decides when to call
    // `notify_vault_changed`, and the tests depend on that gap.
    void write(const std::function<vault::db::VaultResult<void>(OpenVault&)>& change) {
        auto done = current().vault->with_unlocked([&](OpenVault& v) { return change(v); });
        ASSERT_TRUE(done.has_value());
    }
};

TEST_F(BridgeLinkListing, TheListsReadJustWhatEachPublicationNames) {
    session::adopt_account_items(*globals, make_vault({sample_login(1, "Mail"), sample_login(2, "Shop")}),
                                 {1'750'000'000'000, std::chrono::seconds(2000)});
    EXPECT_EQ(found("mail"), std::vector<std::string>{"Mail"});
    // The first number counts full reads and the second reads of single items. The first search
    // has nothing to build on, so it costs one full read.
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{1, 0}));

    write([](OpenVault& v) { return vault::db::save_item(v, sample_login(3, "Webmail")); });
    session::notify_vault_changed(*globals);
    EXPECT_EQ(found("mail"), (std::vector<std::string>{"Mail", "Webmail"}));
    // Only the new item was read: the full count stays at 1 and the single count goes from 0 to 1.
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{1, 1}));

    write([](OpenVault& v) { return vault::db::mark_item_trashed(v, item_of(1), 9); });
    session::notify_vault_changed(*globals);
    EXPECT_EQ(found("mail"), std::vector<std::string>{"Webmail"});
    // Moving an item to the trash costs one single read too, and the item leaves the results.
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{1, 2}));

    // A write not yet published: read in full, as before any publication.
    write([](OpenVault& v) { return vault::db::mark_item_restored(v, item_of(1)); });
    // The listing cannot know what changed without a publication, so it must not answer from what
    // it holds. The full count goes from 1 to 2 and "Mail" is back at once.
    EXPECT_EQ(found("mail"), (std::vector<std::string>{"Mail", "Webmail"}));
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{2, 2}));
    session::notify_vault_changed(*globals);

    // Locked, nothing is kept; unlocked, everything is read again.
    session::lock_session(*globals);
    // Locking itself reads nothing.
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{2, 2}));
    session::adopt_account_items(*globals, make_vault({sample_login(4, "Mailbox")}),
                                 {1'750'000'000'000, std::chrono::seconds(2000)});
    // The new vault holds one item, so any title left from before the lock would show up here.
    EXPECT_EQ(found("mail"), std::vector<std::string>{"Mailbox"});
    EXPECT_EQ(listing_reads(*shared().listing), (ListingReads{3, 2}));
}

}  // namespace
}  // namespace kestrava::bridge
