// Everything the details pane shows that depends on the vault, computed in one pass into a
// plain record: title, notices, rows, badges, dates and the facts the actions menu reads. The
// caller holds the open vault's lock for the whole call. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backup/spare_keys.hpp"
#include "command/details/detail_rows.hpp"
#include "command/details/sheet_dialog.hpp"
#include "command/outside_state.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/security/security_report.hpp"

namespace kestrava::command::details {

// Targets of a notice's button besides the field codes 0-34.
inline constexpr std::int64_t kNoticeEdit = -1;
inline constexpr std::int64_t kNoticeUnarchive = 35;
inline constexpr std::int64_t kNoticeRestore = 36;
inline constexpr std::int64_t kNoticeNewCode = 37;
inline constexpr std::int64_t kNoticeLeave = 38;
inline constexpr std::int64_t kNoticeDuplicate = 39;

struct NoticeAction {
    std::string label{};
    std::int64_t target = 0;
    friend bool operator==(const NoticeAction&, const NoticeAction&) = default;
};

struct DetailNotice {
    std::string icon{};
    std::string text{};
    std::optional<NoticeAction> action{};
    std::uint8_t tone = 0;  // 0 neutral, 1 information, 2 warning, 3 danger
    friend bool operator==(const DetailNotice&, const DetailNotice&) = default;
};

struct FieldBadge {
    std::string text{};
    std::uint8_t tone = 0;
    friend bool operator==(const FieldBadge&, const FieldBadge&) = default;
};

// Who asked the user to keep an item, and who keeps the user's own spare key.
struct DetailsContext {
    std::optional<std::string> asker_email{};
    std::optional<std::string> asker_name{};
    vault::db::Id16 asker_id{};
    std::optional<std::string> keepers_text{};
    // The keepers of the user's own spare key: how many, and those the spare-key state names.
    std::uint64_t keeper_count = 0;
    std::vector<KeeperPerson> keepers{};
    // The keeper invitations of the user's own spare key that still wait.
    std::uint64_t waiting_invitations = 0;
    // The service signed this computer out: nothing here can reach the account's people.
    bool signed_out = false;
    friend bool operator==(const DetailsContext&, const DetailsContext&) = default;
};

// The person who shared the item, as a received notice names them.
struct ReceivedFrom {
    std::string email{};
    std::optional<std::string> name{};
    std::uint8_t level = 0;
};

struct DetailsState {
    std::optional<std::int64_t> trashed_at{};
    std::vector<DetailRow> rows{};
    std::vector<std::string> tags{};
    std::string account_email{};
    std::vector<DetailNotice> notices{};
    std::string title{};
    std::string subtitle{};
    std::string dates{};
    std::optional<std::string> owner_name{};
    std::map<std::uint64_t, FieldBadge> field_badges{};
    std::uint64_t primary_row = 0;
    std::uint32_t others_with_access = 0;
    std::uint8_t spare_key_state = 2;  // 0 own spare key, 1 kept for another person, 2 none
    std::uint8_t spare_key_kind = 2;   // 0 account key, 1 recovery code, 2 neither
    bool favorite = false;
    bool archived = false;
    bool on_server = false;
    std::uint8_t access_level = 2;  // 0 view, 1 edit, 2 manage
    std::uint8_t move_state = 0;    // 0 movable, 1 refused for non-managers, 2 not offered
    std::uint8_t kind = 0;
    std::uint8_t card_issuer = 255;
};

// Zeroes every text of the record in place (they are the item's, and a record's strings are
// freed as plain strings): before a record is dropped or replaced.
void wipe_details_state(DetailsState& state) noexcept;

// The action flags of the actions menus for the state.
[[nodiscard]] ActionFlags state_action_flags(const DetailsState& state);

// A recognised spare-key item and its recognition live with the spare-key state.
using backup::spare_key_of_item;
using backup::SpareKey;

// What the spare-key state knows about the item, handed in by its owner.
struct SpareKeyFacts {
    struct Own {
        std::vector<KeeperPerson> keepers{};
        std::uint64_t count = 0;
        std::uint64_t invitations = 0;
    };
    struct Asker {
        std::string email{};
        std::optional<std::string> name{};
        vault::db::Id16 id{};
    };
    std::map<vault::ItemId, Own> own{};         // the user's own spare keys
    std::map<vault::ItemId, Asker> kept_for{};  // spare keys the user keeps for others
};
// "1 person" / "%{count} people".
[[nodiscard]] std::string people_count_text(std::uint64_t count);
// Without facts (no spare-key state yet) everything is absent.
[[nodiscard]] DetailsContext details_context(const vault::ItemId& item, const SpareKeyFacts* facts);

struct StateInputs {
    std::int64_t now = 0;                      // milliseconds since 1970
    const vault::ReuseIndex* reuse = nullptr;  // the last load's counts; none: counted here
    std::string_view region = "US";            // phone numbers without a country prefix
};

[[nodiscard]] vault::db::VaultResult<DetailsState> details_state(vault::db::OpenVault& vault,
                                                                 const vault::ItemId& item,
                                                                 const std::optional<ReceivedFrom>& received,
                                                                 const DetailsContext& context,
                                                                 const StateInputs& inputs);

// The item's flags for the list's menus (none and a line on standard error when unreadable).
[[nodiscard]] std::optional<ActionFlags> chosen_item_flags(vault::db::OpenVault& vault,
                                                           const vault::ItemId& item, std::int64_t now);

}  // namespace kestrava::command::details
