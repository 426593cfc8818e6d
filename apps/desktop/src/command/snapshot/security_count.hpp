// The security count: which live, unarchived items the user may edit show an alert not
// ignored, and the password-reuse index it counts from. Made whole for a listing (on the lent
// threads of its runner), or brought along for the items a follow reads again, changing the
// published index in place or a copy of it. Any thread; the published index is changed in place
// only where nothing but the main thread's global holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command/snapshot/rows.hpp"
#include "kestrava/vault/security/security_report.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::command::snapshot {

struct ChangedSection;  // follow_read.hpp

struct SecuritySection {
    std::shared_ptr<vault::ReuseIndex> reuse;
    std::set<ItemId> with_issue;
};

// Whether a counted item shows an alert that is not ignored.
bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::ReuseIndex& reuse, std::int64_t now, bool can_edit);
// The same with the login's fingerprint made beforehand (empty for any other item).
bool shows_issue(const vault::SecurityState& state, const vault::SecurityItemView& view,
                 const vault::SecretString& fingerprint, const vault::ReuseIndex& reuse, std::int64_t now,
                 bool can_edit);

// `previous` is the published index, taken again when the rows count the same: counting anew
// and dropping the old one cost more than the comparison.
SecuritySection check_security(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner,
                               const std::shared_ptr<const vault::ReuseIndex>& previous = nullptr);

// check_security over the vault's own security state.
SecuritySection read_security_section(db::OpenVault& vault, const FirstSection& rows, std::int64_t now,
                                      const vault::ParallelRunner& runner,
                                      const std::shared_ptr<const vault::ReuseIndex>& previous);

// Whether two counted rows (live, unarchived logins with a password) share a password: only
// then does the reuse index count one as reused. Without such a pair and without an alert that
// needs no reuse count (shows_issue_without_reuse), check_security counts nothing.
bool reuses_a_password(const FirstSection& rows, const vault::ParallelRunner& runner);
// Whether a counted row shows an alert that needs no reuse count (breached, weak, expiring):
// then check_security counts it too, so its count is not 0. Stops looking once one is found.
bool shows_issue_without_reuse(const vault::SecurityState& state, const FirstSection& rows, std::int64_t now,
                               const vault::ParallelRunner& runner);

// The day of a time in milliseconds, as the count's expiring alerts read it.
std::int64_t day_of(std::int64_t millis);

// A change made in place to the published reuse index, undone when dropped unless kept: the
// entries of the items it changed as they were before.
class ReuseEdit {
  public:
    ReuseEdit() = default;
    ReuseEdit(ReuseEdit&& other) noexcept
        : index_(std::exchange(other.index_, nullptr)), before_(std::move(other.before_)) {}
    ReuseEdit& operator=(ReuseEdit&&) = delete;
    ~ReuseEdit() {
        if (index_ != nullptr) restore();
    }
    [[nodiscard]] bool active() const { return index_ != nullptr; }
    void start(vault::ReuseIndex& index) { index_ = &index; }
    // Notes an item's entry before its first change.
    void note(const vault::ItemId& id) {
        const auto it = index_->by_item.find(id);
        before_.emplace_back(id, it == index_->by_item.end()
                                     ? std::nullopt
                                     : std::optional<vault::FingerprintKey>(it->second));
    }
    void keep() { index_ = nullptr; }

  private:
    void restore() {
        auto& ix = *index_;
        for (auto& [id, fingerprint] : before_) {
            if (const auto it = ix.by_item.find(id); it != ix.by_item.end()) {
                if (const auto count = ix.by_fingerprint.find(it->second); count != ix.by_fingerprint.end())
                    if (--count->second == 0) ix.by_fingerprint.erase(count);
                ix.by_item.erase(it);
            }
            if (!fingerprint) continue;
            ++ix.by_fingerprint[*fingerprint];
            ix.by_item[id] = *fingerprint;
        }
    }

    vault::ReuseIndex* index_ = nullptr;
    std::vector<std::pair<vault::ItemId, std::optional<vault::FingerprintKey>>> before_;
};

// What recount_changed makes of the listed rows between its reads of the vault: their views and
// fingerprints, whether any moves its password's count, and the passwords whose count crossed
// 2 with other logins using them (`others` of those, which only a read of them checks again).
struct ListedCount {
    vault::SecurityState security;
    std::vector<vault::SecurityItemView> views;
    std::vector<std::optional<vault::SecretString>> fingerprints;
    bool moved = false;
    const vault::ReuseIndex* reuse = nullptr;  // the index moved, when `moved`
    std::vector<vault::FingerprintKey> crossing;
    std::size_t others = 0;
};

// The reuse index and the security count brought along for the items a follow read again
// (`out.rows`, the items `ids`): the listed items and every other login whose password's count
// crosses 2 are checked again (`out.issues`); the index is changed in `own` when given, else in
// a copy (`out.reuse`), and stays as it is when no listed item moves its count. False where
// only a full reload can tell (another login that a count touched is gone).
db::VaultResult<bool> recount_changed(db::OpenVault& vault, const std::set<ItemId>& ids,
                                      const vault::ReuseIndex& previous_reuse, vault::ReuseIndex* own,
                                      std::int64_t now, ChangedSection& out);

// recount_changed in its steps, for a reader that counts with the vault free: count_listed over
// the security state read beforehand (no vault; the rows on the runner's threads), then
// check_others with the vault held, which reads nothing unless `others` is set.
ListedCount count_listed(vault::SecurityState security, const vault::ReuseIndex& previous_reuse,
                         vault::ReuseIndex* own, std::int64_t now, const vault::ParallelRunner& runner,
                         ChangedSection& out);
db::VaultResult<bool> check_others(db::OpenVault& vault, const std::set<ItemId>& ids,
                                   const ListedCount& count, std::int64_t now, ChangedSection& out);

}  // namespace kestrava::command::snapshot
