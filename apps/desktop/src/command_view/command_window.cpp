#include "command_view/command_window.hpp"

#include <malloc.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <array>

#include "actions/actions.hpp"
#include "backup/keeper_state.hpp"
#include "code_links/waiting.hpp"
#include "command/autofill_answer/autofill_answer.hpp"
#include "command/list_texts.hpp"
#include "command/pairing.hpp"
#include "command/row_clicks.hpp"
#include "command/search_bar.hpp"
#include "command/selection.hpp"
#include "command/snapshot/first_screen.hpp"
#include "command/snapshot/follow_apply.hpp"
#include "command/trash/action_bar.hpp"
#include "command/trash/trash.hpp"
#include "command/vault_snapshot.hpp"
#include "command_view/action_bar.hpp"
#include "command_view/delete_dialog.hpp"
#include "command_view/home_notices_view.hpp"
#include "command_view/pairing_prompt.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "command_view/spare_key_share.hpp"
#include "command_view/trash_dialog.hpp"
#include "command_view/window_hooks.hpp"
#include "command_view/window_services.hpp"
#include "controls/accessibility.hpp"
#include "controls/font_warmup.hpp"
#include "controls/look.hpp"
#include "controls/toast.hpp"
#include "design/qt_text.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "globals/serial_pool.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/display_preferences.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/totp/totp.hpp"
#include "keymap/keymap.hpp"
#include "locked_view/lock_window.hpp"
#include "locked_view/locked_view.hpp"
#include "session/session.hpp"
#include "settings/stores.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::command_view {

namespace {

using design::kRem;

// The rest of a first listing, and the reads of publications of many items, run on a thread of
// their own: on the api pool they queued behind service calls and icon fetches, and the list
// stayed at its first screenful for seconds.
QThreadPool& snapshot_rest_pool() {
    static globals::SerialPool pool("kestrava-snapshot");
    return pool;
}

// The items a publication's read aside takes at a time, the rest following as the next part:
// each part is applied in one turn of the main thread, which at 10,000 entries took 12 ms and
// more with 2,048, past what a loaded machine leaves it between a screen reader's calls.
constexpr std::size_t kItemsPerRead = 1024;

using design::q;

template <typename T>
bool is(const QString& name) {
    return name == QLatin1String(T::kGlobalName.data(), qsizetype(T::kGlobalName.size()));
}

const CommandHooks* hooks_of(const globals::Globals& g) {
    return g.try_get<CommandHooks>();
}

bool window_pinned(const globals::Globals& g) {
    const auto* p = g.try_get<shell::Pinned>();
    return p != nullptr && p->value;
}

}  // namespace

std::optional<vault::Url> GlobalsOutside::requesting_page() const {
    const auto* page = globals_.try_get<shell::RequestedPage>();
    if (page == nullptr || !page->page) return std::nullopt;
    return vault::parse_url(page->page->toString().toStdString());
}

std::optional<command::PendingAutofillRequest> GlobalsOutside::pending_autofill_request() const {
    const auto* pending = globals_.try_get<command::autofill_answer::PendingAutofill>();
    if (pending == nullptr || !pending->request) return std::nullopt;
    const auto& r = *pending->request;
    command::PendingAutofillRequest out;
    out.page = r.site;
    if (r.passkey) out.relying_party = r.passkey->rp_id;
    out.wants_code = r.code;
    out.item = r.item;
    return out;
}

std::optional<command::WaitingCodeLink> GlobalsOutside::waiting_code_link() const {
    const auto* waiting = globals_.try_get<code_links::Waiting>();
    if (waiting == nullptr || waiting->links.empty()) return std::nullopt;
    return command::WaitingCodeLink{waiting->links.front().issuer, waiting->links.front().account_name};
}

vault::UsageTable GlobalsOutside::usage_table() const {
    const auto* usage = globals_.try_get<ItemUsageService>();
    return usage != nullptr && usage->record ? usage->record->table() : vault::UsageTable{};
}

