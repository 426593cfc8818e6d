// The security review's data: the findings of the items the command window lists, read from the
// open vault under one hold of its lock, their groups and order, and the flat rows that the
// list's selection, drawing and actions index. Qt-free.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command/vault_entry.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/security/security_report.hpp"

namespace kestrava::command::security_list {

// One finding as the list keeps it: no basis, only whether a dismissal matches it.
using SecurityFinding = vault::SecurityAlert;
using EntryMap = std::map<vault::ItemId, VaultEntry>;

struct SecurityRow {
    enum class Tag : std::uint8_t { Finding = 0, IgnoredHeader = 1, Ignored = 2 };
    Tag tag = Tag::Finding;
    std::size_t index = 0;  // into the findings; none for the header
    friend bool operator==(const SecurityRow&, const SecurityRow&) = default;
};

struct FindingGroup {
    vault::AlertKind kind;
    std::vector<std::size_t> indices;
};

struct ReviewData {
    std::vector<SecurityFinding> findings;
    bool breach_check = false;
};

// The state the review and an ignore compute with. A record whose members cannot be read as a
// state gives the empty state, but its well-formed dismissals still count, so that what an
// ignore stored on such a record hides its finding.
[[nodiscard]] vault::SecurityState review_state(const vault::SecurityObject& record);

// Every finding over the vault's live items in item order, findings of an item in kind order;
// empty while locked. `now` is milliseconds since 1970.
[[nodiscard]] ReviewData read_review(vault::db::SharedVault* vault, std::int64_t now);

// Keeps the findings of items that have an entry the user may change.
[[nodiscard]] std::vector<SecurityFinding> keep_listed(std::vector<SecurityFinding> findings,
                                                       const EntryMap& entries);

// The entry's title, else its kind's name, else empty.
[[nodiscard]] std::string item_name(const EntryMap& entries, const vault::ItemId& id);

// Lower kind first, then item name by bytes (a prefix first); stable.
[[nodiscard]] std::vector<FindingGroup> group_findings(std::span<const SecurityFinding> findings,
                                                       const EntryMap& entries);
[[nodiscard]] std::vector<SecurityRow> security_rows(std::span<const SecurityFinding> findings,
                                                     const EntryMap& entries, bool show_ignored);

}  // namespace kestrava::command::security_list
