// The command window's open face inside the main window: the search bar, the result list, the
// completion picker, the empty states, the pane stack and the pairing prompt, drawn from the
// window's record (`command::WindowState`). It follows the session (lock and unlock), the
// window's activation, the shell's show counter and the pairing and created-space globals, and
// runs the window's key actions. Main thread.
#pragma once

#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "command/keeping_notice.hpp"
#include "command/outside_state.hpp"
#include "command/result_list.hpp"
#include "command/spare_keys_menu.hpp"
#include "command/window_state.hpp"
#include "command_view/recovery_banner.hpp"
#include "command_view/result_model.hpp"

class QKeyEvent;
class QLabel;

namespace kestrava::globals {
class Globals;
}

namespace kestrava::command_view {

class ActionBarView;
class HomeNoticesView;
class SpareKeysMenuView;
class CompletionPicker;
class ConfirmDialog;
class EmptyStateView;
class PairingPrompt;
class ResultView;
class SearchBar;

// The clocks the window reads; tests set fixed ones.
struct WindowClocks {
    std::function<std::chrono::steady_clock::time_point()> steady = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::int64_t()> wall_ms = [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
    };
};

// What the lists read of the application's globals: the page the window was summoned for.
class GlobalsOutside : public command::CommandOutside {
  public:
    explicit GlobalsOutside(const globals::Globals& globals) : globals_(globals) {}
    [[nodiscard]] std::optional<vault::Url> requesting_page() const override;
    [[nodiscard]] vault::UsageTable usage_table() const override;
    [[nodiscard]] std::optional<command::PendingAutofillRequest> pending_autofill_request() const override;
    [[nodiscard]] std::optional<command::WaitingCodeLink> waiting_code_link() const override;
    [[nodiscard]] std::vector<command::HomeNoticeRow> home_notice_rows(
        const command::CommandState& state) const override;
    [[nodiscard]] std::optional<command::SpareKeySummary> spare_key_summary(
        const command::CommandState& state) const override;

  private:
    const globals::Globals& globals_;
};

// The fonts the unlocked window draws in, loaded ahead while it or the sign-in window waits for
// the person.
std::vector<QFont> unlocked_window_fonts();

class CommandWindow : public QWidget {
    Q_OBJECT
  public:
    CommandWindow(globals::Globals& globals, QWidget* parent = nullptr, WindowClocks clocks = {},
                  std::unique_ptr<command::CommandOutside> outside = {});
    ~CommandWindow() override;

    [[nodiscard]] command::WindowState& state() { return state_; }
    [[nodiscard]] SearchBar* search_bar() const { return bar_; }
    [[nodiscard]] ResultView* list() const { return list_; }
    [[nodiscard]] CompletionPicker* picker() const { return picker_; }
    [[nodiscard]] PairingPrompt* pairing_prompt() const { return prompt_; }
    [[nodiscard]] EmptyStateView* empty_state() const { return empty_; }
    [[nodiscard]] QLabel* message() const { return message_; }
    [[nodiscard]] QWidget* dialog_focus() const { return dialog_focus_; }
    [[nodiscard]] ConfirmDialog* trash_dialog() const { return trash_dialog_; }
    [[nodiscard]] ConfirmDialog* delete_dialog() const { return delete_dialog_; }
    [[nodiscard]] ActionBarView* action_bar() const { return action_bar_; }
    [[nodiscard]] HomeNoticesView* home_notices() const { return notices_; }
    [[nodiscard]] SpareKeysMenuView* spare_keys_menu() const { return spare_menu_; }
    // The spare-keys card's button and the menu's Invite; until installed, the button only opens
    // and closes the menu for both keys.
    void set_spare_key_operations(std::unique_ptr<command::SpareKeyOperations> operations);
    // Shows a spare key's item in the details with its keep pane; nothing while the lock screen
    // shows, an item form is open or the item is not listed.
    void open_spare_key_keep_pane(const vault::ItemId& item);
    [[nodiscard]] QWidget* pane_view(std::uint64_t id) const;
    [[nodiscard]] QWidget* top_pane_view() const;

