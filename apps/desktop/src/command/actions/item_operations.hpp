// What the command window does to one chosen item: carry out the activation plan (answer an
// AutoFill request, save a waiting code, fill or open the browser's page, or copy the main
// value), flip its favourite mark and add the page's site to a login. The window binds the
// services; every vault change runs under the open vault's lock. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "command/actions/activation_plan.hpp"
#include "command/actions/browser_link.hpp"
#include "command/actions/menus.hpp"
#include "command/vault_entry.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::command::actions {

struct ItemServices {
    vault::db::SharedVault* vault = nullptr;
    BrowserBridge* bridge = nullptr;  // none: no bridge server runs
    UrlOpener* opener = nullptr;
    CodeLinkQueue* code_links = nullptr;
    // Answers the waiting AutoFill request with the item; false when none waited.
    std::function<bool(const vault::ItemId&)> answer_autofill;
    std::function<void(const vault::ItemId&)> mark_used;
    // Copies the item's main value with its toast (the window's copy from the list).
    std::function<void(const vault::ItemId&)> copy_main_field;
    // Drops the window's pending task and hides the application.
    std::function<void()> end_visit;
    std::function<void()> notify_vault_changed;
    std::function<void()> request_sync;
    std::function<void()> reload_vault;
    std::function<void(std::string)> show_toast;
    // Opens the item form on the item with the one-time-code field replaced by `uri`.
    std::function<void(vault::Item, vault::SecretString uri)> open_form_with_code;
    // The real-time clock in milliseconds.
    std::function<std::int64_t()> now = [] { return vault::current_time_millis(); };
};

// Plans and carries out the choice of `entries[index]`; nothing when the index is outside.
void activate_entry(std::span<const VaultEntry> entries, std::size_t index, const WaitingForUser& waiting,
                    ItemServices& services);

// Asks every connected extension to fill `page` with the item; without a taker, copies.
void fill_in_browser(ItemServices& services, const vault::ItemId& item, const std::string& page,
                     const std::optional<std::string>& open, bool submit);

// Opens the site in a new tab of the most recently active paired extension, else with the
// system's opener followed by a copy of the main value.
void open_site_in_new_tab(ItemServices& services, const vault::ItemId& item, const std::string& site);

// Attaches the oldest waiting code to a login without one; false when nothing was saved.
bool save_code_to_item(ItemServices& services, const VaultEntry& entry);
// Opens the form of a login that has a code, with the waiting code in place of it.
void edit_with_code(ItemServices& services, const VaultEntry& entry);

// Flips the favourite mark, leaving the updated time alone. Writes the failure to standard
// error and answers false.
bool toggle_favorite(ItemServices& services, const vault::ItemId& item);

// Replaces a login's blank websites by the page's origin appended, then fills the page. Other
// kinds are left alone. Writes the failure to standard error and answers false.
bool save_site(ItemServices& services, const vault::ItemId& item, const PageAddress& page);

// The panes and windows an item menu entry opens; each is filled by its own module.
struct ItemMenuHooks {
    std::function<void(const vault::ItemId&)> open_item_form;
    std::function<void(std::size_t entry)> open_details_sharing;  // details, then its share panel
    std::function<void(const vault::ItemId&)> move_item_to_space;
    std::function<void(const vault::ItemId&, bool restoring_allowed)> open_item_history;
    std::function<void(std::size_t entry)> set_archived;
    std::function<void(std::size_t entry)> request_trash;
    std::function<void(const vault::ItemId&)> restore_item;
    std::function<void(const vault::ItemId&)> request_delete_forever;
};

// Runs one entry of the item actions menu (its code; codes past the last save the site) on
// the menu's item, closing the popup first. Nothing while no item menu is set up, and nothing
// at all for Move when the item may not be moved.
void run_item_action(PopupState& popup, std::uint8_t code, std::span<const VaultEntry> entries,
                     const WaitingForUser& waiting, ItemServices& services, const ItemMenuHooks& menu,
                     const PopupHooks& popup_hooks);

}  // namespace kestrava::command::actions