CommandWindow::CommandWindow(globals::Globals& globals, QWidget* parent, WindowClocks clocks,
                             std::unique_ptr<command::CommandOutside> outside)
    : QWidget(parent),
      globals_(globals),
      clocks_(std::move(clocks)),
      outside_(outside ? std::move(outside) : std::make_unique<GlobalsOutside>(globals)),
      texts_(command::current_list_texts()),
      model_(state_.list) {
    setObjectName("command-window");
    controls::set_accessible_role(this, QAccessible::Pane);
    setAccessibleName(q(i18n::tr("vault.search")));
    keymap::set_key_context(this, "CommandWindow");
    // The window's own focus (the list's keys) comes by a click or from the code, never by Tab:
    // Tab goes from the search field through the notices to the menu button and round again.
    setFocusPolicy(Qt::ClickFocus);
    // Read once when the window opens: a translucent tint only while a compositor runs.
    translucent_ = !platform::SystemDisplayPreferences().reduce_transparency();
    model_.wall_clock_ms = clocks_.wall_ms;
    model_.steady_clock = clocks_.steady;
    state_.list.first_sync = syncing::first_sync_showing(syncing::syncing_snapshot(globals_));
    state_.list.offline = syncing::offline_showing(syncing::syncing_snapshot(globals_), false);
    state_.list.unwritable_file = syncing::syncing_snapshot(globals_).unwritable_file;

    list_ = new ResultView(model_, this);
    list_->setObjectName("rows");
    list_->setFocusPolicy(Qt::NoFocus);
    // A thin thumb over the list, clear of the search bar above and the foot below.
    list_->setStyleSheet(
        "QAbstractItemView { background: transparent; }"
        "QScrollBar:vertical { width: 8px; background: transparent; margin: 68px 2px 64px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.22); border-radius: 2px; "
        "min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 0.35); border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    list_->viewport()->setAutoFillBackground(false);
    // The notices take the viewport's width: they are measured again whenever it changes.
    list_viewport_ = list_->viewport();
    list_viewport_->installEventFilter(this);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        state_.list.list_scroll.offset = v;
        place_notices();
    });

    empty_ = new EmptyStateView(this);
    message_ = new QLabel(this);
    // Plain text: a message may name the site a browser asked about.
    message_->setTextFormat(Qt::PlainText);
    message_->setObjectName("list-message");
    message_->setFont(controls::ui_font(14));
    message_->setWordWrap(true);
    message_->setStyleSheet(
        QString("color: %1;").arg(controls::look()(controls::Ink::MutedForeground).name()));

    bar_ = new SearchBar(this);
    connect(bar_, &SearchBar::text_edited, this, &CommandWindow::edit_search);
    connect(bar_, &SearchBar::clear_kind, this, [this] {
        if (command::clear_kind_filter(state_, key_context())) bar_->field()->setFocus();
        redraw();
    });
    connect(bar_, &SearchBar::clear_tag, this, [this](const QString& tag) {
        if (command::remove_tag_filter(state_, tag.toStdString(), key_context())) bar_->field()->setFocus();
        redraw();
    });
    connect(bar_, &SearchBar::scope_pressed, this, [this] {
        state_.popup = state_.popup == 3 ? command::kNoPopup : 3;
        if (state_.popup == 3) {
            if (const auto* h = hooks_of(globals_); h != nullptr && h->open_menu)
                h->open_menu(state_, 3, false, window());
        }
        redraw();
    });
    connect(bar_, &SearchBar::pin_pressed, this,
            [this] { run(command::WindowAction{command::WindowAction::Kind::TogglePin}); });

    picker_ = new CompletionPicker(this);
    connect(picker_, &CompletionPicker::picked, this, [this](std::size_t i) {
        (void)command::pick_completion(state_, i, key_context());
        redraw();
    });
    connect(picker_, &CompletionPicker::highlighted, this, [this](std::size_t i) {
        if (state_.list.completion_cursor == i) return;
        state_.list.completion_cursor = i;
        redraw();
    });

    prompt_ = new PairingPrompt(this);
    prompt_->hide();
    connect(prompt_, &PairingPrompt::answered, this, &CommandWindow::answer_pairing);

    // The dialogs' focus handle: while a dialog is up the window's keys reach it and no further.
    dialog_focus_ = new QWidget(this);
    dialog_focus_->setObjectName("dialog-focus");
    dialog_focus_->setFocusPolicy(Qt::StrongFocus);
    dialog_focus_->setGeometry(0, 0, 0, 0);

    make_notices();
    action_bar_ = new ActionBarView(this);
    connect(action_bar_, &ActionBarView::pressed, this, &CommandWindow::bar_pressed);
    trash_dialog_ = make_trash_dialog(this);
    trash_dialog_->hide();
    connect(trash_dialog_, &ConfirmDialog::cancelled, this, [this] {
        state_.list.trash_confirmation.reset();
        redraw();
    });
    connect(trash_dialog_, &ConfirmDialog::confirmed, this, [this] {
        if (const auto* h = hooks_of(globals_); h != nullptr && h->confirm_trash)
            h->confirm_trash(state_, window());
        state_.list.trash_confirmation.reset();
        redraw();
    });
    delete_dialog_ = make_delete_dialog(this);
    delete_dialog_->hide();
    connect(delete_dialog_, &ConfirmDialog::cancelled, this, [this] {
        (void)command::trash::cancel_delete_forever(state_.list);
        redraw();
    });
    connect(delete_dialog_, &ConfirmDialog::confirmed, this, [this] {
        // The dialog goes at once, whatever the deletion then meets.
        if (const auto* h = hooks_of(globals_); h != nullptr && h->delete_forever)
            h->delete_forever(state_, window());
        state_.list.delete_confirmation.reset();
        redraw();
    });

    connect(&globals_, &globals::Globals::changed, this, &CommandWindow::global_changed);
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (!command::ticker_redraws(state_)) return;
        refresh_codes();
        model_.touch();
        list_->viewport()->update();
    });
    ticker_.start();
    copied_timer_.setSingleShot(true);
    copied_timer_.setInterval(2000);
    connect(&copied_timer_, &QTimer::timeout, this, [this] {
        state_.list.copied.reset();
        model_.touch();
        list_->viewport()->update();
    });

    watched_window_ = window();
    listen_to_keys();
    follow_session();
    focus_current_pane();
    // Made behind the lock screen, the window loads its fonts while the password is typed:
    // otherwise finding and opening them and drawing their first glyphs fall into the first
    // paints after the unlock, the turns a screen reader waits behind. After the lock screen's
    // own first paint and entrance, one font a turn.
    if (state_.locked)
        QTimer::singleShot(300, this, [this] {
            controls::warm_fonts_in_turns(this, unlocked_window_fonts(), [this] { return state_.locked; });
        });
}

std::vector<QFont> unlocked_window_fonts() {
    // The rows', the search field's and the action bar's.
    return {controls::ui_font(16, 500), controls::ui_font(14),      controls::mono_font(14),
            controls::ui_font(12, 500), controls::ui_font(12),      controls::ui_font(20),
            controls::ui_font(14, 500), controls::ui_font(12, 600), controls::mono_font(14, 500)};
}

CommandWindow::~CommandWindow() {
    // The list reads the model, a member that goes before the child widgets do.
    qApp->removeEventFilter(this);
    if (list_viewport_) list_viewport_->removeEventFilter(this);
    ticker_.stop();
    command::drop_snapshot_rest(state_.list);
    command::drop_update_read(state_.list);
    note_first_listing();
    delete list_;
    list_ = nullptr;
}

bool CommandWindow::pairing_waiting() const {
    const auto* p = globals_.try_get<command::PendingPairing>();
    return p != nullptr && p->request.has_value();
}

command::ListKeyContext CommandWindow::key_context() const {
    command::ListKeyContext ctx;
    ctx.outside = outside_.get();
    ctx.texts = &texts_;
    ctx.now = clocks_.wall_ms();
    ctx.rem = kRem;
    ctx.window_height = height();
    const QWidget* focused = QApplication::focusWidget();
    ctx.search_focused = focused == nullptr || focused == bar_->field();
    const auto* field = bar_->field();
    ctx.caret_at_end = !field->hasSelectedText() && field->cursorPosition() == field->text().size();
    return ctx;
}

