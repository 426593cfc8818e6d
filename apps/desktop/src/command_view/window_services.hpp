// What the command window's hook bindings share: the application's clipboard copier, the item
// usage record and the web-address opener as globals (a test sets doubles before binding), and
// small readers of the open vault, the page and the locale. Main thread.
#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/clipboard_copy.hpp"
#include "command/actions/activation_plan.hpp"
#include "command/actions/browser_link.hpp"
#include "command/actions/usage_record.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/draft/draft.hpp"

class QWidget;

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class CommandWindow;

// The one clipboard copier of the application and the clipboard it writes to.
struct ClipboardService {
    static constexpr std::string_view kGlobalName = "kestrava::clipboard::ClipboardService";
    std::shared_ptr<clipboard::Clipboard> clipboard;
    std::shared_ptr<clipboard::ClipboardCopier> copier;
};

// The times each item was used, loaded from usage.json when the bindings start.
struct ItemUsageService {
    static constexpr std::string_view kGlobalName = "kestrava::command::ItemUsageService";
    std::shared_ptr<command::actions::UsageRecord> record;
};

struct UrlOpenerService {
    static constexpr std::string_view kGlobalName = "kestrava::opener::UrlOpenerService";
    std::shared_ptr<command::actions::UrlOpener> opener;
};

// Sets the three services that are missing: the system clipboard with the ClearClipboard
// setting, the usage record of the account's data folder (none without an account), and the
// desktop's opener. A lock clears this program's secret copies.
void install_window_services(globals::Globals& globals);

// The open vault; null while locked.
[[nodiscard]] std::shared_ptr<vault::db::SharedVault> open_vault(const globals::Globals& globals);
// The page the window was brought forward for, kept only when it is an http or https page.
[[nodiscard]] std::optional<command::actions::PageAddress> requested_web_page(
    const globals::Globals& globals);
// The region and date order of the user's locale, for drafts.
[[nodiscard]] vault::DraftContext locale_draft_context();
[[nodiscard]] bool window_is_pinned(const globals::Globals& globals);
// The one pin switch of the list key, the details, the form and the generator: flips the
// pinned-window setting, applies it to the main window's level and the taskbar presence,
// saves it with the settings (a failure goes to standard error) and hands it to the panes of
// `window` (the main window's command window when null).
void toggle_pinned(globals::Globals& globals, CommandWindow* window = nullptr);
// Puts the text on the clipboard through the copier; nothing without one.
void copy_text(globals::Globals& globals, vault::SecretString text, bool secret);
[[nodiscard]] bool clearing_on(const globals::Globals& globals);
// One use of the item now.
void mark_used(globals::Globals& globals, const vault::ItemId& item);

// The command window of a top-level window (or the window itself); null when none.
[[nodiscard]] CommandWindow* command_window_in(QWidget* window);

}  // namespace kestrava::command_view
