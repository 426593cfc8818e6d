// Carrying out one read request of an extension: its answer (a payload or a failure) and what
// the application's main thread does afterwards. Runs on the connection's thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/bridge/messages.hpp"
#include "kestrava/bridge/owner_check.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::bridge {

// The vault's items as the lists of `search` and `suggest` read them, kept between requests
// until the vault changes (any row written) and dropped when it locks. After a change that a
// publication of the vault named, only the items it named are read again; after any other
// change, the whole list. Thread-safe.
class ListingCache;
[[nodiscard]] std::shared_ptr<ListingCache> make_listing_cache();
void clear_listing_cache(ListingCache& cache);
// Past this many items written since, the list is read whole again rather than item by item.
inline constexpr std::size_t kListingItemsReadAgain = 4096;
// What a publication of `vault` names as written after its change count `from` up to `to`
// (null: not known). Writes no publication covers, and changes of the site icons, the account
// row or the keys, still read the whole list again.
void note_vault_changes(ListingCache& cache, const vault::db::SharedVault& vault, std::uint64_t from,
                        std::uint64_t to, const vault::db::VaultChanges* changes);
// How often the lists were read in full and how often just their changed items were.
struct ListingReads {
    std::uint64_t full = 0;
    std::uint64_t changed_items = 0;
    friend bool operator==(const ListingReads&, const ListingReads&) = default;
};
[[nodiscard]] ListingReads listing_reads(const ListingCache& cache);

// What the request service knows when a request arrives; read only.

struct DispatchContext {
    std::vector<std::string> shortcut;
    // The open vault, or null while locked or without a vault.
    std::shared_ptr<vault::db::SharedVault> vault;
    bool has_local_vault = false;
    bool light_theme = false;
    bool submit_after_fill = false;
    // The search folding of the application's item search (decomposition, marks dropped,
    // lower case); the same text must give the same folding on every call.
    std::function<std::string(std::string_view)> fold;
    // Told the kind of each item filled into a page (the usage event); must not wait.
    std::function<void(vault::ItemContentKind)> filled;
    // None: every list request reads the vault afresh.
    std::shared_ptr<ListingCache> listing;
};

namespace follow_up {
struct None {};
struct Copy {
    vault::SecretString text;
    bool concealed = false;
};
struct ShowApp {};
// An item was written: the windows reread the vault and a sync run is asked for.
struct Saved {};
// An http or https page address, or none.
struct ShowPage {
    std::optional<std::string> page;
};
}  // namespace follow_up

using FollowUpAction =
    std::variant<follow_up::None, follow_up::Copy, follow_up::ShowApp, follow_up::ShowPage, follow_up::Saved>;

struct DispatchOutcome;

// A passkey request checked and looked up, waiting for the owner: `finish` runs only once the
// owner confirmed, with the context as it is then (it reads the vault again).
struct OwnerStep {
    OwnerCheckKind kind = OwnerCheckKind::PasskeySignIn;
    std::string site;
    std::function<DispatchOutcome(const DispatchContext&)> finish;
};

struct DispatchOutcome {
    std::variant<BridgePayload, BridgeFailure> answer;
    // None with a failure, but for a new item that was saved and could not be given its space:
    // Saved, since the item is in the vault all the same.
    FollowUpAction follow_up;
    // Set instead of an answer (the answer is then a placeholder) when the owner must confirm.
    std::optional<OwnerStep> owner;
};

// The answer to one request, or the owner step of a passkey sign-in or creation. Vault work
// runs under the shared vault's lock, never while the owner is asked. Never fails otherwise;
// writes only the vault-failure and passkey-failure lines.
[[nodiscard]] DispatchOutcome dispatch_bridge_request(const DispatchContext& context,
                                                      const BridgeRequest& request);

// The request's whole answer: dispatches it and, for a passkey use or creation, asks the owner
// (one prompt at a time, under `prompt_lock`) and finishes with a fresh context. An owner who
// does not confirm gives touch_id_failed with the outcome's reason and nothing is written.
[[nodiscard]] DispatchOutcome answer_bridge_request(const std::function<DispatchContext()>& context,
                                                    const BridgeRequest& request, std::mutex& prompt_lock,
                                                    OwnerConfirmer* confirmer, bool portuguese);

// The failure an extension is told for a vault failure. Unexpected kinds become "internal",
// after "kestrava: vault error: <message>" on standard error.
[[nodiscard]] BridgeFailure bridge_failure_of(const vault::VaultError& error);

// A reply or failure message for a dispatched request.
[[nodiscard]] BridgeMessage answer_message(std::uint32_t id, DispatchOutcome& outcome);

}  // namespace kestrava::bridge
