// Pulled entries for the engine's tests: items of real accounts written to the running stand-in
// through PUT v1/items with their item JSON, a second device of the same account with its own
// real vault.sqlite, and helpers that re-sign an entry after one field was changed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "circle_support.hpp"
#include "kestrava/sync/engine/report.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {

// A login item with a title, at a fixed time.
inline vault::Item login_item(std::string_view title, std::int64_t now = 1700000000000) {
    vault::Login login;
    login.username = "ana";
    login.password = "pw-";
    login.password.append(title);
    vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), now);
    item.title = title;
    return item;
}

// Writes version base+1 of `item` as its upload text.
inline void upload(const Person& p, const vault::Item& item, const vault::ItemKey& key,
                   std::uint64_t base = 0) {
    auto text = vault::item_to_json(item);
    ASSERT_TRUE(text.has_value());
    auto out = write_item(p, item.id.bytes, key, base, text->view());
    ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
}

// Another signed-in device of `p`'s account, with a fresh vault of its own.
inline Person second_device(standin::StandIn& s, const Person& p) {
    auto device = s.sign_in_device(p.account);
    EXPECT_TRUE(device.has_value()) << (device ? "" : device.error());
    standin::TestAccount account = p.account;
    if (device) account.device = std::move(*device);
    auto client = ServiceClient::create(s.url(), "1.2.3");
    EXPECT_TRUE(client.has_value());
    auto holder = std::make_unique<VaultHolder>(account.keyset, account.id, account.keyset_version);
    return Person{std::move(account), std::move(*client), std::move(holder)};
}

// The first sync page of a device, read as the pull reads it.
inline SyncJson sync_page(standin::StandIn& s, const Person& p) {
    auto page = decode_record<SyncJson>(s.get("v1/sync?cursor=0", p.token()).body);
    EXPECT_TRUE(page.has_value());
    return page.value_or(SyncJson{});
}

// The service's entry of version 1 of an item the person owns, sealed and signed here rather
// than uploaded, for tests that need hundreds of entries.
inline ItemJson local_entry(const Person& p, const vault::Item& item) {
    const vault::ItemKey key = new_item_key();
    auto text = vault::item_to_json(item);
    EXPECT_TRUE(text.has_value());
    const auto plain = text->view();
    auto sealed = vault::seal_item(
        key, item.id.bytes, 1, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    EXPECT_TRUE(sealed.has_value());
    ItemJson e;
    e.id = item.id.bytes;
    e.owner = {"user", p.id(), false};
    e.version = 1;
    e.key_epoch = key.epoch;
    e.ciphertext = *sealed;
    e.author_id = p.id();
    e.updated_at = "2024-01-01T00:00:00Z";
    const auto sig = vault::sign_item_version(p.account.keyset.signing_key,
                                              {e.id, vault::Owner{vault::MemberKind::User, p.id()}, e.version,
                                               e.key_epoch, e.author_id, e.ciphertext});
    e.signature.assign(sig.begin(), sig.end());
    const KeyWrapBody wrap = owner_wrap(p, item.id.bytes, key);
    e.access.grantee_id = p.id();
    e.access.permission = "manage";
    e.access.item_key_epoch = key.epoch;
    e.access.grantee_key_epoch = wrap.grantee_key_epoch;
    e.access.wrapped_key = wrap.wrapped_key;
    e.access.granted_by = p.id();
    e.access.signature.assign(wrap.signature.begin(), wrap.signature.end());
    return e;
}

// Signs the entry's version and grant again with `key` (author and granter both).
inline void resign(ItemJson& e, const vault::SigningKey& key) {
    const vault::Owner owner{e.owner.type == "space" ? vault::MemberKind::Space : vault::MemberKind::User,
                             e.owner.id};
    const auto v =
        vault::sign_item_version(key, {e.id, owner, e.version, e.key_epoch, e.author_id, e.ciphertext});
    e.signature.assign(v.begin(), v.end());
    const auto kind = parse_grantee_kind(e.access.grantee_type).value_or(vault::GranteeKind::User);
    const auto level = parse_permission(e.access.permission).value_or(vault::ShareLevel::View);
    const vault::Grantee grantee{kind, e.access.grantee_id.value_or(e.author_id)};
    const auto a =
        vault::sign_item_access(key, {e.id, grantee, level, e.access.item_key_epoch,
                                      e.access.grantee_key_epoch, e.access.wrapped_key, e.access.granted_by});
    e.access.signature.assign(a.begin(), a.end());
}

// Every statement the connection runs while it lives, by its text.
class StatementLog {
  public:
    explicit StatementLog(vault::db::OpenVault& v) : db_(v.connection.handle()) {
        sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
    }
    ~StatementLog() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
    // The statements that are not reads.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& s : seen_)
            if (s.rfind("SELECT", 0) != 0) out.push_back(s);
        return out;
    }

  private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<StatementLog*>(self)->seen_.emplace_back(sql ? sql : "");
        return 0;
    }
    sqlite3* db_;
    std::vector<std::string> seen_;
};

// Runs `f(OpenVault&)` under the lock and hands its value out.
template <typename F>
auto in_vault(Person& p, F&& f) {
    using R = std::invoke_result_t<F, vault::db::OpenVault&>;
    std::optional<R> out;
    auto done = p.vault->shared().with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        out.emplace(f(v));
        return {};
    });
    EXPECT_TRUE(done.has_value());
    return std::move(*out);
}

}  // namespace kestrava::sync::testing