void CommandWindow::global_changed(const QString& name) {
    if (is<session::Session>(name)) {
        follow_session();
    } else if (is<session::ComputerLocked>(name)) {
        const auto* s = globals_.try_get<session::Session>();
        if (s == nullptr || s->vault == nullptr) shell::hide_app(globals_);
    } else if (is<shell::ShowCount>(name)) {
        shown_again();
    } else if (is<shell::RequestedPage>(name) || is<command::autofill_answer::PendingAutofill>(name) ||
               is<code_links::Waiting>(name)) {
        if (!state_.locked) {
            command::refresh_results(state_.list, *outside_, texts_, clocks_.wall_ms());
            redraw();
        }
    } else if (is<shell::NewItemRequests>(name)) {
        const bool form_open = std::ranges::any_of(
            state_.panes, [](const command::Pane& p) { return p.kind == command::PaneKind::ItemForm; });
        if (!state_.locked && !form_open) run(command::WindowAction{command::WindowAction::Kind::CreateItem});
    } else if (is<command::PendingPairing>(name)) {
        if (pairing_waiting()) state_.popup = command::kNoPopup;
        redraw();
    } else if (is<command::CreatedSpaces>(name)) {
        if (auto* created = globals_.try_get<command::CreatedSpaces>();
            created != nullptr && created->space) {
            command::take_created_space(state_, created->space);
            announce();
        }
    } else if (is<shell::Pinned>(name)) {
        redraw();
    } else if (is<backup::State>(name) || is<space_invites::Invites>(name)) {
        if (is<backup::State>(name)) take_spare_key_share(globals_, *this);
        notices_source_changed();
    } else if (is<syncing::Syncing>(name)) {
        const auto view = syncing::syncing_snapshot(globals_);
        const bool first_sync = syncing::first_sync_showing(view);
        if (const bool offline = syncing::offline_showing(view, state_.list.offline);
            offline != state_.list.offline) {
            state_.list.offline = offline;
            redraw();
        }
        if (view.unwritable_file != state_.list.unwritable_file) {
            state_.list.unwritable_file = view.unwritable_file;
            redraw();
        }
        if (first_sync == state_.list.first_sync) {
            notices_source_changed();
            return;
        }
        state_.list.first_sync = first_sync;
        if (!state_.locked) command::refresh_results(state_.list, *outside_, texts_, clocks_.wall_ms());
        note_first_listing();
        redraw();
    }
}

void CommandWindow::follow_session() {
    const auto* s = globals_.try_get<session::Session>();
    const bool open = s != nullptr && s->vault != nullptr;
    if (open) {
        const bool was_locked = state_.locked;
        if (was_locked) command::unlock_window(state_);
        reload(!was_locked);
        announce();
        if (was_locked) focus_current_pane();
    } else if (!state_.locked) {
        drop_views(command::lock_window(state_));
        model_.reload();
    }
    note_first_listing();
    redraw();
}

void CommandWindow::reload(bool follow_changes) {
    const auto* s = globals_.try_get<session::Session>();
    if (s == nullptr || s->vault == nullptr) return;
    command::ReloadContext ctx{*s->vault, globals_, *outside_, texts_};
    ctx.now = clocks_.wall_ms;
    ctx.revision = s->revision;
    const bool everything = !follow_changes || s->changed == nullptr;
    if (follow_changes) {
        ctx.update_aside = command::UpdateAside{
            .read_aside =
                [this](std::shared_ptr<command::UpdateRead> read) { read_update_aside(std::move(read)); },
            .vault = s->vault,
            .items_per_read = kItemsPerRead};
        command::follow_vault_changes(state_.list, ctx, s->changed_from, s->changed.get());
    } else {
        ctx.early_screen = command::EarlyScreen{
            .build_aside =
                [this](std::shared_ptr<command::SnapshotRest> rest) { build_snapshot_rest(std::move(rest)); },
            .vault = s->vault};
        command::reload_vault(state_.list, ctx);
    }
    // A full read leaves the previous snapshot and the read's scratch as free pages in the
    // heaps of the threads it lent (about 10 MiB at 100,000 items); they go back to the system
    // once the list is drawn, in about a millisecond.
    if (everything) QTimer::singleShot(0, this, [] { ::malloc_trim(0); });
    note_first_listing();
}

void CommandWindow::read_update_aside(std::shared_ptr<command::UpdateRead> read) {
    // A publication of many items is read again off the main thread: read on it, the rows of a
    // sync's last pages held the window for tens of milliseconds at each. While it reads, a turn
    // of its own makes room in the entries for what it may add.
    QTimer::singleShot(0, this, [this, arriving = command::snapshot::listed_items(*read)] {
        command::snapshot::make_room(state_.list, arriving);
    });
    (void)QtConcurrent::run(&snapshot_rest_pool(), [read] {
        command::run_update_read(*read);
    }).then(this, [this, read] {
        const auto* s = globals_.try_get<session::Session>();
        if (s == nullptr || s->vault == nullptr || state_.list.update_read != read) return;
        command::ReloadContext ctx{*s->vault, globals_, *outside_, texts_};
        ctx.now = clocks_.wall_ms;
        ctx.revision = s->revision;
        ctx.update_aside = command::UpdateAside{
            .read_aside =
                [this](std::shared_ptr<command::UpdateRead> next) { read_update_aside(std::move(next)); },
            .vault = s->vault,
            .items_per_read = kItemsPerRead};
        auto remains = command::finish_update_read(state_.list, ctx, read);
        // A part's rows and the index it replaced are let go off the main thread.
        if (remains)
            (void)QtConcurrent::run(&snapshot_rest_pool(),
                                    [remains = std::move(remains)]() mutable { remains.reset(); });
        announce();
        note_first_listing();
        redraw();
    });
}

