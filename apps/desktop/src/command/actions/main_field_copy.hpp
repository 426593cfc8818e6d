// Copying an item's main value from the list: read the live item, copy the field its kind
// names, count the use; the window then shows the toast and the row's "copied" mark.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "clipboard/clipboard_copy.hpp"
#include "command/actions/usage_record.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::command::actions {

struct MainFieldCopy {
    std::string toast;   // the field's "copied" text
    std::string notice;  // the clearing notice, empty when none
    bool secret = false;
};

// None, quietly, for a locked vault, a missing or trashed item and an empty main field.
[[nodiscard]] std::optional<MainFieldCopy> copy_entry_main_field(vault::db::SharedVault& vault,
                                                                 const vault::ItemId& item,
                                                                 clipboard::ClipboardCopier& copier,
                                                                 UsageRecord* usage, bool clearing_on);

// The row mark of the latest copy: an item's field (0), a one-time code (1) or none (2).
struct CopiedMark {
    std::uint8_t kind = 2;
    vault::ItemId item;
    friend bool operator==(const CopiedMark&, const CopiedMark&) = default;
};
inline constexpr std::uint8_t kCopiedField = 0;
inline constexpr std::uint8_t kCopiedCode = 1;
inline constexpr std::uint8_t kCopiedNone = 2;

// Shows the toast; when a toast window went up, ends the window's visit (cancels its pending
// task and hides the application).
using ShowToast = std::function<bool(const std::string& text, const std::optional<std::string>& detail)>;
void show_toast_then_hide(const std::string& text, const std::optional<std::string>& detail,
                          const ShowToast& show, const std::function<void()>& end_visit);

// The "copied" toast of a copy just made, with the clearing notice under a secret while
// clearing is on.
void copy_with_clear_notice(const std::string& toast, bool secret, bool clearing_on, const ShowToast& show,
                            const std::function<void()>& end_visit);

}  // namespace kestrava::command::actions
