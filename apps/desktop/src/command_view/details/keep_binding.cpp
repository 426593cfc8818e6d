/*
 * Connects a details view to the application's shared state. It turns spare-key records and
 * invitations into rows, fills the callbacks of the view's `keep` services, and reacts when a
 * global with a matching name changes. The callbacks look the state up again on each call, so they
 * hold no pointer to it that could go stale. Account requests run with the application as their
 * context, and their answers reach the view only while it still exists. The last function works
 * from the window's list instead: it opens an entry's details and then asks that view for its keep
 * pane.
 */
#include "command_view/details/keep_binding.hpp"

#include <QPointer>

#include "backup/spare_key_work.hpp"
#include "backup/spare_keys.hpp"
#include "command/details/details_follow.hpp"
#include "command/details/keep/keep_pane.hpp"
#include "command/window_state.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/details/details_view.hpp"
#include "globals/globals.hpp"
#include "keepers/keeper_invitations.hpp"
#include "keepers/keepers.hpp"
#include "keepers/spare_key_runs.hpp"
#include "people/known_people.hpp"
#include "usage/track_event.hpp"

namespace kestrava::command_view {
namespace {

namespace keep = command::details::keep;
using account::CallResult;

// The length is passed along because a string_view need not end in a null character. Each byte is
// compared as one Latin-1 character, so this suits plain ASCII names.
bool names_global(const QString& name, std::string_view global) {
    return name == QLatin1String(global.data(), qsizetype(global.size()));
}

// The invited person as the vault knows them, by the account the invitation found; someone
// without an account yet is nobody the vault knows.
const people::KnownPerson* known_invitee(const people::PeopleMap& people,
                                         const sync::CheckedInvitation& invitation) {
    if (!invitation.person) return nullptr;
    const auto found = people.find(invitation.person->id);
    // The pointer leads into the map, so it must not be kept past a change of the map; the caller
    // copies the name out at once.
    return found != people.end() ? &found->second : nullptr;
}

}  // namespace

// Without a state the list is empty; without known people the invitations still appear, only
// without names. With two keepers on record and three invitations, one of them for this item, the
// result has three rows: indexes 0 and 1 are keepers and index 2 is the invitation.
std::vector<keep::KeeperRow> keep_rows_of(const backup::State* state, const people::People* known,
                                          const vault::ItemId& item) {
    std::vector<keep::KeeperRow> rows;
    if (state == nullptr) return rows;
    if (auto record = state->keeper_records.find(item); record != state->keeper_records.end())
        for (const auto& k : record->second.keepers)
            rows.push_back({false, k.email, k.name, k.person, std::nullopt});
    // The backup holds the invitations of all items in one list, so those of other items have to
    // be skipped here.
    if (state->backup)
        for (const auto& invitation : state->backup->invitations) {
            if (invitation.item != item.bytes) continue;
            std::optional<std::string> name;
            if (known != nullptr && known->people)
                if (const auto* person = known_invitee(*known->people, invitation)) name = person->name;
            // The row carries the invitation itself, which resending and cancelling take as their
            // argument. A keeper's row has none.
            rows.push_back({true, invitation.email, std::move(name), {}, invitation});
        }
    return rows;
}

// The callbacks keep `globals` by reference, so it must outlive the view and any request still
// running.
void bind_keep_pane(globals::Globals& globals, DetailsView& view) {
    // A QPointer turns null when the view is destroyed, which lets an answer that arrives later
    // notice that nobody is waiting for it.
    QPointer<DetailsView> shown(&view);
    auto& k = view.services().keep;
    k.rows = [&globals](const vault::ItemId& item) {
        return keep_rows_of(globals.try_get<backup::State>(), globals.try_get<people::People>(), item);
    };
    // The one holder fetch of the spare-key work: one at a time per item, its failures stored
    // and written down as after a sync run.
    k.fetch_holders = [&globals](const vault::ItemId& item) {
        backup::fetch_spare_key_holders(keepers::spare_key_work(globals), item);
    };
    // The application is the context: what a request leaves in the spare-key state counts even
    // when the details are gone; `done` holds the view only weakly.
    k.invite = [&globals, shown](const vault::ItemId& item, const std::string& email,
                                 std::function<void(CallResult<backup::KeeperOutcome>)> done) {
        keepers::start_keeper_invitation(
            globals, &globals, item, email, [](std::string_view event) { usage::track_named_event(event); },
            [shown, done = std::move(done)](CallResult<backup::KeeperOutcome> r) {
                if (shown) done(std::move(r));
            });
    };
    // Resending takes the spare-key entry made from the invitation, while cancelling below takes
    // the invitation itself. Both drop their answer when the view is gone.
    k.resend = [&globals, shown](const sync::CheckedInvitation& invitation,
                                 std::function<void(CallResult<backup::KeeperOutcome>)> done) {
        keepers::resend_keeper_invitation(
            globals, &globals, backup::keeper_entry(invitation),
            [shown, done = std::move(done)](CallResult<backup::KeeperOutcome> r) {
                if (shown) done(std::move(r));
            });
    };
    k.cancel = [&globals, shown](const sync::CheckedInvitation& invitation,
                                 std::function<void(CallResult<void>)> done) {
        keepers::cancel_keeper_invitation(globals, &globals, invitation,
                                          [shown, done = std::move(done)](CallResult<void> r) {
                                              if (shown) done(std::move(r));
                                          });
    };
    // The view is the connection's context, so Qt ends the connection when the view is destroyed.
    // The signal carries just a name, hence the two comparisons; other globals are ignored.
    QObject::connect(&globals, &globals::Globals::changed, &view, [&globals, shown](const QString& name) {
        if (!shown) return;
        auto& pane = shown->pane();
        auto& services = shown->services();
        if (names_global(name, backup::State::kGlobalName)) {
            command::details::refresh_details_keepers(pane, services);
        } else if (names_global(name, people::People::kGlobalName)) {
            const auto* known = globals.try_get<people::People>();
            if (known != nullptr && known->people)
                (void)command::details::refresh_share_target_names(pane, services, *known->people);
            // The keep pane names invited people as the vault knows them.
            if (pane.keep_pane && services.redraw) services.redraw();
        }
    });
}

bool show_item_keep_pane(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item) {
    // This refers to the window's own list, which opening the details may change. Every path after
    // that call returns without reading `entries` again, and edits should keep it so.
    const auto& entries = window.state().list.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].item_id != item) continue;
        open_entry_details(globals, window, i);
        // The panes are read after the opening, so a newly added one is found. Comparing the item
        // skips a details pane that shows something else.
        for (const auto& pane : window.state().panes) {
            if (pane.kind != command::PaneKind::Details) continue;
            auto* view = qobject_cast<DetailsView*>(window.pane_view(pane.view));
            if (view == nullptr || view->pane().item_id != item) continue;
            keep::open_keep_pane(view->pane(), view->services());
            // Opening the keep pane gives no answer that is used here, so success is read from
            // whether the pane's record now exists.
            return view->pane().keep_pane.has_value();
        }
        return false;
    }
    return false;
}

}  // namespace kestrava::command_view