void CommandWindow::build_snapshot_rest(std::shared_ptr<command::SnapshotRest> rest) {
    // While the window grows from the lock bar the rest is built on its one thread: the threads
    // it lent took the processor from the growth's frames and from a screen reader reading the
    // first screenful, whose rows it found 40 ms later at 100,000 items. A turn that waits for
    // the rest lends them at once.
    auto gate = std::make_shared<session::LendGate>();
    rest->runner = command::api_pool_runner(gate);
    rest->hurry = [gate] { gate->open(); };
    // The list's keys of every entry are made with the entries, off the main thread. Built on
    // the main thread (a search typed meanwhile wants it at once), the list keys what it lists.
    auto kept = std::make_shared<ResultModel::KeptEntries>();
    rest->on_built = [kept](const command::SnapshotRest& built) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) return;
        *kept = ResultModel::keep_entries(built.entries, built.index.generation, built.runner);
    };
    // Started once the first screenful is painted: its threads would take the processor from
    // the painting.
    QTimer::singleShot(0, this, [this, rest, kept, gate] {
        auto* host = qobject_cast<locked_view::LockWindow*>(window());
        if (host != nullptr && host->growing()) {
            connect(
                host, &locked_view::LockWindow::grown, this, [gate] { gate->open(); },
                Qt::SingleShotConnection);
        } else {
            gate->open();
        }
        (void)QtConcurrent::run(&snapshot_rest_pool(), [rest] {
            command::run_snapshot_rest(*rest);
        }).then(this, [this, rest, kept] {
            const bool applied = command::finish_snapshot(state_.list, rest, *outside_, texts_);
            if (applied) model_.take_kept(std::move(*kept));
            note_first_listing();
            if (!applied) return;
            redraw();
            // Off the main thread: trimming the heaps the build left took a turn of 15 ms at
            // 100,000 items there, and the heaps are the process's, whichever thread trims.
            (void)QtConcurrent::run(&snapshot_rest_pool(), [] { ::malloc_trim(0); });
        });
    });
}

void CommandWindow::note_first_listing() {
    if (!held_input_.empty() && state_.list.snapshot_rest == nullptr && !send_scheduled_) {
        send_scheduled_ = true;
        QTimer::singleShot(0, this, [this] { send_held_input(); });
    }
    const auto* s = globals_.try_get<session::Session>();
    // A first pull is listed as its pages are read: the reads of its last pages, still under
    // way when it ends, finish that list.
    const bool reading = state_.list.update_read != nullptr;
    following_first_pull_ = state_.list.first_sync || (following_first_pull_ && reading);
    const bool pull_read = following_first_pull_ && !state_.list.first_sync;
    const bool pending =
        (state_.list.snapshot_rest != nullptr || pull_read) && s != nullptr && s->vault != nullptr;
    const auto* listing = globals_.try_get<session::FirstListing>();
    if (pending && (listing == nullptr || listing->vault != s->vault)) {
        globals_.set(session::FirstListing{s->vault});
    } else if (!pending && listing != nullptr) {
        globals_.remove<session::FirstListing>();
    }
}

void CommandWindow::announce() {
    const auto shown = command::announce_created_spaces(
        state_, key_context(), [](std::string_view key, const std::string& space, const std::string& count) {
            return i18n::tr(key, {{"space", space}, {"count", count}});
        });
    if (!shown) return;
    (void)controls::show_toast(q(shown->text), std::nullopt, window());
    redraw();
}