    // Brings the record in line with the session: the lock face with nothing of the vault, or
    // the open face with a fresh snapshot.
    void follow_session();
    // Redraws every part from the record.
    void redraw();
    // The pane stack: a pane of a kind replaces the one of that kind; the top one is shown.
    void install_pane(command::PaneKind kind, QWidget* view);
    void close_panes(command::PaneKind kind);
    void focus_current_pane();
    // The window became active (true) or stopped being active (false).
    void activation_changed(bool active);
    // The shell showed the window again.
    void shown_again();
    // Runs an action; false when it goes on to the focused widget.
    bool run(const command::WindowAction& action);
    void edit_search(const QString& text);
    // Marks the item's row "Copied" for two seconds (a second copy starts the time again).
    void mark_copied(const vault::ItemId& item);
    // The user has seen a received item: its notices go and the vault's marks note it.
    void remember_received(const vault::ItemId& item);
    // The after-draw focus rule, run at once.
    void settle_focus();
    [[nodiscard]] bool pairing_waiting() const;
    // The list's key context as the keys read it now.
    [[nodiscard]] command::ListKeyContext key_context() const;

  signals:
    void redrawn();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void global_changed(const QString& name);
    // The snapshot read again; after a publication of the open vault, only what it names when it can.
    void reload(bool follow_changes);
    // Builds the rest of the first listing after an unlock on the "kestrava-api" pool and
    // applies it here while the window exists.
    void build_snapshot_rest(std::shared_ptr<command::SnapshotRest> rest);
    void read_update_aside(std::shared_ptr<command::UpdateRead> read);
    // Keeps the session's FirstListing global in step with the pending rest of the snapshot,
    // and with the reads of a first pull's pages still under way once the pull has ended.
    void note_first_listing();
    void lay_out();
    void choose_row();
    void answer_pairing(bool accept);
    void announce();
    void dismiss_window();
    void drop_views(const std::vector<std::uint64_t>& views);
    void refresh_codes();
    void show_toast_key(const std::string& key, const std::string& text);
    void listen_to_keys();
    // Input while the rest of the first listing is pending, held to be sent on once it is
    // applied (send_held_input); true when `event` was held.
    bool hold_input(QObject* watched, QEvent* event);
    void send_held_input();
    bool key_pressed(QObject* watched, QKeyEvent* key);
    void bar_pressed(const QString& id);
    // `keyboard`: opened from a key, the menu shows its highlight at once.
    void toggle_popup(std::uint8_t popup, bool keyboard);
    // The home notices (home_notices_binding.cpp).
    void make_notices();
    void draw_notices(bool home);
    void place_notices();
    void measure_notices();
    void notices_source_changed();
    void open_received(const vault::ItemId& item);
    [[nodiscard]] std::unique_ptr<command::SpareKeyOperations> spare_key_operations();
    void take_spare_key_to_open();

    globals::Globals& globals_;
    WindowClocks clocks_;
    // The search text changed since the last redraw: the list is a new one, from its top.
    bool search_edited_ = false;
    std::unique_ptr<command::CommandOutside> outside_;
    command::ListTexts texts_;
    command::WindowState state_;
    ResultModel model_;
    SearchBar* bar_ = nullptr;
    ResultView* list_ = nullptr;
    QPointer<QWidget> list_viewport_;  // the list's viewport, whose resizes measure the notices again
    CompletionPicker* picker_ = nullptr;
    EmptyStateView* empty_ = nullptr;
    QLabel* message_ = nullptr;
    PairingPrompt* prompt_ = nullptr;
    QWidget* dialog_focus_ = nullptr;
    ConfirmDialog* trash_dialog_ = nullptr;
    ConfirmDialog* delete_dialog_ = nullptr;
    ActionBarView* action_bar_ = nullptr;
    HomeNoticesView* notices_ = nullptr;
    SpareKeysMenuView* spare_menu_ = nullptr;
    std::shared_ptr<command_view::RecoveryBannerView> recovery_view_;
    std::shared_ptr<command::KeepingNoticeView> keeping_view_;
    std::unique_ptr<command::SpareKeyOperations> spare_ops_ = std::make_unique<command::SpareKeyOperations>();
    std::map<std::uint64_t, QPointer<QWidget>> panes_;
    std::uint64_t next_pane_ = 1;
    QTimer ticker_;
    QTimer copied_timer_;
    QPointer<QWidget> watched_window_;
    bool translucent_ = false;
    // Set while a first pull runs, and after it until the window has read the pages it wrote.
    bool following_first_pull_ = false;
    struct HeldInput {
        QPointer<QObject> to;
        std::unique_ptr<QEvent> event;
    };
    std::vector<HeldInput> held_input_;
    bool sending_held_ = false;
    bool send_scheduled_ = false;
};

}  // namespace kestrava::command_view
