/*
 * Runs the command window's popup menus as one layer over the whole window. The open popup, its
 * highlight and its item live in state_; keys, clicks and the toggles change it through the
 * functions in command::actions, and redraw() then builds the rows, places the card and copies the
 * popup's number into the window's state. Chosen entries come back through hooks_, which lead to
 * the run_ methods below, and these gather services from the globals and hand the work to the
 * window, the shell or the session. A change to state_ shows only after a redraw(), and a popup
 * closed by the window itself is noticed through its redrawn signal.
 */
#include "command_view/popup_menus.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "actions/actions.hpp"
#include "autofill/autofill_start.hpp"
#include "code_links/waiting.hpp"
#include "command/actions/app_menu_actions.hpp"
#include "command/actions/main_field_copy.hpp"
#include "command/details/details_state.hpp"
#include "command/list_keys.hpp"
#include "command/trash/action_bar.hpp"
#include "command/trash/trash.hpp"
#include "command_view/actions_menu.hpp"
#include "command_view/bind_hooks.hpp"
#include "command_view/command_window.hpp"
#include "command_view/history/history_binding.hpp"
#include "command_view/move_binding.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/trash_binding.hpp"
#include "command_view/window_services.hpp"
#include "controls/menu.hpp"
#include "controls/toast.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "keymap/keymap.hpp"
#include "session/session.hpp"
#include "settings/settings_window.hpp"
#include "shell/app_shell.hpp"
#include "shell/menu_actions.hpp"
#include "shell/shell_state.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command_view {

namespace actions = command::actions;
using actions::Popup;

// Reads the flags from the list entry alone. signed_out is not known from an entry, so the callers
// below set it themselves.
actions::ItemFlags entry_flags(const command::VaultEntry& entry) {
    actions::ItemFlags flags;
    flags.trashed = entry.trashed;
    flags.archived = entry.archived;
    flags.favorite = entry.favorite;
    // Managing outranks editing: an entry with both rights gets 2, one that can only be edited 1,
    // any other 0.
    flags.access_level = entry.can_manage ? 2 : entry.can_edit ? 1 : 0;
    // 0 for an entry that is the user's own or that they may manage, otherwise 1. A shared entry
    // with just the edit right thus has access level 1 and move state 1.
    flags.move_state = entry.mine || entry.can_manage ? 0 : 1;
    flags.kind = entry.kind;
    return flags;
}

// The chosen item's flags as its details read them (spare keys included); the list entry's
// while the vault is locked or the item cannot be read.
actions::ItemFlags chosen_flags(const globals::Globals& globals, const command::VaultEntry& entry) {
    if (auto vault = open_vault(globals)) {
        auto flags = vault->with_unlocked([&](vault::db::OpenVault& v) {
            return vault::db::VaultResult<std::optional<command::ActionFlags>>(
                command::details::chosen_item_flags(v, entry.item_id, vault::now_millis()));
        });
        // Two things can be missing: the result, when the vault could not be read, and the
        // optional inside it, when there are no flags for the item. Both fall through to the list
        // entry's flags.
        if (flags && *flags) {
            auto unpacked = actions::unpack_flags(**flags);
            // Being signed out belongs to this computer and not to the item, so it is set on both
            // ways out of the function.
            unpacked.signed_out = syncing::computer_signed_out(globals);
            return unpacked;
        }
    }
    auto listed = entry_flags(entry);
    listed.signed_out = syncing::computer_signed_out(globals);
    return listed;
}

namespace {

const keymap::KeyMap* menu_keymap_of(const globals::Globals& globals) {
    const auto* keys = globals.try_get<startup::KeyBindings>();
    // Null both when the bindings are not registered and when they hold no map; redraw() then uses
    // an empty one.
    return keys != nullptr ? keys->map.get() : nullptr;
}

// What a screen reader calls the open menu: the button or entry it opened from.
QString menu_name(const QWidget& window, Popup popup) {
    switch (popup) {
        case Popup::App:
            return QString::fromStdString(i18n::tr("command.appMenu"));
        case Popup::LearnMore:
            return QString::fromStdString(i18n::tr("command.learnMore"));
        case Popup::Transfer:
            return QString::fromStdString(i18n::tr("command.transferData"));
        case Popup::Scope:
            // The scope button's own text names the current scope; without the button, or while
            // its text is empty, the general name is used.
            if (const auto* scope = window.findChild<QAbstractButton*>("scope");
                scope != nullptr && !scope->text().isEmpty())
                return scope->text();
            return QString::fromStdString(i18n::tr("command.allSpaces"));
        case Popup::Item:
        case Popup::Selection:
        case Popup::None:
            break;
    }
    return QString::fromStdString(i18n::tr("command.moreActions"));
}

// Hands the key presses of the watched widget to `handle`; true: taken.
class PopupKeys final : public QObject {
  public:
    PopupKeys(std::function<bool(QKeyEvent*)> handle, QObject* parent)
        : QObject(parent), handle_(std::move(handle)) {}