void CommandWindow::refresh_codes() {
    const auto* s = globals_.try_get<session::Session>();
    std::shared_ptr<vault::db::SharedVault> shared = s != nullptr ? s->vault : nullptr;
    (void)command::refresh_codes(
        state_.list, clocks_.steady(), clocks_.wall_ms(),
        [&](const vault::ItemId& id) -> std::optional<command::ReadCode> {
            if (!shared) return std::nullopt;
            auto item = shared->with_unlocked(
                [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::optional<vault::Item>> {
                    auto trashed = vault::db::read_trashed_at(v, id);
                    if (!trashed) return std::unexpected(trashed.error());
                    if (trashed->has_value()) return std::optional<vault::Item>();
                    auto read = vault::db::read_item(v, id);
                    if (!read) return std::unexpected(read.error());
                    return std::optional<vault::Item>(std::move(*read));
                });
            if (!item || !item->has_value()) return std::nullopt;
            const auto* login = std::get_if<vault::Login>(&(*item)->content);
            if (login == nullptr || !login->totp) return std::nullopt;
            const auto& record = *login->totp;
            const auto code = vault::totp_code_at(
                record, std::uint64_t(std::max<std::int64_t>(clocks_.wall_ms(), 0) / 1000));
            return command::ReadCode{vault::SecretString(code.code), code.seconds_left, record.period};
        });
}

void CommandWindow::redraw() {
    const bool locked = state_.locked;
    const bool panes = !state_.panes.empty();
    const bool home = !locked && !panes;

    SearchBarLook look;
    look.placeholder = command::search_placeholder(state_.list, *outside_);
    look.scope_label = state_.list.category == command::kCategoryAll
                           ? i18n::tr("command.allSpaces")
                           : command::category_label(state_.list.space_labels, state_.list.category,
                                                     state_.list.category_space, texts_);
    look.pinned = window_pinned(globals_);
    look.scope_open = state_.popup == 3;
    bar_->show_state(state_.list, look);

    const auto area = command::area_content(state_.list, *outside_, texts_, false);
    const bool empty_state = area.empty_state != command::EmptyState::None;
    empty_->show_state(area.empty_state);
    QString message;
    if (area.nothing_shared)
        message = q(i18n::tr(*area.nothing_shared));
    else if (area.message)
        message = q(i18n::tr(*area.message, {{"site", area.site}}));
    message_->setText(message);

    draw_notices(home);
    const double offset = state_.list.list_scroll.offset;  // the reload below may clamp it on the way
    // Unless the state moved the list itself (a new search, a key), the rows on screen stay put
    // while others come and go above them.
    const bool asked = offset != list_->scroll_offset();
    model_.reload(std::exchange(search_edited_, false));
    state_.list.list_scroll.viewport = list_->viewport()->height();
    if (asked || !list_->kept_rows_in_place()) list_->set_scroll_offset(offset);
    // The model has just looked at every row; the state's rows would each be read again.
    if (!state_.locked && model_.lists_codes()) refresh_codes();

    bar_->setVisible(home);
    list_->setVisible(home && !empty_state);
    empty_->setVisible(home && empty_state);
    message_->setVisible(home && !message.isEmpty());
    const QString category = q(command::category_label(state_.list.space_labels, state_.list.category,
                                                       state_.list.category_space, texts_));
    list_->set_first_sync(area.first_sync, area.first_sync_heading ? std::optional(category) : std::nullopt);
    list_->set_offline(state_.list.offline);
    list_->set_unwritable(state_.list.unwritable_file ? std::optional(q(*state_.list.unwritable_file))
                                                      : std::nullopt);
    // The list reads as the category it shows ("All items", "Trash", a space).
    if (list_->accessibleName() != category) list_->setAccessibleName(category);
    picker_->setVisible(home && state_.list.completions.has_value() && state_.popup == command::kNoPopup);
    if (picker_->isVisible()) picker_->show_state(state_.list);

    const auto top = state_.panes.empty() ? std::nullopt : std::optional(state_.panes.back().view);
    for (const auto& [id, view] : panes_) {
        if (view == nullptr) continue;
        view->setVisible(!locked && top == id);
        if (top == id) view->raise();
    }

    const auto* pending = globals_.try_get<command::PendingPairing>();
    const auto prompt = pending != nullptr ? command::pending_pairing_prompt(
                                                 pending->request, i18n::tr("pairing.unknownBrowser"))
                                           : std::nullopt;
    if (prompt && !locked) prompt_->set_text(*prompt);
    prompt_->setVisible(prompt.has_value() && !locked);

    const auto& confirm = state_.list.trash_confirmation;
    if (confirm && !locked) {
        const auto texts = command::trash::trash_confirmation_texts(*confirm);
        trash_dialog_->set_texts(texts.title, texts.description);
    }
    trash_dialog_->setVisible(confirm.has_value() && home);
    const auto& purge = state_.list.delete_confirmation;
    if (purge && !locked) {
        const auto texts = command::trash::delete_confirmation_texts(*purge);
        delete_dialog_->set_texts(texts.title, texts.description);
    }
    delete_dialog_->setVisible(purge.has_value() && !locked);
    // The dialogs' focus handle stands for the dialog that is up, so that a screen reader names
    // it; with none up, a screen reader has nothing to land on there.
    const ConfirmDialog* up = trash_dialog_->isVisibleTo(this)    ? trash_dialog_
                              : delete_dialog_->isVisibleTo(this) ? delete_dialog_
                                                                  : nullptr;
    const bool dialog = command::dialog_up(state_, pairing_waiting());
    if (up != nullptr) {
        controls::name_dialog(dialog_focus_, up->accessibleName(), up->accessibleDescription());
    } else {
        controls::name_dialog(dialog_focus_, dialog ? q(i18n::tr("pairing.title")) : QString());
    }
    if (!dialog) controls::set_accessible_role(dialog_focus_, QAccessible::Client);
    dialog_focus_->setFocusPolicy(dialog ? Qt::StrongFocus : Qt::NoFocus);

    action_bar_->setVisible(home);
    if (home) {
        command::trash::BarInputs inputs;
        if (const auto* keys = globals_.try_get<startup::KeyBindings>(); keys != nullptr && keys->map)
            inputs.keymap = keys->map.get();
        if (const auto row = command::trash::chosen_row(state_.list);
            row && row->kind == command::ResultRow::Kind::Item) {
            const auto waiting = command::trash::waiting_from(*outside_);
            inputs.activation =
                command::actions::plan_entry_activation(state_.list.entries, row->index, waiting);
            inputs.site = waiting.fill_page;
        }
        action_bar_->show_bar(command::trash::build_action_bar(state_, inputs), translucent_, false);
    }
    lay_out();
    update();
    // Focus cannot move safely inside a draw; settle it once the event loop is back.
    QTimer::singleShot(0, this, [this] { settle_focus(); });
    emit redrawn();
}

void CommandWindow::settle_focus() {
    switch (command::settle_focus(state_, pairing_waiting(), dialog_focus_->hasFocus())) {
        case command::FocusFix::Leave:
            break;
        case command::FocusFix::DialogFocus:
            dialog_focus_->setFocus();
            break;
        case command::FocusFix::CurrentPane:
            focus_current_pane();
            break;
    }
}

void CommandWindow::lay_out() {
    const int w = width(), h = height();
    list_->setGeometry(0, 0, w, h);
    empty_->setGeometry(0, int(4.5 * kRem), w, h - int(4.5 * kRem));
    bar_->setGeometry(0, 0, w, int(4.5 * kRem));
    message_->setGeometry(int(1.5 * kRem), int(5 * kRem), w - int(3 * kRem), 40);
    const QRect field = bar_->field()->geometry();
    picker_->move(field.x(), int(field.y() + (field.height() - 28) / 2 + 2.25 * kRem));
    prompt_->setGeometry(0, 0, w, h);
    action_bar_->setGeometry(0, h - int(6 * kRem), w, int(6 * kRem));
    trash_dialog_->setGeometry(0, 0, w, h);
    delete_dialog_->setGeometry(0, 0, w, h);
    for (const auto& [id, view] : panes_)
        if (view != nullptr) view->setGeometry(0, 0, w, h);
    measure_notices();
    place_notices();
    spare_menu_->setGeometry(0, 0, w, h);
    bar_->raise();
    picker_->raise();
    action_bar_->raise();
    trash_dialog_->raise();
    delete_dialog_->raise();
    if (spare_menu_->isVisible()) spare_menu_->raise();
    if (prompt_->isVisible()) prompt_->raise();
    // The focus handle stands where the dialog it names shows (its card, once placed), under
    // it: a screen reader points at the dialog, not at a spot of no size.
    const ConfirmDialog* up = trash_dialog_->isVisibleTo(this)    ? trash_dialog_
                              : delete_dialog_->isVisibleTo(this) ? delete_dialog_
                                                                  : nullptr;
    QRect handle;
    if (up != nullptr) {
        handle = QRect(up->box()->mapTo(this, QPoint(0, 0)), up->box()->size());
        if (handle.isEmpty()) handle = up->geometry();
    } else if (prompt_->isVisibleTo(this)) {
        handle = prompt_->geometry();
    }
    dialog_focus_->setGeometry(handle);
    dialog_focus_->lower();
}

void CommandWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    lay_out();
    state_.list.list_scroll.viewport = list_->viewport()->height();
}

void CommandWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& look = controls::look();
    const double radius = width() < 96 || height() < 96 ? 32 : 48;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(look(controls::Ink::Border), 1));
    QColor fill = look(controls::Ink::Background);
    if (translucent_) fill.setAlphaF(fill.alphaF() * 0.8);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

