// Items an account owns as another device of it uploads them: each login sealed under its own
// key, the version signed by the account, the key wrapped to the account and that grant signed;
// and such items put on the stand-in through its item endpoint, so a device that signs in later
// pulls and checks every one of them. Light logins are all titled "Item" with a user name and a
// password only; real-looking ones have a distinct title, an e-mail address, an https site and
// a note of about 100 characters, as a person's logins do.
#pragma once

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kestrava/standin/harness.hpp"
#include "kestrava/sync/client/records.hpp"
#include "kestrava/sync/error.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/crypto/hpke.hpp"
#include "kestrava/vault/crypto/seal.hpp"
#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_json.hpp"

namespace kestrava::bench {

enum class LoginShape : std::uint8_t { Light, Real };

// The `n`th real-looking login's title: two words and its number, distinct for every n.
inline std::string real_login_title(std::size_t n) {
    static constexpr const char* kNames[] = {"Github", "Bank",   "Mail",   "Shop",   "Cloud", "Work",
                                             "Travel", "Music",  "Video",  "Social", "News",  "Forum",
                                             "School", "Health", "Games",  "Photo",  "Code",  "Office",
                                             "Store",  "Wiki",   "Market", "Energy", "Chat",  "Home"};
    static constexpr const char* kWhat[] = {"account", "login",    "portal", "admin",
                                            "family",  "personal", "team"};
    return std::string(kNames[n % std::size(kNames)]) + " " + kWhat[(n / 24) % std::size(kWhat)] + " " +
           std::to_string(n);
}

inline vault::Item owned_login(std::size_t n, LoginShape shape) {
    vault::Login login;
    if (shape == LoginShape::Light) {
        login.username = "user";
        login.password = "correct horse battery staple";
        vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000);
        item.title = "Item";
        return item;
    }
    const std::string number = std::to_string(n);
    login.username = vault::SecretString("person." + number + "@example.com");
    login.password = vault::SecretString("Tq8-vz" + number + "-LmR4-wpX9");
    login.urls.push_back(
        vault::SecretString("https://www.site" + std::to_string(n % 3001) + ".example.com/login"));
    vault::Item item = vault::new_item(vault::ItemContent(std::move(login)), 1700000000000 + std::int64_t(n));
    item.title = vault::SecretString(real_login_title(n));
    std::string note = "Security questions: first school Riverside, street Elm " + number +
                       ". Recovery codes kept in the safe.";
    note.resize(100, '.');
    item.notes = vault::SecretString(note);
    return item;
}

// The `n`th item of the account `id` with `keyset`, as the service sends it back.
inline sync::ItemJson owned_item_entry(std::size_t n, const vault::IdBytes& id, const vault::Keyset& keyset,
                                       LoginShape shape = LoginShape::Light) {
    vault::Item item = owned_login(n, shape);
    auto key = vault::random_key();
    auto text = vault::item_to_json(item);
    if (!key || !text) std::abort();
    const vault::ItemKey item_key{*key, 1};
    auto sealed =
        vault::seal_item(item_key, item.id.bytes, 1,
                         std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    const vault::Grantee self{vault::GranteeKind::User, id};
    auto wrapped = vault::wrap_item_key(item_key, item.id.bytes, self, 1,
                                        vault::x25519_public_key(keyset.encryption_key));
    if (!sealed || !wrapped) std::abort();
    sync::ItemJson e;
    e.id = item.id.bytes;
    e.owner = {"user", id, false};
    e.version = 1;
    e.key_epoch = 1;
    e.ciphertext = *sealed;
    e.author_id = id;
    const auto sig = vault::sign_item_version(
        keyset.signing_key, {e.id, vault::Owner{vault::MemberKind::User, id}, 1, 1, id, e.ciphertext});
    e.signature.assign(sig.begin(), sig.end());
    e.updated_at = "2024-01-0" + std::to_string(1 + n % 9) + "T00:00:00Z";
    e.access.grantee_type = "user";
    e.access.permission = "manage";
    e.access.item_key_epoch = 1;
    e.access.grantee_key_epoch = 1;
    e.access.wrapped_key = *wrapped;
    e.access.granted_by = id;
    const auto grant = vault::sign_item_access(
        keyset.signing_key, {e.id, self, vault::ShareLevel::Manage, 1, 1, e.access.wrapped_key, id});
    e.access.signature.assign(grant.begin(), grant.end());
    return e;
}

// `count` new items of `account` put on the stand-in with its first device's session; each
// entry as uploaded goes to `uploaded` when given.
inline void upload_owned_items(const standin::StandIn& service, const standin::TestAccount& account,
                               std::size_t count, LoginShape shape = LoginShape::Light,
                               std::vector<sync::ItemJson>* uploaded = nullptr) {
    auto b64 = [](std::span<const std::uint8_t> v) { return vault::base64url_encode(v); };
    for (std::size_t n = 0; n < count; ++n) {
        const auto e = owned_item_entry(n, account.id, account.keyset, shape);
        nlohmann::ordered_json body = {{"baseVersion", 0},
                                       {"version", 1},
                                       {"keyEpoch", 1},
                                       {"ciphertext", b64(e.ciphertext)},
                                       {"signature", b64(e.signature)},
                                       {"ownerAccess",
                                        {{"granteeKeyEpoch", 1},
                                         {"wrappedKey", b64(e.access.wrapped_key)},
                                         {"signature", b64(e.access.signature)}}}};
        if (service.call("PUT", "v1/items/" + sync::uuid_text(e.id), body, account.device.token).status !=
            200)
            std::abort();
        if (uploaded) uploaded->push_back(e);
    }
}

}  // namespace kestrava::bench
