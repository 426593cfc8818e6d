// What the application says to an extension: the answers to its requests, with their payloads,
// and the messages pushed unasked; written in one pass, compact, members in their fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

enum class VaultState : std::uint8_t { missing, locked, unlocked };

// The four values an extension shows, as "vault_status" and as the "status" payload.
struct BridgeStatus {
    VaultState state = VaultState::missing;
    std::vector<std::string> shortcut;
    bool light_theme = false;
    bool submit_after_fill = false;
};

// The item kinds the extension knows; the vault's others are mapped onto these first.
enum class BridgeItemKind : std::uint8_t { login, secure_note, credit_card, identity, api_key };
// The card brands in their fixed order.
enum class CardBrand : std::uint8_t {
    visa,
    mastercard,
    amex,
    elo,
    hipercard,
    diners,
    discover,
    jcb,
    union_pay,
    maestro
};
enum class FieldFormat : std::uint8_t { text, url, email, multiline, date };

struct ItemSharing {
    std::uint8_t level = 0;  // 0 view, 1 edit, 2 manage
    std::optional<std::string> owner;
    struct Space {
        std::string id;
        std::string name;
    };
    std::optional<Space> space;
    bool owner_deleted = false;
    std::uint32_t people = 0;
};

struct ItemSummary {
    std::string id;
    BridgeItemKind kind = BridgeItemKind::login;
    std::string title;
    std::string subtitle;
    std::string account;
    bool favorite = false;
    std::vector<std::string> tags;
    std::vector<std::string> urls;
    std::optional<std::string> icon;
    std::optional<CardBrand> card_brand;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> archived_at;
    std::optional<ItemSharing> sharing;

    ItemSummary() = default;
    ItemSummary(const ItemSummary&) = default;
    ItemSummary(ItemSummary&&) noexcept = default;
    ItemSummary& operator=(const ItemSummary&) = default;
    ItemSummary& operator=(ItemSummary&&) noexcept = default;
    // Its texts are the vault's (titles, user names, sites): wiped when it goes.
    ~ItemSummary();
};

struct BridgeItemField {
    BridgeField key;
    std::optional<std::string> label;
    std::optional<std::string> value;  // none for a concealed value
    bool concealed = false;
    FieldFormat format = FieldFormat::text;
};

struct BridgePasskey {
    std::string credential;
    std::string rp_id;
    std::string user_name;
    std::int64_t created_at = 0;
};

// One whole item as the extension reads it: never a concealed value.
struct BridgeItem {
    std::string id;
    BridgeItemKind kind = BridgeItemKind::login;
    std::string title;
    bool favorite = false;
    std::vector<std::string> tags;
    std::vector<BridgeItemField> fields;
    std::optional<std::string> avatar;
    std::optional<std::string> icon;
    std::optional<CardBrand> card_brand;
    std::string notes;
    bool has_totp = false;
    std::vector<BridgePasskey> passkeys;
    std::vector<std::uint64_t> previous_passwords;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> archived_at;
    std::optional<ItemSharing> sharing;
};

