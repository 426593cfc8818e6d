// An extension's request read whole: its number, its kind and the kind's members, by one strict
// reader that refuses anything not exactly of the expected form, without saying why.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/bridge/requests.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::bridge {

// In the order of kRequestKinds; "method" may give the index.
enum class RequestKind : std::uint8_t {
    status,
    search,
    get_item,
    copy_field,
    copy_totp,
    show_app,
    show_page,
    suggest,
    fill,
    fill_code,
    generate_password,
    check_login,
    save_login,
    update_login,
    check_sign_in,
    check_code,
    save_code,
    save_sign_in,
    passkey_find,
    passkey_sign_in,
    passkey_offer,
    passkey_create,
};

// The fields an extension may ask to copy, in their fixed order.
enum class FieldKind : std::uint8_t {
    username,
    password,
    previousPassword,
    url,
    cardIssuer,
    cardholderName,
    cardNumber,
    cardExpiry,
    securityCode,
    pin,
    fullName,
    email,
    phone,
    company,
    taxId,
    address,
    legalName,
    tradeName,
    companyId,
    stateRegistration,
    contactName,
    keyId,
    apiSecret,
    host,
    expiresOn,
    custom,
};
inline constexpr std::array<std::string_view, 26> kFieldKinds = {"username",
                                                                 "password",
                                                                 "previousPassword",
                                                                 "url",
                                                                 "cardIssuer",
                                                                 "cardholderName",
                                                                 "cardNumber",
                                                                 "cardExpiry",
                                                                 "securityCode",
                                                                 "pin",
                                                                 "fullName",
                                                                 "email",
                                                                 "phone",
                                                                 "company",
                                                                 "taxId",
                                                                 "address",
                                                                 "legalName",
                                                                 "tradeName",
                                                                 "companyId",
                                                                 "stateRegistration",
                                                                 "contactName",
                                                                 "keyId",
                                                                 "apiSecret",
                                                                 "host",
                                                                 "expiresOn",
                                                                 "custom"};
// Whether the kind names one entry of a list (earlier passwords, site addresses, custom fields).
[[nodiscard]] constexpr bool field_has_position(FieldKind kind) noexcept {
    return kind == FieldKind::previousPassword || kind == FieldKind::url || kind == FieldKind::custom;
}

struct BridgeField {
    FieldKind kind = FieldKind::username;
    std::uint32_t position = 0;  // only for the kinds with a position
    bool operator==(const BridgeField&) const = default;
};

struct GeneratorOptions {
    std::uint32_t length = 0;
    bool lowercase = false;
    bool uppercase = false;
    bool digits = false;
    bool symbols = false;
    bool avoid_ambiguous = false;
    bool operator==(const GeneratorOptions&) const = default;
};

// One request. Each kind fills only its own members (the rest keep their defaults); `item` is
// none only where the kind makes it optional, `rp_id` where the page named none. Every text
// is zeroed when the request is released: a page's address and a user name become a login's.
struct BridgeRequest {
    BridgeRequest() = default;
    BridgeRequest(const BridgeRequest&) = default;
    BridgeRequest(BridgeRequest&&) = default;
    BridgeRequest& operator=(const BridgeRequest&) = default;
    BridgeRequest& operator=(BridgeRequest&&) = default;
    ~BridgeRequest();

    RequestKind kind = RequestKind::status;
    std::string query;
    std::optional<std::string> item;
    std::string url;
    BridgeField field;
    GeneratorOptions options;
    std::string username;
    vault::SecretString password;
    std::string provider;
    std::string account;
    vault::SecretString link;
    bool replace = false;
    std::optional<std::string> rp_id;
    std::vector<std::string> allow;
    std::vector<std::string> exclude;
    std::string credential;
    std::string challenge;
    std::string user_id;
    std::string user_name;
    std::string user_display_name;
};

struct BridgeCall {
    std::uint32_t id = 0;
    BridgeRequest request;
};

// Reads one opened plaintext: one JSON object (nesting below 128 levels, nothing after it but
// white space) with a count "id" and a "method" by name or index, and the kind's members in
// their forms; unknown members are skipped, a repeated member refuses. None on any refusal;
// the caller answers invalid_request_failure(). Pure; any thread.
[[nodiscard]] std::optional<BridgeCall> read_bridge_request(std::span<const std::uint8_t> plaintext);

}  // namespace kestrava::bridge