  protected:
    // True stops the key here, before the watched widget sees it; false lets that widget handle it
    // as usual. Events other than key presses are not touched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        return handle_(static_cast<QKeyEvent*>(event));
    }

  private:
    std::function<bool(QKeyEvent*)> handle_;
};

bool show_toast_on(QWidget* window, const std::string& text, const std::optional<std::string>& detail) {
    return controls::show_toast(QString::fromStdString(text),
                                detail ? std::optional(QString::fromStdString(*detail)) : std::nullopt,
                                window);
}

}  // namespace

// Services the globals do not hold are skipped, leaving what ItemServices starts with. The
// callbacks keep a reference to the globals, which must outlive them, but only a QPointer to the
// window, which may close first.
actions::ItemServices item_services(CommandWindow* window, globals::Globals& globals) {
    actions::ItemServices s;
    const auto vault = open_vault(globals);
    s.vault = vault.get();
    if (const auto* opener = globals.try_get<UrlOpenerService>()) s.opener = opener->opener.get();
    if (auto* link = globals.try_get<actions::BrowserBridgeLink>()) s.bridge = link->bridge.get();
    s.answer_autofill = [&globals](const vault::ItemId& item) {
        return autofill::answer_pending_autofill(globals, item);
    };
    s.code_links = code_links::waiting_queue(globals);
    s.mark_used = [&globals](const vault::ItemId& item) { mark_used(globals, item); };
    QPointer<CommandWindow> cw = window;
    s.end_visit = [&globals] { shell::hide_app(globals); };
    // The capture copies end_visit as it is at this point, so it has to be assigned above this
    // line.
    s.copy_main_field = [cw, &globals, end = s.end_visit](const vault::ItemId& item) {
        // The vault, the clipboard and the usage record are looked up when the copy is asked for
        // and not when the services were put together, as they may have changed in between.
        const auto shared = open_vault(globals);
        const auto* board = globals.try_get<ClipboardService>();
        if (!shared || board == nullptr || !board->copier) return;
        const auto* usage = globals.try_get<ItemUsageService>();
        const bool clearing = clearing_on(globals);
        const auto copied = actions::copy_entry_main_field(
            *shared, item, *board->copier, usage != nullptr ? usage->record.get() : nullptr, clearing);
        // Nothing copied means no mark on the entry and no notice.
        if (!copied) return;
        // The copy is already made here, so a window that has closed costs only the mark; the
        // notice callback below then returns false because it has no window to show a toast on.
        if (cw) cw->mark_copied(item);
        actions::copy_with_clear_notice(
            copied->toast, copied->secret, clearing,
            [cw](const std::string& text, const std::optional<std::string>& detail) {
                return cw && show_toast_on(cw->window(), text, detail);
            },
            end);
    };
    s.notify_vault_changed = [&globals] { session::notify_vault_changed(globals); };
    s.show_toast = [cw](std::string text) {
        if (cw) (void)show_toast_on(cw->window(), text, std::nullopt);
    };
    return s;
}

