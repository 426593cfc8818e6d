// The action of the history's selected row: an earlier version becomes the item's current
// copy in the local vault, or a previous password goes to the clipboard as a secret. Main
// thread; the stored copy is read and the restored one written under one hold of the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "command/details/history/history_state.hpp"
#include "kestrava/vault/db/error.hpp"

namespace kestrava::command::details::history {

struct RestoreServices {
    vault::db::SharedVault* vault = nullptr;
    // Puts the text on the clipboard marked as a secret (cleared later while clearing is on).
    std::function<void(const vault::SecretString&)> copy_secret;
    // Whether the clipboard is cleared after a while; true when the setting is unknown.
    std::function<bool()> clipboard_clearing;
    std::function<void()> notify_vault_changed;
    std::function<void()> request_sync;
    std::function<std::int64_t()> now_ms;  // the real-time clock unless a test injects one
    std::function<void(std::string_view)> log;
};

// The copy that a restore writes: the version's fields, with the stored copy's archive time and
// favourite mark, an updated time past both the clock and the stored one, and for a passkey
// that is still stored under the same credential id the larger of the two counters, so a
// relying party never sees a counter go back.
[[nodiscard]] vault::Item restored_copy(const vault::Item& version, const vault::Item& stored,
                                        std::int64_t now_ms);

// Runs the selected row's action. Restored after a version was written; a toast after a
// password was copied; none otherwise (failures are logged, nothing is shown).
[[nodiscard]] std::optional<HistoryEvent> restore_version(const HistoryState& state,
                                                          const RestoreServices& services);

}  // namespace kestrava::command::details::history
