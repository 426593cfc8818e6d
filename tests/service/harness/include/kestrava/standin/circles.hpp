// Spaces, groups and invitations made through the stand-in's real endpoints with vault-core keys:
// the circle key pairs stay with the test, grants are wrapped to the recipients' published keys
// and signed as the application signs them, and stored grants open with the recipients' keys.
// For tests only; blocking; one thread at a time per StandIn.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/crypto/keys.hpp"

namespace kestrava::standin {

// A space or a group with its current key pair.
struct TestCircle {
    vault::IdBytes id{};
    vault::IdBytes space_id{};  // a group's space; the space itself for a space
    std::uint64_t epoch = 1;
    vault::Key private_key;
    vault::PublicKey public_key{};
};

// A fresh key pair at the epoch.
TestCircle new_circle_keys(const vault::IdBytes& id, const vault::IdBytes& space_id, std::uint64_t epoch);
// The person's X25519 public key.
vault::PublicKey encryption_public_key(const TestAccount& account);

// {wrappedKey, signature} of the circle's key for a person, wrapped and signed by `granter`.
nlohmann::ordered_json space_key_wrap(const TestAccount& granter, const TestCircle& space,
                                      const TestAccount& grantee);
nlohmann::ordered_json group_key_wrap(const TestAccount& granter, const TestCircle& group,
                                      const TestAccount& grantee);
// The group key wrapped for the space's key at the space's epoch.
nlohmann::ordered_json group_space_key_wrap(const TestAccount& granter, const TestCircle& group,
                                            const TestCircle& space);

// POST v1/spaces; the space's key pair.
[[nodiscard]] std::expected<TestCircle, std::string> create_space(const StandIn& s, const TestAccount& owner,
                                                                  std::string_view name,
                                                                  std::string_view plan = "business");
// POST v1/spaces/{s}/everyone, granted to `members`.
[[nodiscard]] std::expected<TestCircle, std::string> create_everyone(
    const StandIn& s, const TestAccount& admin, const TestCircle& space,
    const std::vector<const TestAccount*>& members);
// POST v1/spaces/{s}/groups with the creator's grant.
[[nodiscard]] std::expected<TestCircle, std::string> create_group(const StandIn& s, const TestAccount& admin,
                                                                  const TestCircle& space,
                                                                  std::string_view name);
// The invitation body, signed by the inviter; an everyone grant when `everyone` is given.
nlohmann::ordered_json invitation_body(const TestAccount& inviter, const TestCircle& space,
                                       const vault::IdBytes& id, const TestAccount& invitee,
                                       std::string_view role, const TestCircle* everyone = nullptr);
// POST v1/spaces/{s}/invitations; the invitation's id.
[[nodiscard]] std::expected<vault::IdBytes, std::string> invite(const StandIn& s, const TestAccount& inviter,
                                                                const TestCircle& space,
                                                                const TestAccount& invitee,
                                                                std::string_view role,
                                                                const TestCircle* everyone = nullptr);
// POST v1/invitations/{i}/accept.
[[nodiscard]] std::expected<void, std::string> accept_invitation(const StandIn& s, const TestAccount& invitee,
                                                                 const vault::IdBytes& invitation);
// A group rotation body for `members` with a fresh key pair at epoch + 1 (returned in `next`);
// `items` as GET v1/groups/{g}/items listed them (wraps are opaque to the stand-in).
nlohmann::ordered_json group_rotation_body(const TestAccount& actor, const TestCircle& group,
                                           const TestCircle& space,
                                           const std::vector<const TestAccount*>& members,
                                           const nlohmann::json& items, TestCircle& next);

// Opens a stored grant (as control/grants or a KeyWrapJson gives it) with the recipient's key:
// the circle's private key, or an error text.
[[nodiscard]] std::expected<vault::Key, std::string> open_space_grant(const TestAccount& grantee,
                                                                      const vault::IdBytes& space,
                                                                      const nlohmann::json& grant);
[[nodiscard]] std::expected<vault::Key, std::string> open_group_grant(const TestAccount& grantee,
                                                                      const vault::IdBytes& group,
                                                                      const nlohmann::json& grant);

}  // namespace kestrava::standin
