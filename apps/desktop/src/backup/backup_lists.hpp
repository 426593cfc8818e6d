// What a finished sync run brings the spare-key state: the service's invitations and keeping
// requests, with this device's answers to keeping requests laid over them, and the mark that
// the state now knows what the service says (`backup_known`). Qt-free; main thread.
#pragma once

#include <optional>

#include "backup/keeper_state.hpp"

namespace kestrava::backup {

// Takes a successful run's lists. With lists: the answers pruned to those the service still
// needs (a declined one while the request is listed, an agreed one while it is listed
// unagreed), then a copy with the answers applied stored and `backup_known` set. Without lists
// only `backup_known` is set; lists already known stay. Nothing shown changes when the lists
// equal the state's (after the answers) and `backup_known` is set already. True when what the
// windows show changed (the answers are not shown).
bool take_backup_lists(State& state, const std::optional<sync::Backup>& lists);

// A run that ended offline or with this computer removed: no lists will come, so the windows
// stop waiting for them. Sets `backup_known` when it is clear and the account owns a spare key;
// true when it did.
bool settle_backup_known(State& state);

}  // namespace kestrava::backup
