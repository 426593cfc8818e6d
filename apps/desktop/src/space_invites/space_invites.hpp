// The incoming invitations to shared spaces: the `Invites` global that every window showing them
// reads, the one refresher that asks the service again (at most one fetch at a time, any number
// of requests meanwhile leading to exactly one more), the change that tells the global's observers
// and the copy readers take. Main thread; the fetch runs on the "kestrava-api" pool.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "globals/globals.hpp"
#include "kestrava/sync/spaces/invitations.hpp"

namespace kestrava::space_invites {

// An invitation as the account layer gives it: its id and its space's id, the space's name, the
// inviter's address, the role offered and the time it stays open until, as the service wrote it.
using PendingInvitation = sync::IncomingInvitation;

struct Invites {
    static constexpr std::string_view kGlobalName = "kestrava::space_invites::Invites";
    std::vector<PendingInvitation> invitations;  // the service's last list, in its order
    bool loaded = false;       // a fetch succeeded at least once; only a fresh global clears it
    bool fetching = false;     // a fetch is under way
    bool fetch_again = false;  // one more fetch follows the running one
    // Raised by every reset: a fetch carries the generation it started in, and an answer of
    // another generation (an account signed in since) is dropped without touching the flags.
    std::uint64_t generation = 0;
};

// Changes the global with `change` and notifies its observers. Only where the global exists.
void space_invites_mut(globals::Globals& globals, const std::function<void(Invites&)>& change);

// Fetches the list again. Nothing while the `Invites` or `Accounts` global is absent or no vault
// is open; while a fetch runs, only marks that one more follows. On success the list is replaced
// and `loaded` set; a failure keeps the old list and is neither shown nor written.
void refresh_space_invites(globals::Globals& globals);

// A copy of the list; empty while the global is absent.
[[nodiscard]] std::vector<PendingInvitation> pending_space_invitations(const globals::Globals& globals);

// Replaces the global with a fresh empty one of the next generation (start-up, and a sign-in or
// sign-up), telling its observers; a fetch still running for the old one is dropped when it ends,
// even when a fetch of the fresh one has started meanwhile.
void reset_space_invites(globals::Globals& globals);

}  // namespace kestrava::space_invites
