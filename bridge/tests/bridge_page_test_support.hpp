// A real vault file behind a shared vault, and the small makers the fill, save and passkey
// tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../vault-core/tests/db_test_support.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::bridge::pagetest {

// Gives each test an unlocked vault held by a SharedVault, the form in which the dispatcher takes
// it. The helpers reach the vault through with_unlocked, so they go through the same shared object
// as the requests under test.
class PageVaultTest : public vault::db::testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        // Unlocking comes first because vault_ is moved into shared_ just below and is no longer
        // usable through the base class.
        vault::db::testing::unlock_with_cache_key(vault(), 0x42);
        shared_ = std::make_shared<vault::db::SharedVault>();
        shared_->install(std::move(*vault_));
        // Drops the moved-from object, leaving shared_ as the one way to the vault.
        vault_.reset();
    }

    // Builds a new context for each request. The contexts share ownership of one vault, so a test
    // may change its own copy, for example by clearing the vault, without touching the others.
    DispatchContext context() const {
        DispatchContext c;
        c.vault = shared_;
        c.has_local_vault = true;
        return c;
    }

    void save(const vault::Item& item) {
        auto done =
            shared_->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        // ASSERT leaves only this helper, not the calling test, so a failed save is reported and
        // the test runs on.
        ASSERT_TRUE(done.has_value());
    }
    std::vector<vault::Item> items() {
        auto all = shared_->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        EXPECT_TRUE(all.has_value());
        // After a failed read the test is already marked as failed, and the empty list lets it
        // carry on to its own checks.
        return all ? std::move(*all) : std::vector<vault::Item>{};
    }
    vault::Item read(const vault::ItemId& id) {
        auto item =
            shared_->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        EXPECT_TRUE(item.has_value());
        return item ? std::move(*item) : vault::Item{};
    }
    std::uint64_t pending() {
        auto n = shared_->with_unlocked([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        return n ? *n : 0;
    }

    // Dispatches directly, without a prompt lock or a confirmer. Requests that need the owner's
    // confirmation go through answer_bridge_request in the passkey tests.
    DispatchOutcome run(const BridgeRequest& request) { return dispatch_bridge_request(context(), request); }

    std::shared_ptr<vault::db::SharedVault> shared_;
};

// Builds a login with a fixed creation time. The id is replaced by one derived from the seed, so a
// test can name the item beforehand; two items in one vault need different seeds.
inline vault::Item login_at(std::uint8_t seed, std::string title, std::vector<std::string> sites,
                            std::string username = "", std::string password = "pw") {
    vault::Login login;
    login.username = vault::SecretString(username);
    login.password = vault::SecretString(password);
    for (auto& site : sites) login.urls.push_back(vault::SecretString(site));
    vault::Item item = vault::new_item(std::move(login), 1'700'000'000'000);
    item.id = vault::db::testing::item_of(seed);
    item.title = vault::SecretString(title);
    return item;
}

inline BridgeRequest ask(RequestKind kind, std::string url = {}) {
    BridgeRequest r;
    r.kind = kind;
    r.url = std::move(url);
    return r;
}

// Gives nullopt when the answer holds something other than a failure, so the result can be used
// directly as a success check.
inline std::optional<BridgeFailure> failure_of(const DispatchOutcome& o) {
    if (const auto* f = std::get_if<BridgeFailure>(&o.answer)) return *f;
    return std::nullopt;
}
inline std::optional<FailureCode> code_of(const DispatchOutcome& o) {
    if (auto f = failure_of(o)) return f->code;
    return std::nullopt;
}

// Throws std::bad_variant_access when the answer is a failure or another payload, so check
// failure_of() first. The reference points into the outcome; keep that in a variable and do not
// pass a temporary whose payload is used later.
template <typename P>
const P& payload_of(const DispatchOutcome& o) {
    return std::get<P>(std::get<BridgePayload>(o.answer));
}

inline std::vector<std::string> titles_of(const std::vector<ItemSummary>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.title);
    return out;
}

}  // namespace kestrava::bridge::pagetest
