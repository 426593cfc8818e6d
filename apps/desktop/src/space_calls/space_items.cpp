// The item operations of spaces: each one's argument record and its request over the sync library.
#include "space_calls/space_items.hpp"

#include "kestrava/sync/spaces/group_access.hpp"
#include "kestrava/sync/spaces/item_moves.hpp"

namespace kestrava::space_calls {

using sync::IdBytes;
using sync::SpaceCall;
using sync::SyncPass;

namespace {

// Moves items into and out of spaces and grants or removes a group's access to them. Each
// operation packs its ids into an argument record and pairs it with a request that calls the sync
// library. The functions taking a QObject hand both to run_space_request and report through done;
// the two sharing functions hand theirs to run_space_attempts and return the result. Both paths
// use the same group request functions, so a change to one of those reaches both.
struct ItemMoveArgs {
    IdBytes item{};
    std::optional<IdBytes> space;
};
// Used for granting and removing alike; only the grant reads level.
struct ItemGroupArgs {
    IdBytes item{};
    IdBytes group{};
    sync::ShareLevel level = sync::ShareLevel::View;
};

}  // namespace

void move_item_into_space(QObject* context, SpaceTarget target, IdBytes item, IdBytes space,
                          SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), ItemMoveArgs{item, space},
        [](const SpaceCall& call, const SyncPass& pass, const ItemMoveArgs& a) {
            // Dereferencing needs no check: the record built above always holds a space for a move
            // in this direction.
            return sync::move_item_into_space(call, pass, a.item, *a.space);
        },
        std::move(done));
}

// An empty destination is a valid argument here and is passed on as it is, so the request must not
// dereference a.space as the move into a space does.
void move_item_out_of_space(QObject* context, SpaceTarget target, IdBytes item,
                            std::optional<IdBytes> destination, SpaceDone<void> done) {
    run_space_request<void>(
        context, std::move(target), ItemMoveArgs{item, destination},
        [](const SpaceCall& call, const SyncPass& pass, const ItemMoveArgs& a) {
            return sync::move_item_out_of_space(call, pass, a.item, a.space);
        },
        std::move(done));
}

namespace {

// A named function rather than a lambda, so that share_item_with_group and grant_group_access send
// the same request.
sync::SyncResult<sync::ItemAccess> group_grant_request(const SpaceCall& call, const SyncPass& pass,
                                                       const ItemGroupArgs& a) {
    return sync::grant_group_access(call, pass, a.item, a.group, a.level);
}
// The pass goes unnamed because removal does not use it; it stays in the signature so that both
// group requests can be called in the same way.
sync::SyncResult<sync::ItemAccess> group_removal_request(const SpaceCall& call, const SyncPass&,
                                                         const ItemGroupArgs& a) {
    return sync::remove_group_access(call, a.item, a.group);
}

}  // namespace

// Gives its result straight back to the caller and takes no context or done callback, unlike
// grant_group_access, which makes the same request.
account::CallResult<sync::ItemAccess> share_item_with_group(account::AccountState& state,
                                                            vault::db::SharedVault& vault,
                                                            const IdBytes& item, const IdBytes& group,
                                                            sync::ShareLevel level) {
    const ItemGroupArgs args{item, group, level};
    auto request = group_grant_request;
    return run_space_attempts(state, vault, args, request);
}

account::CallResult<sync::ItemAccess> unshare_item_from_group(account::AccountState& state,
                                                              vault::db::SharedVault& vault,
                                                              const IdBytes& item, const IdBytes& group) {
    // View only fills the field: group_removal_request never reads the level, so access is removed
    // whatever level the group had been given.
    const ItemGroupArgs args{item, group, sync::ShareLevel::View};
    auto request = group_removal_request;
    return run_space_attempts(state, vault, args, request);
}

// The ids and level are taken by value and copied into the record, so the request does not depend
// on the caller's variables.
void grant_group_access(QObject* context, SpaceTarget target, IdBytes item, IdBytes group,
                        sync::ShareLevel level, SpaceDone<sync::ItemAccess> done) {
    run_space_request<sync::ItemAccess>(context, std::move(target), ItemGroupArgs{item, group, level},
                                        group_grant_request, std::move(done));
}

// The callback gets the ItemAccess that the removal returns, the same type as after a grant, so
// one handler can serve both. The View in the record is again a filler.
void remove_group_access(QObject* context, SpaceTarget target, IdBytes item, IdBytes group,
                         SpaceDone<sync::ItemAccess> done) {
    run_space_request<sync::ItemAccess>(context, std::move(target),
                                        ItemGroupArgs{item, group, sync::ShareLevel::View},
                                        group_removal_request, std::move(done));
}

}  // namespace kestrava::space_calls
