// What the command window's lists read of state kept elsewhere: the page the window was
// summoned for, a waiting verification-code link, a waiting AutoFill request, the usage
// table, the chosen item's action flags and the home notice sources. Each accessor answers
// "none" by default; the subsystems that own the state override it. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command {

struct CommandState;

// A copy of the oldest waiting verification-code link: its two labels (the secret is not
// copied here). Texts are zeroed when the copy is dropped.
struct WaitingCodeLink {
    vault::SecretString issuer;
    vault::SecretString account_name;
};

// A copy of the AutoFill request that waits for the user's choice.
struct PendingAutofillRequest {
    std::optional<vault::Url> page;
    std::optional<std::string> relying_party;
    bool wants_code = false;
    std::optional<vault::ItemId> item;  // the item the request names: listed first
};

// The packed description of an item that the actions menus use; its bits belong to the item
// actions.
struct ActionFlags {
    std::uint64_t bits = 0;
    friend bool operator==(const ActionFlags&, const ActionFlags&) = default;
};

// One home notice row as the notices compare them: its kind (the kNotice constants of
// `command/home_notices.hpp`) and every text, id and flag. Texts by kind: recovery
// {available_at}; received item {sharer's name, item title}; keeping asked or agreed {e-mail}
// or {e-mail, name}; space invitation {inviter's e-mail, space name}; revoked computer none.
struct HomeNoticeRow {
    std::uint8_t kind = 0;
    std::vector<std::string> texts{};
    std::optional<vault::ItemId> id{};  // the received item
    bool flag = false;
    std::uint8_t level = 0;                  // the received item's share level
    std::optional<vault::IdBytes> person{};  // whose spare key is asked for
    friend bool operator==(const HomeNoticeRow&, const HomeNoticeRow&) = default;
};

// The spare-key card of the home view: its variant (0 nobody keeps, 1 invited, 2 invited and
// counted), the spare-key kinds it is about, the counted form's total and the invitation it
// follows (the invited e-mail, the person's name, accepted, and whether that address has no
// account yet).
struct SpareKeySummary {
    std::uint8_t variant = 0;
    std::vector<std::uint8_t> kinds;
    std::uint64_t total = 0;
    std::string keeper{};
    std::optional<std::string> keeper_name{};
    bool accepted = false;
    bool no_account = false;
    friend bool operator==(const SpareKeySummary&, const SpareKeySummary&) = default;
};

class CommandOutside {
  public:
    virtual ~CommandOutside() = default;
    // The page the window was last brought forward for (`RequestedPage`).
    [[nodiscard]] virtual std::optional<vault::Url> requesting_page() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<WaitingCodeLink> waiting_code_link() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<PendingAutofillRequest> pending_autofill_request() const {
        return std::nullopt;
    }
    // A copy of the account state's usage table, taken under that state's lock; empty when the
    // account state is absent.
    [[nodiscard]] virtual vault::UsageTable usage_table() const { return {}; }
    // The item's action flags; none when the item cannot be read (the implementation writes
    // "kestrava: could not read the item: " and the error to standard error).
    [[nodiscard]] virtual std::optional<ActionFlags> chosen_item_flags(const vault::ItemId&) const {
        return std::nullopt;
    }
    // The home notice rows and the spare-key summary; empty while the home view shows none.
    [[nodiscard]] virtual std::vector<HomeNoticeRow> home_notice_rows(const CommandState&) const {
        return {};
    }
    [[nodiscard]] virtual std::optional<SpareKeySummary> spare_key_summary(const CommandState&) const {
        return std::nullopt;
    }
};

}  // namespace kestrava::command