QWidget* CommandWindow::pane_view(std::uint64_t id) const {
    const auto it = panes_.find(id);
    return it == panes_.end() ? nullptr : it->second.data();
}

QWidget* CommandWindow::top_pane_view() const {
    return state_.panes.empty() ? nullptr : pane_view(state_.panes.back().view);
}

void CommandWindow::install_pane(command::PaneKind kind, QWidget* view) {
    if (view == nullptr || state_.locked) return;
    const auto id = next_pane_++;
    view->setParent(this);
    panes_[id] = view;
    if (const auto old = command::install_pane(state_, {kind, id})) drop_views({*old});
    redraw();
    focus_current_pane();
}

void CommandWindow::close_panes(command::PaneKind kind) {
    const auto removed = command::close_panes(state_, kind);
    if (removed.empty()) return;
    drop_views(removed);
    focus_current_pane();
    redraw();
}

void CommandWindow::drop_views(const std::vector<std::uint64_t>& views) {
    for (const auto id : views) {
        const auto it = panes_.find(id);
        if (it == panes_.end()) continue;
        if (it->second != nullptr) it->second->deleteLater();
        if (it->second != nullptr) it->second->hide();
        panes_.erase(it);
    }
}

void CommandWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange) return;
    // A new language: the rows' texts are read again and everything drawn in it at once.
    texts_ = command::current_list_texts();
    setAccessibleName(q(i18n::tr("vault.search")));
    if (!state_.locked) {
        reload(false);
        command::refresh_results(state_.list, *outside_, texts_, clocks_.wall_ms());
    }
    redraw();
}

void CommandWindow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // A click on the rows or the window's ground lands the focus here, where the keys the bar
    // shows never arrive: it goes on to the dialog up, the open pane or the search field.
    if (event->reason() != Qt::MouseFocusReason || state_.locked) return;
    if (command::dialog_up(state_, pairing_waiting()))
        dialog_focus_->setFocus(Qt::MouseFocusReason);
    else
        focus_current_pane();
}

void CommandWindow::focus_current_pane() {
    const auto target = command::focus_target(state_);
    if (!target.pane) {
        bar_->field()->setFocus();
        return;
    }
    if (QWidget* view = pane_view(target.pane->view)) {
        QWidget* inner = view->focusProxy() != nullptr ? view->focusProxy() : view;
        if (!view->isAncestorOf(QApplication::focusWidget())) inner->setFocus();
    }
}

void CommandWindow::activation_changed(bool active) {
    if (active) {
        if (const auto dropped = command::reset_after_absence(state_, clocks_.steady(),
                                                              window_pinned(globals_), key_context()))
            drop_views(*dropped);
        window::forget_ordered_out(kestrava::window::WindowHandle::of(window()), globals_);
        if (!state_.locked && state_.list.search_text.empty())
            command::refresh_results(state_.list, *outside_, texts_, clocks_.wall_ms());
        if (state_.locked || pairing_waiting()) {
            redraw();
            return;
        }
        state_.popup = command::kNoPopup;
        focus_current_pane();
        redraw();
        return;
    }
    const auto* lock_view = window()->findChild<kestrava::locked_view::Locked*>();
    const command::Deactivation why{
        .pinned = window_pinned(globals_),
        .lock_screen_busy = lock_view != nullptr && lock_view->prompt_pending(),
        .pairing_waiting = pairing_waiting(),
    };
    if (command::on_deactivated(state_, clocks_.steady(), why)) dismiss_window();
}

void CommandWindow::shown_again() {
    if (const auto dropped =
            command::reset_after_absence(state_, clocks_.steady(), window_pinned(globals_), key_context())) {
        drop_views(*dropped);
        focus_current_pane();
    }
    redraw();
    take_spare_key_to_open();
}

void CommandWindow::dismiss_window() {
    // Another window of ours stays in front when one is open; else the whole application hides.
    bool standalone_open = false;
    if (const auto* s = globals_.try_get<shell::Standalone>())
        for (const auto& w : s->windows)
            standalone_open = standalone_open || (w != nullptr && w->isVisible());
    if (standalone_open)
        shell::order_out_window(globals_, window());
    else
        shell::hide_app(globals_);
}

void CommandWindow::edit_search(const QString& text) {
    if (command::on_search_edited(state_, text.toStdString(), key_context())) bar_->field()->clear();
    search_edited_ = true;
    redraw();
}

void CommandWindow::mark_copied(const vault::ItemId& item) {
    if (state_.locked) return;
    state_.list.copied = item;
    copied_timer_.start();
    model_.touch();
    list_->viewport()->update();
}

void CommandWindow::choose_row() {
    const auto chosen = command::choose_selected_row(state_.list);
    const auto* h = hooks_of(globals_);
    const auto row = command::row_at(state_.list.results, chosen.row);
    switch (chosen.action) {
        case command::ChosenAction::Nothing:
            return;
        case command::ChosenAction::ApplyCompletion:
            (void)command::pick_completion(state_, state_.list.completion_cursor, key_context());
            redraw();
            return;
        case command::ChosenAction::ConfirmTrash:
            if (h != nullptr && h->confirm_trash) h->confirm_trash(state_, window());
            break;
        case command::ChosenAction::ChooseTrashedEntry:
            if (h != nullptr && h->choose_trashed_entry && row)
                h->choose_trashed_entry(state_, row->index, window());
            break;
        case command::ChosenAction::ActivateEntry:
            if (h != nullptr && h->activate_entry && row) h->activate_entry(state_, row->index, window());
            break;
        case command::ChosenAction::RunSuggestion:
            if (h != nullptr && h->run_suggestion && row) h->run_suggestion(state_, row->code, window());
            break;
    }
    redraw();
}