PopupMenus::PopupMenus(CommandWindow& window, globals::Globals& globals)
    : QWidget(&window), window_(window), globals_(globals) {
    setObjectName("popup-menus");
    setFocusPolicy(Qt::StrongFocus);
    // A menu taller than the window (the scope menu of many spaces) scrolls inside it.
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("popup-menu-scroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setStyleSheet("#popup-menu-scroll, #popup-menu-scroll > QWidget { background: transparent; }");
    // The menu starts empty and stays the same widget for life: redraw() swaps its content with
    // set_menu, so the focus proxy and the key filter set up below remain valid.
    menu_ = new controls::MenuWidget(controls::Menu{}, scroll_);
    scroll_->setWidget(menu_);
    // The open menu takes the focus, named, where a screen reader meets it; the layer under it
    // (the whole window, to catch a click beside the card) hands its focus on and keeps the keys:
    // they come from the menu through a filter, before the scroll area would take the arrows.
    menu_->setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(menu_);
    menu_->installEventFilter(new PopupKeys(
        [this](QKeyEvent* event) {
            // keyPressEvent accepts the keys it uses and leaves the rest to QWidget, which ignores
            // them, so the accepted flag tells the filter whether the key was taken.
            keyPressEvent(event);
            return event->isAccepted();
        },
        this));
    hide();
    bind_hooks();
    // Escape resolves to the window's Dismiss, whose listener up the chain hides the window: the
    // open popup answers it first and steps back one level instead.
    if (auto* bindings = globals_.try_get<startup::KeyBindings>();
        bindings != nullptr && bindings->dispatcher) {
        bindings->dispatcher->listen(this, command_window::Dismiss::registration_record().type_identity(),
                                     [this](const Action&) {
                                         actions::go_back_in_popup(state_, hooks_);
                                         redraw();
                                     });
    }
    // The window closed the popup itself (a lock, a return after long away, losing the focus):
    // the menu goes too, with what it was built from.
    connect(&window_, &CommandWindow::redrawn, this, [this] {
        // redraw() writes the popup's number into the window's state, so finding none there while
        // state_ still has one means the window cleared it. The focus is left alone, as the window
        // has already decided about it.
        if (window_.state().popup != command::kNoPopup || state_.popup == Popup::None) return;
        state_ = {};
        hide();
    });
}

// Finds the layer among the window's direct children or creates it, so a window has one and
// deletes it with its other children.
PopupMenus& PopupMenus::of(CommandWindow& window, globals::Globals& globals) {
    if (auto* found = window.findChild<PopupMenus*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
    return *new PopupMenus(window, globals);
}

// Each hook holds a QPointer and does nothing once the layer is gone, because an action it started
// may outlast the layer.
void PopupMenus::bind_hooks() {
    QPointer<PopupMenus> self = this;
    hooks_.focus_search = [self] {
        if (self) self->window_.search_bar()->field()->setFocus();
    };
    hooks_.redraw = [self] {
        if (self) self->redraw();
    };
    hooks_.app_entry = [self](std::uint8_t entry) {
        if (self) self->run_app_entry(entry);
    };
    hooks_.show_category = [self](const actions::CategoryEntry& entry) {
        if (!self) return;
        auto& list = self->window_.state().list;
        list.category = entry.tag;
        list.category_space = entry.space;
        // The old cursor and selection belong to the previous category, so they are reset after
        // the new category and space are in place and before the window draws the list.
        command::reset_selection(list, self->window_.key_context());
        self->window_.redraw();
    };
    hooks_.open_new_space = [self] {
        if (!self) return;
        if (const auto& sh = shell::shell_hooks(self->globals_); sh.open_create_space_window)
            sh.open_create_space_window(&self->window_, true);
    };
    hooks_.run_item_action = [self](actions::ItemAction action) {
        if (self) self->run_item_action(action);
    };
    hooks_.run_selection_action = [self](actions::SelectionAction action) {
        if (self) self->run_selection_action(action);
    };
}

void PopupMenus::toggle(std::uint8_t popup, bool keyboard) {
    // The number comes from outside as a plain byte and is checked before the cast to Popup.
    if (popup > std::uint8_t(Popup::Scope)) return;
    const auto& list = window_.state().list;
    actions::toggle_popup(state_, Popup(popup), keyboard, list.space_labels, list.category,
                          list.category_space, hooks_);
    redraw();
}

// Two or more selected entries open the menu for the selection; with one or none selected, the
// menu is for the item under the cursor.
void PopupMenus::toggle_actions(bool keyboard) {
    const auto& list = window_.state().list;
    if (list.multi_selection.size() > 1) {
        // The same command closes the menu when it is already open.
        if (state_.popup == Popup::Selection) {
            actions::close_popup(state_, hooks_);
        } else {
            std::vector<actions::SelectedEntry> chosen;
            // Walking the list keeps its order and leaves out selected ids that are not among its
            // entries: of three selected with one no longer listed, two are passed on.
            for (const auto& e : list.entries)
                if (list.multi_selection.contains(e.item_id)) {
                    auto flags = entry_flags(e);
                    flags.signed_out = syncing::computer_signed_out(globals_);
                    chosen.push_back({&e, flags});
                }
            state_.selection_actions = actions::build_selection_actions(chosen, list.category);
            // When there are no actions for this selection, no popup is opened.
            if (state_.selection_actions) actions::switch_popup(state_, Popup::Selection, hooks_);
        }
        redraw();
        return;
    }
    std::optional<actions::ItemMenuDescription> chosen;
    // The cursor counts result rows, not entries, so it is turned into a row first; row->index
    // then points into entries and is checked against their number. On a row that is not an item,
    // chosen stays empty.
    if (const auto row = command::row_at(list.results, list.cursor);
        row && row->kind == command::ResultRow::Kind::Item && row->index < list.entries.size()) {
        const auto& entry = list.entries[row->index];
        chosen = actions::ItemMenuDescription{requested_web_page(globals_), chosen_flags(globals_, entry),
                                              entry.item_id};
    }
    actions::toggle_item_actions(state_, chosen, keyboard, hooks_);
    redraw();
}

// Brings the screen in line with state_ and can be called at any time. The window's copy of the
// popup's number is written first, so a redrawn signal that follows does not take the open popup
// for one the window has closed.
void PopupMenus::redraw() {
    window_.state().popup = state_.popup == Popup::None ? command::kNoPopup : std::uint8_t(state_.popup);
    if (state_.popup == Popup::None) {
        // The focus goes back only when a menu was really showing; otherwise a redraw without a
        // popup would pull it away from where the user is.
        if (isVisible()) {
            hide();
            // A locked window keeps the focus where the lock face put it.
            if (!window_.state().locked) window_.focus_current_pane();
        }
        return;
    }
    const auto& list = window_.state().list;
    // A named map, so that the reference on the next line has something to refer to until the rows
    // are built.
    const keymap::KeyMap empty_map;
    const keymap::KeyMap& keys = menu_keymap_of(globals_) != nullptr ? *menu_keymap_of(globals_) : empty_map;
    actions::MenuRows rows;
    switch (state_.popup) {
        case Popup::App:
            rows = actions::render_app_menu(keys);
            break;
        case Popup::LearnMore:
            rows = actions::render_learn_more_menu(actions::built_in_product_pages().version);
            break;
        case Popup::Transfer:
            rows = actions::render_transfer_menu();
            break;
        case Popup::Scope:
            rows = actions::render_scope_menu(list.space_labels, list.category, list.category_space);
            break;
        case Popup::Item: {
            // The site is an optional inside an optional; whether the outer or the inner one is
            // empty, the menu is built without a site.
            const auto site = state_.item_menu_site ? *state_.item_menu_site : std::nullopt;
            rows = actions::render_actions_menu(
                state_.item_menu_flags, actions::item_menu_entries(site, state_.item_menu_flags), site, keys);
            break;
        }
        case Popup::Selection:
            if (state_.selection_actions) rows = actions::render_selection_menu(*state_.selection_actions);
            break;
        case Popup::None:
            break;
    }
    // The callback keeps the popup these rows belong to, so a position is read against the menu
    // that was drawn and not against whatever state_ holds by then.
    const Popup shown = state_.popup;
    QPointer<PopupMenus> self = this;
    menu_->set_menu(actions_menu(
        rows, state_.highlight_shown ? std::optional(state_.highlight) : std::nullopt,
        [self, shown](std::size_t position) {
            if (!self) return;
            // Read at the time of the click and not captured, as the list can change while the
            // menu is open.
            const auto& l = self->window_.state().list;
            actions::choose_popup_entry(self->state_, shown, position, l.space_labels, self->hooks_);
            self->redraw();
        }));
    menu_->setAccessibleName(menu_name(window_, shown));
    // This comes before the measuring below, which reads the layer's own width() and height().
    setGeometry(0, 0, window_.width(), window_.height());
    const QSize size = menu_->sizeHint();
    // Under the search bar at the right, where the scope and actions buttons sit; a menu wider
    // than the window narrows to it and elides its texts, one taller ends 8 px above the window's
    // bottom and scrolls, its bar beside the rows.
    const int room = std::max(0, height() - 64 - 8);
    // In a window 500 px high the room is 500 - 64 - 8 = 428 px: a 600 px menu scrolls in an area
    // that ends at 492, while a 300 px one gets its full height and no bar.
    const bool scrolls = size.height() > room;
    const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
    // The bar's width is added so that it does not cover the rows, and the total is held to the
    // window less 8 px on the left and 16 on the right. In a window 700 px wide a 240 px menu
    // without a bar starts at 700 - 240 - 16 = 444.
    const int menu_width = std::max(0, std::min(size.width() + bar, width() - 8 - 16));
    scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The rows keep their whole height inside the area; the area scrolls over them.
    menu_->setMinimumHeight(size.height());
    scroll_->setGeometry(std::max(8, width() - menu_width - 16), 64, menu_width,
                         std::min(size.height(), room));
    // Brings the highlighted row into view when the keyboard moves past the visible part. The
    // menu's rows are matched with their rectangles by position, and the loop stops at the shorter
    // of the two lists.
    if (scrolls && state_.highlight_shown) {
        const auto rows = controls::menu_row_indices(menu_->menu());
        for (std::size_t i = 0; i < rows.size() && i < menu_->menu_layout().rects.size(); ++i)
            if (rows[i] == menu_->menu().highlighted) {
                // Aiming at the row's middle with half its height plus 4 px as the margin shows
                // the whole row with a little space around it: 20 px for a row 32 px high.
                const QRect r = menu_->menu_layout().rects[i].toAlignedRect();
                scroll_->ensureVisible(r.center().x(), r.center().y(), 0, r.height() / 2 + 4);
            }
    }
    show();
    raise();
    // The focus proxy passes this on to the menu. It follows show(), since a hidden widget cannot
    // hold the focus yet.
    setFocus();
}

// Reached mainly through the filter on the menu. Every key with its own case is accepted, even
// when Right finds no submenu to open, so the scroll area does not act on it as well.
void PopupMenus::keyPressEvent(QKeyEvent* event) {
    const auto& list = window_.state().list;
    switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            actions::move_menu_highlight(state_, event->key() == Qt::Key_Down ? 1 : -1, list.space_labels,
                                         list.category, list.category_space, hooks_);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            actions::confirm_popup_entry(state_, list.space_labels, hooks_);
            redraw();
            break;
        case Qt::Key_Right:
            if (actions::open_highlighted_submenu(state_, list.space_labels, hooks_)) redraw();
            break;
        case Qt::Key_Escape:
            // Steps back one level, the same as the Dismiss listener in the constructor; this case
            // serves an Escape that arrives as a plain key press.
            actions::go_back_in_popup(state_, hooks_);
            redraw();
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

void PopupMenus::mousePressEvent(QMouseEvent* event) {
    // The left button only, on the press; the card itself takes its own presses.
    if (event->button() == Qt::LeftButton && !scroll_->geometry().contains(event->position().toPoint())) {
        // Unlike Escape, a press beside the card closes the whole popup from any level.
        actions::close_popup(state_, hooks_);
        redraw();
    }
}

// Puts together what the action may need, namely what is waiting for the user, the services and
// the window's panes, and leaves the choice between them to actions::run_item_action.
void PopupMenus::run_item_action(actions::ItemAction action) {
    const auto& list = window_.state().list;
    actions::WaitingForUser waiting = command::trash::waiting_from(GlobalsOutside(globals_));
    waiting.fill_page = requested_web_page(globals_);
    auto services = item_services(&window_, globals_);
    actions::ItemMenuHooks menu;
    // The hooks below capture this pointer and the globals instead of the layer, so they work
    // without it and do nothing once the window is gone.
    QPointer<CommandWindow> cw = &window_;
    globals::Globals& globals = globals_;
    menu.open_item_form = [cw, &globals](const vault::ItemId& item) {
        if (cw) (void)open_form_pane(*cw, globals, item, vault::kKindLogin);
    };
    // The window's own actions for what other areas bind (trash, archive, details).
    const auto window_action = [cw](command::WindowAction::Kind kind) {
        if (cw) (void)cw->run(command::WindowAction{kind});
    };
    // This hook and the two after it drop the index they receive: the window's action works from
    // the window's own state.
    menu.set_archived = [window_action](std::size_t) {
        window_action(command::WindowAction::Kind::ToggleArchive);
    };
    menu.request_trash = [window_action](std::size_t) { window_action(command::WindowAction::Kind::Delete); };
    menu.open_details_sharing = [window_action](std::size_t) {
        window_action(command::WindowAction::Kind::Share);
    };
    menu.open_item_history = [cw, &globals](const vault::ItemId& item, bool restoring_allowed) {
        if (cw) open_item_history(globals, *cw, item, std::nullopt, restoring_allowed);
    };
    menu.move_item_to_space = [cw, &globals](const vault::ItemId& item) {
        if (cw) move_item_to_space(globals, *cw, item);
    };
    menu.restore_item = [cw, &globals](const vault::ItemId& item) {
        if (!cw) return;
        auto trash = trash_services(globals, cw->window());
        (void)command::trash::restore_item(item, trash);
    };
    menu.request_delete_forever = [cw](const vault::ItemId& item) {
        // The window is drawn again only when the request was taken up.
        if (cw && command::trash::request_delete_forever(cw->state(), item)) cw->redraw();
    };
    actions::run_item_action(state_, std::uint8_t(action), list.entries, waiting, services, menu, hooks_);
    // The action may have changed state_, for example by closing the popup, and that shows only
    // after a redraw.
    redraw();
}

void PopupMenus::run_selection_action(actions::SelectionAction action) {
    using K = command::WindowAction::Kind;
    // The menu is closed and drawn away before the action starts. That redraw gives the focus back
    // to the current pane; coming last, it would do so after the action had opened a pane of its
    // own.
    actions::close_popup(state_, hooks_);
    redraw();
    switch (action) {
        case actions::SelectionAction::Edit: {
            const auto& sel = window_.state().list.multi_selection;
            // The ids are copied out of the selection, so the list handed over does not change if
            // opening the pane alters the selection.
            const std::vector<vault::ItemId> items(sel.begin(), sel.end());
            (void)open_bulk_edit_pane(window_, globals_, items);
            return;
        }
        case actions::SelectionAction::Favorite:
            (void)window_.run(command::WindowAction{K::ToggleFavorite});
            return;
        case actions::SelectionAction::Archive:
            (void)window_.run(command::WindowAction{K::ToggleArchive});
            return;
        case actions::SelectionAction::Trash:
            (void)window_.run(command::WindowAction{K::Delete});
            return;
        case actions::SelectionAction::Move:
            // Moving has no window action here and goes through the window's selection handler
            // with the whole state.
            run_window_selection_action(window_.state(), action, globals_, window());
            return;
    }
}

// The hooks are made anew for each choice and look up the shell's when they are called; an entry
// whose shell hook is not set does nothing. Quitting is put off to the next turn of the event
// loop, so the menu's click or key handler finishes first.
void PopupMenus::run_app_entry(std::uint8_t entry) {
    actions::AppMenuHooks app;
    if (const auto* opener = globals_.try_get<UrlOpenerService>()) app.opener = opener->opener.get();
    app.close_popup = [this] { actions::close_popup(state_, hooks_); };
    app.open_settings_window = [this] {
        if (const auto& sh = shell::shell_hooks(globals_); sh.open_settings_window)
            sh.open_settings_window(window());
    };
    app.show_settings_page = [this](std::uint8_t page) {
        const auto& sh = shell::shell_hooks(globals_);
        // The page number is checked before it is used to look up the section, so a page equal to
        // kSectionCount is already refused. False tells the caller that no page was opened.
        if (page >= settings::kSectionCount || !sh.open_settings_page) return false;
        sh.open_settings_page(std::string(settings::section_info(settings::SettingsSection(page)).page_name),
                              window());
        return true;
    };
    app.open_import = [this] {
        if (const auto& sh = shell::shell_hooks(globals_); sh.open_import_window)
            sh.open_import_window(window());
    };
    app.open_export = [this] {
        if (const auto& sh = shell::shell_hooks(globals_); sh.open_export_window)
            sh.open_export_window(window());
    };
    app.open_feedback = [this] {
        if (const auto& sh = shell::shell_hooks(globals_); sh.open_feedback_window)
            sh.open_feedback_window(window());
    };
    app.lock = [this] { session::lock_session(globals_); };
    app.check_for_updates = [this] {
        shell::handle_menu_action(globals_, shell::MenuAction::CheckForUpdates);
    };
    // Quits for good: the tray's Quit does the same, and this one works with no tray at all.
    app.quit = [] { QTimer::singleShot(0, qApp, [] { QApplication::quit(); }); };
    // Matches by prefix, so "en" and "en-GB" both count as English and "de" does not.
    app.ui_in_english = [] { return i18n::current_locale().starts_with("en"); };
    actions::run_app_menu_entry(actions::AppMenuEntry(entry), app, actions::built_in_product_pages());
    redraw();
}

}  // namespace kestrava::command_view