namespace payload {
struct Status {
    BridgeStatus status;
};
struct Items {
    std::vector<ItemSummary> items;
    bool truncated = false;
};
struct Item {
    BridgeItem item;
};
struct Done {};

// One sign-in method a page can use: the login's identifier, the provider's key, the account.
struct SignInEntry {
    std::string item;
    std::string provider;
    std::string account;
};
struct Suggestions {
    std::vector<ItemSummary> logins;
    std::vector<ItemSummary> cards;
    std::vector<ItemSummary> identities;
    std::vector<ItemSummary> sign_ins;
    std::vector<SignInEntry> sign_in_with;
    std::vector<ItemSummary> codes;
};

// The values that fill a page, by the item's kind. The secrets are zeroed on release.
struct FillLogin {
    std::string username;
    vault::SecretString password;
    struct SignIn {
        std::string provider;
        std::string account;
    };
    std::optional<SignIn> sign_in;
};
struct FillCard {
    std::string cardholder_name;
    vault::SecretString number;
    std::optional<std::uint8_t> expiry_month;
    std::optional<std::uint16_t> expiry_year;
    vault::SecretString security_code;
};
struct FillIdentity {
    std::string first_name, middle_name, last_name, email, phone, company, trade_name;
    vault::SecretString tax_id;
    std::string state_registration, line1, line2, city, region, postal_code, country;
};
using FillData = std::variant<FillLogin, FillCard, FillIdentity>;

struct Fill {
    FillData data;
};
struct Code {
    vault::SecretString code;
};
struct Password {
    vault::SecretString password;
    std::uint32_t entropy_bits = 0;
};

enum class LoginOutcome : std::uint8_t { known, new_login, changed };
struct LoginCheck {
    LoginOutcome outcome = LoginOutcome::new_login;
    std::vector<ItemSummary> logins;  // only for changed
};
struct SignInCheck {
    bool known = false;
    std::vector<ItemSummary> logins;
    std::optional<std::string> suggested;
};
struct CodeOffer {
    std::string issuer;
    std::string account;
    bool known = false;
    std::vector<ItemSummary> logins;
    std::vector<std::string> with_code;
    std::optional<std::string> suggested;
};
struct Saved {
    ItemSummary item;
};
// Binary values as unpadded base64url texts.
struct PasskeyChoice {
    std::string credential;
    std::string user_name;
    std::string title;
};
struct Passkeys {
    std::string rp_id;
    std::vector<PasskeyChoice> passkeys;
};
struct PasskeyAssertion {
    std::string credential;
    std::string client_data_json;
    std::string authenticator_data;
    std::string signature;
    std::optional<std::string> user_handle;
};
struct PasskeyOffer {
    std::string rp_id;
    bool excluded = false;
    std::vector<ItemSummary> logins;
    std::optional<std::string> suggested;
};
struct PasskeyCreated {
    ItemSummary item;
    std::string credential;
    std::string client_data_json;
    std::string authenticator_data;
    std::string attestation_object;
    std::string public_key;
};
}  // namespace payload

// The payloads in their fixed order.
using BridgePayload =
    std::variant<payload::Status, payload::Items, payload::Item, payload::Suggestions, payload::Fill,
                 payload::Code, payload::Password, payload::LoginCheck, payload::SignInCheck,
                 payload::CodeOffer, payload::Saved, payload::Passkeys, payload::PasskeyAssertion,
                 payload::PasskeyOffer, payload::PasskeyCreated, payload::Done>;

// The failure codes in their fixed order.
enum class FailureCode : std::uint8_t {
    no_vault,
    vault_exists,
    wrong_password,
    locked,
    not_found,
    invalid_input,
    touch_id_failed,
    not_allowed,
    keys_changed,
    offline,
    server,
    internal,
};

struct BridgeFailure {
    FailureCode code = FailureCode::internal;
    // "field" of invalid_input, "person" of keys_changed, "reason" of server.
    std::string detail;
    // The reason of touch_id_failed: 0 cancelled, 1 locked out, anything else failed.
    std::uint8_t owner_reason = 2;
};

namespace message {
struct Reply {
    std::uint32_t id = 0;
    BridgePayload result;
};
struct Failure {
    std::uint32_t id = 0;
    BridgeFailure error;
};
struct VaultStatus {
    BridgeStatus status;
};
struct OpenPopup {};
struct ItemsChanged {};
struct FillPage {
    std::string item;  // lower-case hyphenated UUID
    std::string url;
    std::optional<std::string> open;
    bool submit = false;
    bool new_tab = false;
};
}  // namespace message

using BridgeMessage = std::variant<message::Reply, message::Failure, message::VaultStatus, message::OpenPopup,
                                   message::ItemsChanged, message::FillPage>;

// The compact JSON text of a message; the caller zeroes it (through SecretString) once sent.
// Any thread.
[[nodiscard]] vault::SecretString write_bridge_message(const BridgeMessage& message);

}  // namespace kestrava::bridge