bool CommandWindow::run(const command::WindowAction& action) {
    using command::ActionOutcome;
    const auto outcome = command::run_action(state_, key_context(), action, pairing_waiting());
    const auto* h = hooks_of(globals_);
    switch (outcome) {
        case ActionOutcome::Consumed:
            return true;
        case ActionOutcome::PassOn:
            return false;
        case ActionOutcome::Redraw:
            redraw();
            return true;
        case ActionOutcome::FocusSearch:
            redraw();
            bar_->field()->setFocus();
            return true;
        case ActionOutcome::DropLinksAndHide:
            if (h != nullptr && h->drop_code_links) h->drop_code_links();
            shell::hide_app(globals_);
            return true;
        case ActionOutcome::DismissWindow:
            dismiss_window();
            return true;
        case ActionOutcome::ChooseRow:
            choose_row();
            return true;
        case ActionOutcome::OpenDetails:
            if (const auto row = command::row_at(state_.list.results, state_.list.cursor);
                row && h != nullptr && h->open_details)
                h->open_details(state_, row->index, window());
            return true;
        case ActionOutcome::Hook: {
            using K = command::WindowAction::Kind;
            if (action.kind == K::Delete && h != nullptr && h->delete_key) {
                if (!h->delete_key(state_, action.flag, key_context().caret_at_end, window())) return false;
                redraw();
                return true;
            }
            const bool pane = action.kind == K::CreateItem || action.kind == K::GeneratePassword;
            if (pane && h != nullptr && h->make_pane) {
                const auto kind =
                    action.kind == K::CreateItem ? command::PaneKind::NewItem : command::PaneKind::Generator;
                install_pane(kind, h->make_pane(kind, this));
            } else if (h != nullptr && h->item_action) {
                h->item_action(state_, action, window());
            }
            redraw();
            return true;
        }
        case ActionOutcome::Lock:
            session::lock_session(globals_);
            return true;
        case ActionOutcome::OpenSettings:
            if (h != nullptr && h->open_settings)
                h->open_settings(window());
            else if (const auto& sh = shell::shell_hooks(globals_); sh.open_settings_window)
                sh.open_settings_window(window());
            redraw();
            return true;
    }
    return true;
}

void CommandWindow::toggle_popup(std::uint8_t popup, bool keyboard) {
    const bool open = popup == 0 ? state_.popup <= 2 : state_.popup == popup;
    state_.popup = open ? command::kNoPopup : popup;
    if (!open) {
        if (const auto* h = hooks_of(globals_); h != nullptr && h->open_menu)
            h->open_menu(state_, popup, keyboard, window());
    }
    redraw();
}

void CommandWindow::bar_pressed(const QString& id) {
    using command::WindowAction;
    const auto* h = hooks_of(globals_);
    const auto& bar = action_bar_->bar();
    if (state_.locked) return;
    // A click leaves the focus where it was; Space or Return on the button came from the keys.
    const QAbstractButton* pressed = action_bar_->button(id);
    const bool keyboard = pressed != nullptr && pressed->hasFocus();
    if (id == "app-menu") {
        toggle_popup(0, keyboard);
    } else if (id == "many-more-actions") {
        toggle_popup(5, keyboard);
    } else if (id == "more-actions") {
        toggle_popup(4, keyboard);
    } else if (id == "restore") {
        if (h != nullptr && h->choose_trashed_entry && bar.entry < state_.list.entries.size())
            h->choose_trashed_entry(state_, bar.entry, window());
    } else if (id == "delete-forever") {
        (void)command::trash::request_delete_forever(state_, bar.item);
    } else if (id == "archive-many") {
        if (h != nullptr && h->item_action)
            h->item_action(state_, WindowAction{WindowAction::Kind::ToggleArchive}, window());
    } else if (id == "trash-many") {
        (void)command::trash::ask_trash_for_selection(state_);
    } else if (id == "fill") {
        if (h != nullptr && h->activate_entry && bar.entry < state_.list.entries.size())
            h->activate_entry(state_, bar.entry, window());
    } else if (id == "details") {
        if (const auto row = command::trash::chosen_row(state_.list);
            row && row->kind == command::ResultRow::Kind::Item && h != nullptr && h->open_details)
            h->open_details(state_, row->index, window());
    } else if (id == "run-action") {
        if (h != nullptr && h->run_suggestion) h->run_suggestion(state_, bar.code, window());
    }
    redraw();
}

void CommandWindow::answer_pairing(bool accept) {
    auto* pending = globals_.try_get<command::PendingPairing>();
    if (pending == nullptr) return;
    const auto toast = command::answer_pairing_prompt(
        pending->request, accept, globals_.try_get<command::PairingBridge>(), clocks_.wall_ms());
    globals_.notify<command::PendingPairing>();
    if (toast) (void)controls::show_toast(q(i18n::tr(*toast)), std::nullopt, window());
}

namespace {

// The window's action for a bound action of the key map; none for the actions of others.
std::optional<command::WindowAction> window_action(const Action& a) {
    using command::WindowAction;
    using K = WindowAction::Kind;
    namespace cw = command_window;
    const std::pair<const ActionRegistration*, K> plain[] = {
        {&cw::SelectPrevious::registration_record(), K::SelectPrevious},
        {&cw::SelectNext::registration_record(), K::SelectNext},
        {&cw::Confirm::registration_record(), K::Confirm},
        {&cw::Dismiss::registration_record(), K::Dismiss},
        {&cw::ToggleArchive::registration_record(), K::ToggleArchive},
        {&cw::CreateItem::registration_record(), K::CreateItem},
        {&cw::GeneratePassword::registration_record(), K::GeneratePassword},
        {&LockVault::registration_record(), K::LockVault},
        {&OpenSettings::registration_record(), K::OpenSettings},
        {&item_details::OpenActions::registration_record(), K::OpenActions},
        {&item_details::Edit::registration_record(), K::Edit},
        {&item_details::ToggleFavorite::registration_record(), K::ToggleFavorite},
        {&item_details::TogglePin::registration_record(), K::TogglePin},
        {&item_share::Share::registration_record(), K::Share},
    };
    for (const auto& [reg, kind] : plain)
        if (a.type_identity() == reg->type_identity()) return WindowAction{kind};
    if (const auto* e = a.as<cw::Extend>()) return WindowAction{K::Extend, e->down};
    if (const auto* j = a.as<cw::Jump>())
        return WindowAction{K::Jump, j->yield_to_search, std::uint8_t(j->to)};
    if (const auto* d = a.as<cw::Delete>()) return WindowAction{K::Delete, d->forward};
    if (const auto* c = a.as<cw::ChooseSpace>()) return WindowAction{K::ChooseSpace, false, c->number};
    return std::nullopt;
}

}  // namespace

