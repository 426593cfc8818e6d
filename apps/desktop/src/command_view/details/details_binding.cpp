/*
 * Connects a details pane to the command window. open_entry_details fills a DetailsServices with
 * callbacks into the globals, reads the item from the unlocked vault, builds the DetailsView and
 * hands it to the window. What the user does in the pane comes back through send_event to
 * on_details_event, which looks the view up again and acts on the window. News travels the other
 * way through the globals' changed signal, which makes the pane follow the vault and the sign-in
 * state. Callbacks that need the window or the view hold a QPointer and test it, while the globals
 * are held by reference and must outlive them.
 */
#include "command_view/details/details_binding.hpp"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <iostream>

#include "account/account_state.hpp"
#include "account/call_error.hpp"
#include "account/server.hpp"
#include "backup/keeper_state.hpp"
#include "backup/spare_key_work.hpp"
#include "command/actions/item_operations.hpp"
#include "command/details/details_follow.hpp"
#include "command/details/keep/keep_pane.hpp"
#include "command/share_load/share_load.hpp"
#include "command/trash/trash.hpp"
#include "command/vault_snapshot.hpp"
#include "command/window_state.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/details/keep_binding.hpp"
#include "command_view/details/share_binding.hpp"
#include "command_view/history/history_binding.hpp"
#include "command_view/move_binding.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/window_hooks.hpp"
#include "command_view/window_services.hpp"
#include "controls/toast.hpp"
#include "design/qt_text.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "keepers/keeper_removal.hpp"
#include "keepers/keepers.hpp"
#include "keepers/spare_key_runs.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/vault/item/url.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "syncing/syncing.hpp"
#include "window/presentation.hpp"

