/*
 * Installs the services the command window's bindings share and reads or changes the state they
 * have in common, all of it kept in the Globals object. install_window_services keeps a service
 * that is already set, then listens for session changes to clear the clipboard at a lock. The
 * readers treat a missing global as a plain default, so they can be called before the session or
 * the account exists. toggle_pinned goes furthest: it changes the global, the native window, the
 * settings file and the open panes, in that order.
 */
#include "command_view/window_services.hpp"

#include <QLocale>
#include <QWidget>
#include <cstdio>

#include "account/account_state.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_view.hpp"
#include "command_view/form/item_form_view.hpp"
#include "command_view/generator_pane.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "opener/desktop_opener.hpp"
#include "session/session.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "window/presentation.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::command_view {

// Clearing is the default: with no setting stored, copies are still cleared.
bool clearing_on(const globals::Globals& globals) {
    const auto* setting = globals.try_get<startup::ClearClipboard>();
    return setting == nullptr || setting->value;
}

void install_window_services(globals::Globals& globals) {
    if (!globals.has<ClipboardService>()) {
        auto board = std::make_shared<clipboard::SystemClipboard>();
        // The copier gets a function, not a value, so a changed setting counts without building a
        // new copier. It holds globals by reference, so globals must outlive it.
        auto copier =
            std::make_shared<clipboard::ClipboardCopier>(*board, [&globals] { return clearing_on(globals); });
        globals.set(ClipboardService{board, copier});
    }
    if (!globals.has<ItemUsageService>()) {
        // Without an account there is no path to load from; the global then stays unset and
        // mark_used does nothing.
        if (const auto* accounts = globals.try_get<account::Accounts>();
            accounts != nullptr && accounts->state) {
            auto record = std::make_shared<command::actions::UsageRecord>(accounts->state->usage_path);
            record->load();
            globals.set(ItemUsageService{record});
        }
    }
    if (!globals.has<UrlOpenerService>()) {
        // A page that no browser opened is said once, in the log and in a toast; a copy that
        // came with it has shown its own toast before.
        auto failed = [&globals](const std::string& why) {
            std::fprintf(stderr, "kestrava: could not open the page: %s\n", why.c_str());
            (void)controls::show_toast(QString::fromStdString(i18n::tr("errors.openerFailed")), std::nullopt,
                                       shell::main_window(globals));
        };
        globals.set(UrlOpenerService{std::make_shared<opener::DesktopOpener>(std::move(failed))});
    }

    // A lock takes this program's secrets off the clipboard, each only while it is still there.
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name != QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size())))
            return;
        const auto* s = globals.try_get<session::Session>();
        // Session changes of every kind arrive here. Only one that leaves no session or no vault
        // counts as a lock; with a vault open the clipboard is left alone.
        if (s != nullptr && s->vault != nullptr) return;
        if (const auto* service = globals.try_get<ClipboardService>(); service != nullptr && service->copier)
            service->copier->clear_at_lock();
    });
}

// The caller gets a share in the vault, so the object outlives a lock that happens while it is in
// use. Ask again for each operation instead of storing the result, or a locked vault stays in
// memory.
std::shared_ptr<vault::db::SharedVault> open_vault(const globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    return s != nullptr ? s->vault : nullptr;
}

std::optional<command::actions::PageAddress> requested_web_page(const globals::Globals& globals) {
    const auto* page = globals.try_get<shell::RequestedPage>();
    if (page == nullptr || !page->page) return std::nullopt;
    const std::string text = page->page->toString().toStdString();
    auto url = vault::parse_url(text);
    if (!url) return std::nullopt;
    // The text is passed along with its parsed form, and web_page_url has the last word on whether
    // the page counts.
    return command::actions::web_page_url(command::actions::PageAddress{text, *url});
}

vault::DraftContext locale_draft_context() {
    const QLocale locale = QLocale::system();
    vault::DraftContext context;
    context.default_region = QLocale::territoryToCode(locale.territory()).toStdString();
    // A short format such as yyyy-MM-dd starts with the year and gives true; dd/MM/yyyy gives
    // false.
    context.iso_dates = locale.dateFormat(QLocale::ShortFormat).startsWith(QLatin1Char('y'));
    return context;
}

bool window_is_pinned(const globals::Globals& globals) {
    const auto* p = globals.try_get<shell::Pinned>();
    return p != nullptr && p->value;
}

void toggle_pinned(globals::Globals& globals, CommandWindow* window) {
    // A missing Pinned global reads as false, so the first switch pins.
    const bool pinned = !window_is_pinned(globals);
    globals.set(shell::Pinned{pinned});
    // Read before the calls below act on the window, so the later check goes by what was shown
    // when the switch was made.
    const bool was_shown = shell::main_window_shown(globals);
    QWidget* main = shell::main_window(globals);
    if (main != nullptr) window::float_window(main, pinned);
    shell::update_dock_presence(globals);
    if (was_shown && main != nullptr) window::forget_ordered_out(window::WindowHandle::of(main), globals);
    if (const auto* accounts = globals.try_get<account::Accounts>(); accounts != nullptr && accounts->state) {
        const auto& path = accounts->state->settings_path;
        // Loaded afresh so that only the pin changes and the other saved settings are written back
        // as they were. If saving fails, the new pin state still holds for this run.
        auto prefs = settings::load_settings(path);
        prefs.pinned = pinned;
        if (auto saved = settings::save_settings(prefs, path); !saved)
            std::fprintf(stderr, "kestrava: could not save the settings: %s\n",
                         saved.error().message().c_str());
    }
    // By now the pin is applied and saved; without a command window only the refresh of the panes
    // is left out.
    if (window == nullptr) window = command_window_in(main);
    if (window == nullptr) return;
    for (const auto& pane : window->state().panes) {
        QWidget* view = window->pane_view(pane.view);
        // Each kind of view holds its own copy of the flag, which has to be set before the view is
        // redrawn. A null view fails all three casts and is passed over.
        if (auto* details = qobject_cast<DetailsView*>(view)) {
            details->pane().pinned = pinned;
            details->redraw();
        } else if (auto* form = qobject_cast<form::ItemFormView*>(view)) {
            form->form().pinned = pinned;
            form->refresh();
        } else if (auto* generator = qobject_cast<GeneratorPane*>(view)) {
            generator->generator().set_pinned(pinned);
            generator->refresh();
        }
    }
    window->redraw();
}

void copy_text(globals::Globals& globals, vault::SecretString text, bool secret) {
    if (const auto* service = globals.try_get<ClipboardService>(); service != nullptr && service->copier)
        service->copier->copy_to_clipboard(std::move(text), secret);
}

void mark_used(globals::Globals& globals, const vault::ItemId& item) {
    if (const auto* usage = globals.try_get<ItemUsageService>(); usage != nullptr)
        command::actions::mark_item_used(usage->record.get(), item);
}

CommandWindow* command_window_in(QWidget* window) {
    if (window == nullptr) return nullptr;
    // Checked first because findChild looks only at descendants, never at the widget it is called
    // on.
    if (auto* own = qobject_cast<CommandWindow*>(window)) return own;
    return window->findChild<CommandWindow*>();
}

}  // namespace kestrava::command_view