void CommandWindow::listen_to_keys() {
    // Installed after the key map's dispatcher, so this filter sees a key first: an action the
    // window leaves (PassOn) goes on to the dispatcher and the focused widget.
    qApp->installEventFilter(this);
}

bool CommandWindow::hold_input(QObject* watched, QEvent* event) {
    // What the user does next may reach past the first screenful: it waits for the whole
    // snapshot. Held here rather than waited for on this thread, it leaves the window drawing
    // and a screen reader answered meanwhile; a wait held a key for up to 0.3 s at 100,000 items.
    if (sending_held_) return false;
    const auto type = event->type();
    const bool release = type == QEvent::KeyRelease || type == QEvent::MouseButtonRelease;
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride && type != QEvent::InputMethod &&
        type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && !release)
        return false;
    const auto& rest = state_.list.snapshot_rest;
    if (held_input_.empty()) {
        // A release of a press that went before goes on.
        if (rest == nullptr || release) return false;
    }
    if (type == QEvent::ShortcutOverride) {
        // The key comes as a press, held with the rest.
        event->accept();
        return true;
    }
    if (rest != nullptr && rest->hurry) rest->hurry();
    held_input_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void CommandWindow::send_held_input() {
    send_scheduled_ = false;
    if (state_.list.snapshot_rest != nullptr) return;
    std::vector<HeldInput> held = std::move(held_input_);
    held_input_.clear();
    // Locked meanwhile: what was typed for the list does not go to the lock bar.
    if (state_.locked) return;
    sending_held_ = true;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto type = held[i].event->type();
        // Keys go where the focus is now, which a key sent before them may have moved.
        const bool keys =
            type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod;
        QObject* to =
            keys && QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : held[i].to.data();
        if (to != nullptr) QCoreApplication::sendEvent(to, held[i].event.get());
        // A key that began another first listing: the ones after it wait for that one.
        if (state_.list.snapshot_rest != nullptr) {
            held_input_.insert(held_input_.begin(), std::make_move_iterator(held.begin() + i + 1),
                               std::make_move_iterator(held.end()));
            break;
        }
    }
    sending_held_ = false;
}

bool CommandWindow::key_pressed(QObject* watched, QKeyEvent* key) {
    QWidget* focused = QApplication::focusWidget();
    if (focused == nullptr || watched != focused || !isVisible() || !isAncestorOf(focused)) return false;
    // An open pane or popup menu takes its own keys; a confirmation up over a pane (one asked
    // for from the details) still takes the window's, so that Escape closes it and nothing else.
    const bool confirmation = state_.list.trash_confirmation || state_.list.delete_confirmation;
    if (!confirmation && (!state_.panes.empty() || state_.popup != command::kNoPopup)) return false;
    // A focused button (the application menu's, a notice's) takes Return as a press and Space as
    // its own, not as the list's keys.
    if (auto* button = qobject_cast<QAbstractButton*>(focused)) {
        const auto k = key->key();
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (k == Qt::Key_Return || k == Qt::Key_Enter) {
                if (button->isEnabled()) button->click();
                return true;
            }
            if (k == Qt::Key_Space) return false;
        }
    }
    // A pane keeps its own keys; the window takes those it leaves only while it is on top.
    const auto* bindings = globals_.try_get<startup::KeyBindings>();
    if (bindings == nullptr || !bindings->map) return false;
    const auto keystroke = keymap::Keystroke::from_qt(key->keyCombination());
    if (!keystroke) return false;
    const Action* action = bindings->map->resolve(keymap::context_chain(focused), *keystroke);
    if (action == nullptr) return false;
    const auto mapped = window_action(*action);
    if (!mapped) return false;
    return run(*mapped);
}

bool CommandWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != nullptr && watched == list_viewport_ && event->type() == QEvent::Resize) {
        measure_notices();
        place_notices();
    }
    if (hold_input(watched, event)) return true;
    if (event->type() == QEvent::KeyPress && watched != bar_->field() &&
        key_pressed(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == watched_window_ && event->type() == QEvent::ActivationChange) {
        activation_changed(watched_window_->isActiveWindow());
        return false;
    }
    if (watched == bar_->field() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat() || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return key_pressed(watched, const_cast<QKeyEvent*>(key));
        if (key->key() != Qt::Key_Right && key->key() != Qt::Key_Backspace)
            return key_pressed(watched, const_cast<QKeyEvent*>(key));
        const auto outcome = command::on_list_key_down(
            state_, key_context(),
            key->key() == Qt::Key_Right ? command::ListKey::Right : command::ListKey::Backspace,
            pairing_waiting());
        switch (outcome) {
            case command::ActionOutcome::PassOn:
            case command::ActionOutcome::Consumed:
                return outcome == command::ActionOutcome::Consumed;
            case command::ActionOutcome::OpenDetails:
                if (const auto row = command::row_at(state_.list.results, state_.list.cursor); row) {
                    if (const auto* h = hooks_of(globals_); h != nullptr && h->open_details)
                        h->open_details(state_, row->index, window());
                }
                return true;
            default:
                redraw();
                bar_->field()->setFocus();
                return true;
        }
    }
    if (watched == list_->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto index = list_->indexAt(mouse->position().toPoint());
        if (!index.isValid() || mouse->button() != Qt::LeftButton) return false;
        const auto row = std::uint64_t(index.row());
        const bool dbl = event->type() == QEvent::MouseButtonDblClick;
        const auto mods = mouse->modifiers();
        command::ClickOutcome out;
        if (model_.row(row).kind == command::ResultRow::Kind::Item) {
            const auto modifier = (mods & Qt::ShiftModifier)     ? command::ClickModifier::Shift
                                  : (mods & Qt::ControlModifier) ? command::ClickModifier::Toggle
                                                                 : command::ClickModifier::None;
            out = command::click_entry_row(state_.list, row, modifier, dbl);
        } else {
            out = command::click_suggestion_row(state_.list, row, dbl);
        }
        if (out.choose)
            choose_row();
        else if (out.changed)
            redraw();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrava::command_view