namespace kestrava::command_view {
namespace {

using command::details::DetailsEvent;
using command::details::DetailsEventKind;

using design::q;

// Signals the vault change; the session publishes it to the windows.
void send_vault_change(globals::Globals& globals) {
    // Does nothing when no session is set or the session has no change sender, so callers need not
    // check first.
    if (auto* s = globals.try_get<session::Session>(); s != nullptr && s->changes) s->changes->send();
}

// Searches the window's pane list by kind instead of keeping a pointer, so an event that comes
// after the pane was closed gets null here.
DetailsView* details_view_of(CommandWindow& window) {
    for (const auto& pane : window.state().panes)
        if (pane.kind == command::PaneKind::Details)
            return qobject_cast<DetailsView*>(window.pane_view(pane.view));
    return nullptr;
}

// Also closes the history and move panes that on_details_event opens for the same item, so neither
// stays behind without the details pane it came from.
void close_details(CommandWindow& window) {
    window.close_panes(command::PaneKind::ItemHistory);
    window.close_panes(command::PaneKind::MoveToSpace);
    window.close_panes(command::PaneKind::Details);
}

// Hung on the top-level window and not on the pane, so it can be shown after close_details, as
// happens when an item is trashed.
void toast(CommandWindow& window, const std::string& text, const std::optional<std::string>& detail,
           controls::ToastMark mark = controls::ToastMark::Done) {
    (void)controls::show_toast(q(text), detail ? std::optional<QString>(q(*detail)) : std::nullopt,
                               window.window(), mark);
}

// Success becomes an empty expected value; a failure carries the text and the wrong-password flag
// made by keep_failure.
command::details::KeepResult keep_result(const account::CallResult<void>& result) {
    if (result) return {};
    return std::unexpected(keep_failure(result.error()));
}

}  // namespace

// Walks all spare keys and uses those of this item. A null state passes no facts at all, while a
// state without a key for the item passes empty ones.
command::details::DetailsContext details_context_of(const backup::State* state, const vault::ItemId& item) {
    if (state == nullptr) return command::details::details_context(item, nullptr);
    command::details::SpareKeyFacts facts;
    for (const auto& key : state->spare_keys) {
        if (key.item != item) continue;
        const auto record = state->keeper_records.find(item);
        // The record describes the key only while both carry the same access count. With a record
        // at 3 and the key at 4 the record is out of date, so its keepers are left out.
        const bool current =
            record != state->keeper_records.end() && record->second.access_count == key.access_count;
        if (key.mine) {
            command::details::SpareKeyFacts::Own own;
            // One less than the access count and never below zero: 3 gives 2, 1 gives 0, and 0
            // stays 0.
            own.count = key.access_count > 0 ? key.access_count - 1 : 0;
            if (current)
                for (const auto& keeper : record->second.keepers)
                    own.keepers.push_back({keeper.email, keeper.name});
            // Without a loaded backup the invitations keep their default. The ids are compared as
            // raw bytes, since the invitation holds bytes and not an ItemId.
            if (state->backup)
                own.invitations = static_cast<std::uint64_t>(std::ranges::count_if(
                    state->backup->invitations,
                    [&](const auto& invitation) { return invitation.item == item.bytes; }));
            facts.own.emplace(item, std::move(own));
        } else if (record != state->keeper_records.end() && record->second.owner) {
            // The access count is not compared on this side: the asker is taken from the record
            // even when its count differs from the key's.
            const auto& owner = *record->second.owner;
            facts.kept_for.emplace(
                item, command::details::SpareKeyFacts::Asker{owner.email, owner.name, owner.person});
        }
    }
    return command::details::details_context(item, &facts);
}

// The flag travels beside the text, so the dialog can tell a wrong password from other failures
// without reading the message.
command::details::KeepFailure keep_failure(const account::CallError& error) {
    return {account::sharing_error_text(error), error.kind == account::CallError::WrongPassword};
}

// Each request ends on the main thread even when the pane is gone: the vault change and the
// sync still count.
void bind_keep_requests(globals::Globals& globals, DetailsView& view, const vault::ItemId& item) {
    // data() is read when a request starts, so the keepers functions get null and not a dangling
    // pointer if the view has gone by then.
    QPointer<DetailsView> shown(&view);
    auto& ops = view.services().operations;
    // These assignments write into the view's own services, so they can only be made once the view
    // exists.
    ops.make_new_recovery_code = [&globals, shown](vault::SecretString password,
                                                   command::details::KeepDone done) {
        keepers::make_new_recovery_code(globals, shown.data(), std::move(password),
                                        [&globals, done](account::CallResult<void> result) {
                                            // Sent only on success and before done, so the change
                                            // is signalled whether or not a dialog is left to hear
                                            // the result.
                                            if (result) send_vault_change(globals);
                                            done(keep_result(result));
                                        });
    };
    // The id is captured by value because the request can run long after the caller's reference
    // has ended.
    ops.leave_item = [&globals, shown, item](command::details::KeepDone done) {
        keepers::start_leaving_kept_item(globals, shown.data(), item,
                                         [&globals, done](account::CallResult<void> result) {
                                             // The service may have taken the item out of this vault.
                                             if (result) send_vault_change(globals);
                                             done(keep_result(result));
                                         });
    };
    ops.remove_keeper = [&globals, shown, item](const command::details::KeeperToRemove& keeper,
                                                std::optional<vault::SecretString> password,
                                                command::details::KeepDone done) {
        // The keeper is named by its person value; the email and name in the same struct are not
        // passed on.
        keepers::start_keeper_removal(globals, shown.data(), item, keeper.person, std::move(password),
                                      [&globals, done](account::CallResult<void> result) {
                                          if (result) send_vault_change(globals);
                                          done(keep_result(result));
                                      });
    };
}

std::optional<std::string> site_to_open(std::string_view href) {
    const auto parsed = vault::parse_url(href);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    const QUrl url(q(href), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toStdString() != parsed->scheme) return std::nullopt;
    // Qt's host is taken in its encoded ASCII form and lowercased, so an international name is
    // compared in punycode and letter case makes no difference on this side.
    const std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
    std::string expected(parsed->host.view());
    // The vault's host keeps the brackets of an IPv6 address and Qt's does not: [::1] has 5
    // characters, and substr(1, 3) leaves ::1 to compare.
    if (parsed->host_kind == vault::UrlHostKind::Ipv6 && expected.size() > 2)
        expected = expected.substr(1, expected.size() - 2);
    if (host != expected) return std::nullopt;
    return std::string(href);
}

// The order matters: the services come first, the item is read with the context they give, the
// view is built from both, and only then are the callbacks added that need the view itself.
void open_entry_details(globals::Globals& globals, CommandWindow& window, std::size_t entry) {
    auto& list = window.state().list;
    if (entry >= list.entries.size()) return;
    window.remember_received(list.entries[entry].item_id);
    // Checked a second time, so the index below still holds if remember_received shortened the
    // list.
    if (entry >= list.entries.size()) return;
    const vault::ItemId id = list.entries[entry].item_id;
    const auto& session = session::current_session(globals);
    if (!session.vault) return;
    const auto* reuse = globals.try_get<command::PasswordReuse>();
    auto pane = std::make_unique<command::details::DetailsPane>();
    pane->item_id = id;
    const auto* pinned = globals.try_get<shell::Pinned>();
    pane->pinned = pinned != nullptr && pinned->value;

    command::details::DetailsServices services;
    services.vault = session.vault.get();
    // Worked out anew at each call, so the pane sees the spare keys and sign-in state of that
    // moment and not those of its opening.
    services.context = [&globals, id] {
        auto context = details_context_of(globals.try_get<backup::State>(), id);
        context.signed_out = syncing::computer_signed_out(globals);
        return context;
    };
    // The index is looked up on every call and not captured, because it can be replaced while the
    // pane is open; null means there is none yet.
    services.reuse = [&globals]() -> const vault::ReuseIndex* {
        const auto* r = globals.try_get<command::PasswordReuse>();
        return r != nullptr && r->index ? r->index.get() : nullptr;
    };
    services.copy_to_clipboard = [&globals](vault::SecretString text, bool secret) {
        copy_text(globals, std::move(text), secret);
    };
    services.clearing_on = [&globals] { return clearing_on(globals); };
    QPointer<CommandWindow> guard(&window);
    services.send_event = [&globals, guard](const DetailsEvent& event) {
        if (guard) on_details_event(globals, *guard, event);
    };
    auto vault_changed = [&globals] { send_vault_change(globals); };
    services.request_sync = [&globals] { syncing::request_sync(globals); };
    services.notify_vault_changed = vault_changed;
    services.operations.toggle_favorite = [&globals, vault_changed](const vault::ItemId& item) {
        command::actions::ItemServices item_services;
        // The session is fetched at the click, so the change goes to the vault installed at that
        // time.
        item_services.vault = session::current_session(globals).vault.get();
        item_services.notify_vault_changed = vault_changed;
        (void)command::actions::toggle_favorite(item_services, item);
    };

    const command::details::StateInputs inputs{
        .now = vault::current_time_millis(),
        .reuse = reuse != nullptr && reuse->index ? reuse->index.get() : nullptr};
    const auto context = services.context();
    auto state = session.vault->with_unlocked([&](vault::db::OpenVault& v) {
        return command::details::details_state(v, id, std::nullopt, context, inputs);
    });
    if (!state) {
        // A locked vault is an ordinary outcome and ends quietly. After any failure the function
        // returns before install_pane, so the panes already open stay as they are.
        if (state.error().kind() != vault::VaultError::Kind::Locked)
            std::cerr << "kestrava: could not read the item: " << state.error().message() << '\n';
        return;
    }
    // The context the state was read with is stored beside it, so the two match when the pane is
    // first drawn.
    pane->context = context;
    pane->state = std::move(*state);
    pane->selected_row = pane->state.primary_row;
    const auto* keys = globals.try_get<startup::KeyBindings>();
    auto* view =
        new DetailsView(std::move(pane), std::move(services), keys != nullptr ? keys->map.get() : nullptr);
    if (keys != nullptr && keys->dispatcher) view->listen(*keys->dispatcher);
    // A change made from the pane shows in it at once; the list follows the session's signal.
    QPointer<DetailsView> shown(view);
    // Takes the place of the plain signal given to the constructor. The reload waits for the next
    // turn of the event loop, so the operation that reported the change can finish with the pane
    // first.
    view->services().notify_vault_changed = [shown, vault_changed] {
        vault_changed();
        if (shown)
            QTimer::singleShot(0, shown, [shown] {
                if (shown) (void)command::details::reload_details(shown->pane(), shown->services());
            });
    };
    // An edit saved in the form, or one a sync brought, shows as soon as the vault publishes it.
    // Only publications of the vault the pane reads: a vault installed since is not its own.
    std::weak_ptr<vault::db::SharedVault> read_from = session.vault;
    QObject::connect(
        &globals, &globals::Globals::changed, view, [&globals, shown, read_from](const QString& name) {
            // One signal reports every global, so the name picks out the session. The string is
            // built from pointer and length, which needs no terminating zero.
            if (!shown || name != QLatin1String(session::Session::kGlobalName.data(),
                                                qsizetype(session::Session::kGlobalName.size())))
                return;
            const auto& now = session::current_session(globals);
            // lock() gives null once the vault is gone, and that cannot pass for a match because a
            // null now.vault has already returned.
            if (now.vault == nullptr || now.changed == nullptr || now.vault != read_from.lock()) return;
            (void)command::details::follow_publication(shown->pane(), shown->services(), *now.changed);
        });
    // A computer signed out while the pane is open offers no more sharing from it.
    QObject::connect(&globals, &globals::Globals::changed, view, [shown](const QString& name) {
        if (!shown || name != QLatin1String(syncing::Syncing::kGlobalName.data(),
                                            qsizetype(syncing::Syncing::kGlobalName.size())))
            return;
        (void)command::details::follow_details_context(shown->pane(), shown->services());
    });
    // The function set above is kept and called first, so the reload reads the item after the
    // switch.
    auto favorite = view->services().operations.toggle_favorite;
    view->services().operations.toggle_favorite = [shown, favorite](const vault::ItemId& item) {
        favorite(item);
        if (shown) (void)command::details::reload_details(shown->pane(), shown->services());
    };
    view->services().show_toast = [guard](const std::string& text) {
        if (guard) toast(*guard, text, std::nullopt);
    };
    view->services().show_failure_toast = [guard](const std::string& text) {
        if (guard) toast(*guard, text, std::nullopt, controls::ToastMark::Failed);
    };
    bind_keep_requests(globals, *view, id);
    bind_share_requests(globals, *view);
    bind_keep_pane(globals, *view);
    // A spare key shown goes to keepers who are ready for it; a shared item the user manages
    // shows who reaches it.
    if (view->pane().state.spare_key_state != 2)
        backup::deliver_spare_keys(keepers::spare_key_work(globals), id);
    command::share_load::load_access_on_open(view->pane(), view->services());
    window.state().popup = command::kNoPopup;
    // The window gets the view last, when every callback is in place.
    window.install_pane(command::PaneKind::Details, view);
}

// The view is looked up for each event, so one that arrives without a details pane is dropped. The
// cases that call close_details must not touch view afterwards.
void on_details_event(globals::Globals& globals, CommandWindow& window, const DetailsEvent& event) {
    DetailsView* view = details_view_of(window);
    if (view == nullptr) return;
    switch (event.kind) {
        case DetailsEventKind::GoBack:
            close_details(window);
            return;
        case DetailsEventKind::Copied:
            toast(window, event.text, event.detail);
            return;
        case DetailsEventKind::TogglePin:
            toggle_pinned(globals, &window);
            return;
        case DetailsEventKind::Trashed:
            close_details(window);
            toast(window, i18n::tr("trash.moved"), std::nullopt);
            return;
        case DetailsEventKind::FieldRemoved:
            toast(window, i18n::tr("details.fieldRemoved"), i18n::tr("details.fieldRemovedHint"));
            return;
        case DetailsEventKind::SearchTag:
            close_details(window);
            // The tag replaces all earlier tag filters; the kind filter and the search text are
            // cleared so that neither narrows the result further.
            window.state().list.tag_filters = {event.text};
            window.state().list.kind_filter = command::kNoKind;
            window.edit_search(QString());
            return;
        case DetailsEventKind::OpenSite:
            // An address that fails the check is dropped without a message.
            if (auto site = site_to_open(event.href.view()))
                QDesktopServices::openUrl(QUrl(q(*site), QUrl::StrictMode));
            return;
        // Both open the form for the whole item; the field is not passed on.
        case DetailsEventKind::Edit:
        case DetailsEventKind::EditField:
            (void)open_form_pane(window, globals, view->pane().item_id, view->pane().state.kind);
            return;
        case DetailsEventKind::History: {
            const auto& state = view->pane().state;
            // The last argument is true only for an item outside the trash with an access level of
            // at least 1.
            open_item_history(globals, window, view->pane().item_id, std::nullopt,
                              state.access_level >= 1 && !state.trashed_at);
            return;
        }
        case DetailsEventKind::KeepCopy: {
            auto services = trash_services(globals, window.window());
            (void)command::trash::copy_item(event.item, services);
            return;
        }
        case DetailsEventKind::DeleteForever:
            if (command::trash::request_delete_forever(window.state(), event.item)) window.redraw();
            return;
        case DetailsEventKind::Move:
            move_item_to_space(globals, window, view->pane().item_id);
            return;
        default:
            return;
    }
}

void bind_details_hooks(CommandHooks& hooks, globals::Globals& globals) {
    auto earlier_open = hooks.open_details;
    hooks.open_details = [&globals, earlier_open](command::WindowState& state, std::size_t entry,
                                                  QWidget* window) {
        // The widget may be a window that contains the CommandWindow or the CommandWindow itself,
        // so the children are searched first and the cast is tried after.
        auto* command_window = window != nullptr ? window->findChild<CommandWindow*>() : nullptr;
        if (command_window == nullptr) command_window = qobject_cast<CommandWindow*>(window);
        if (command_window != nullptr) {
            open_entry_details(globals, *command_window, entry);
            return;
        }
        // Without a command window the function installed earlier gets the same arguments, so
        // binding these hooks does not cut it off.
        if (earlier_open) earlier_open(state, entry, window);
    };
    hooks.shown_item = [](QWidget* details_view) -> std::optional<vault::ItemId> {
        if (auto* view = qobject_cast<DetailsView*>(details_view)) return view->pane().item_id;
        return std::nullopt;
    };
    hooks.open_keep_pane = [](QWidget* details_view) {
        if (auto* view = qobject_cast<DetailsView*>(details_view))
            command::details::keep::open_keep_pane(view->pane(), view->services());
    };
}

}  // namespace kestrava::command_view
