#include "command_view/history/history_binding.hpp"

#include <QApplication>
#include <iostream>
#include <memory>

#include "account/account_state.hpp"
#include "command/actions/main_field_copy.hpp"
#include "command/details/history/history_source.hpp"
#include "command/form_results/form_results.hpp"
#include "command_view/command_window.hpp"
#include "command_view/history/history_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/window_hooks.hpp"
#include "command_view/window_services.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "session/session.hpp"
#include "shell/app_shell.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {

namespace h = command::details::history;

namespace {

void show_toast(const std::string& text, const std::optional<std::string>& detail, const QWidget* window) {
    (void)controls::show_toast(QString::fromStdString(text),
                               detail ? std::optional(QString::fromStdString(*detail)) : std::nullopt,
                               window);
}

}  // namespace

HistoryView* new_history_view(globals::Globals& globals, const vault::ItemId& item,
                              std::optional<vault::SiteIcon> site_icon, bool can_restore) {
    const auto* session = globals.try_get<session::Session>();
    if (session == nullptr || session->vault == nullptr || !session->vault->holds_unlocked()) return nullptr;
    std::shared_ptr<vault::db::SharedVault> vault = session->vault;
    const auto* source = globals.try_get<h::HistorySource>();
    const bool fetch = globals.try_get<account::Accounts>() != nullptr && source != nullptr && source->source;
    auto state = h::open_history_state(vault.get(), item, std::move(site_icon), can_restore, fetch);
    if (!state) return nullptr;

    h::RestoreServices services;
    services.vault = vault.get();
    services.copy_secret = [&globals](const vault::SecretString& text) { copy_text(globals, text, true); };
    services.clipboard_clearing = [&globals] { return clearing_on(globals); };
    services.notify_vault_changed = [&globals] { session::notify_vault_changed(globals); };
    services.request_sync = [&globals] { syncing::request_sync(globals); };
    services.log = [](std::string_view line) { std::cerr << line << '\n'; };

    auto* view = new HistoryView(std::move(*state), std::move(services));
    view->hold(vault);
    if (fetch) view->start_load(source->source, vault);
    return view;
}

void open_item_history(globals::Globals& globals, CommandWindow& window, const vault::ItemId& item,
                       std::optional<vault::SiteIcon> site_icon, bool can_restore) {
    auto* view = new_history_view(globals, item, std::move(site_icon), can_restore);
    if (view == nullptr) return;
    QPointer<CommandWindow> target(&window);
    view->on_event = [&globals, target](const h::HistoryEvent& event) {
        if (target != nullptr) on_history_event(globals, *target, event);
    };
    if (const auto* keys = globals.try_get<startup::KeyBindings>(); keys != nullptr && keys->dispatcher)
        view->listen(*keys->dispatcher);
    window.install_pane(command::PaneKind::ItemHistory, view);
}

void close_item_history(CommandWindow& window) {
    window.close_panes(command::PaneKind::ItemHistory);
}

void on_history_event(globals::Globals& globals, CommandWindow& window, const h::HistoryEvent& event) {
    if (const auto* toast = std::get_if<h::HistoryToast>(&event)) {
        QWidget* top = window.window();
        command::actions::show_toast_then_hide(
            toast->text, toast->detail,
            [top](const std::string& text, const std::optional<std::string>& detail) {
                return controls::show_toast(
                    QString::fromStdString(text),
                    detail ? std::optional(QString::fromStdString(*detail)) : std::nullopt, top);
            },
            [&globals] { shell::hide_app(globals); });
        return;
    }
    close_item_history(window);
    if (std::holds_alternative<h::HistoryRestored>(event))
        show_toast(i18n::tr("item.versionRestored"), std::nullopt, window.window());
}

void finish_item_form(globals::Globals& globals, CommandWindow& window,
                      const command::form::ItemFormEvent& event) {
    const auto* hooks = globals.try_get<CommandHooks>();
    auto& state = window.state();
    std::optional<vault::ItemId> details_item;
    for (const auto& pane : state.panes)
        if (pane.kind == command::PaneKind::Details && hooks != nullptr && hooks->shown_item) {
            details_item = hooks->shown_item(window.pane_view(pane.view));
            break;
        }
    command::form_results::FormPanes panes{state.panes, state.form_for_code_link};
    const auto plan = command::form_results::on_item_form_event(panes, event, details_item);
    state.form_for_code_link = panes.form_for_code_link;
    if (plan.toggle_pin) {
        if (hooks != nullptr && hooks->item_action)
            hooks->item_action(state, command::WindowAction{command::WindowAction::Kind::TogglePin},
                               window.window());
        return;
    }
    if (plan.drop_code_link && hooks != nullptr && hooks->drop_oldest_code_link)
        hooks->drop_oldest_code_link();
    for (const auto kind :
         {command::PaneKind::NewItem, command::PaneKind::Generator, command::PaneKind::ItemForm}) {
        const bool kept =
            std::ranges::any_of(panes.panes, [kind](const command::Pane& p) { return p.kind == kind; });
        if (!kept) window.close_panes(kind);
    }
    if (plan.focus) {
        if (QWidget* view = window.pane_view(plan.focus->view)) {
            QWidget* inner = view->focusProxy() != nullptr ? view->focusProxy() : view;
            inner->setFocus();
        }
    } else if (plan.focus_search) {
        window.search_bar()->field()->setFocus();
    }
    if (plan.reload) {
        window.follow_session();
        syncing::request_sync(globals);
    }
    if (plan.show_details && hooks != nullptr && hooks->open_details) {
        const auto& entries = state.list.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].item_id == *plan.show_details) {
                hooks->open_details(state, i, window.window());
                break;
            }
    }
    if (plan.toast) show_toast(*plan.toast, std::nullopt, window.window());
    window.redraw();
}

void bind_history_hooks(CommandHooks& hooks, globals::Globals& globals) {
    auto earlier = std::move(hooks.form_finished);
    hooks.form_finished = [&globals, earlier](command::WindowState& state,
                                              const command::form::ItemFormEvent& event, QWidget* window) {
        if (auto* cw = command_window_in(window); cw != nullptr && &cw->state() == &state) {
            finish_item_form(globals, *cw, event);
            return;
        }
        if (earlier) earlier(state, event, window);
    };
}

}  // namespace kestrava::command_view
