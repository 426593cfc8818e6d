// The details pane on screen: header, notices, field rows with masks, revealed values and the
// one-time code's ring, tags and dates, the bottom bar, the actions popup, the two
// confirmations and the keep and leave dialogs. It draws the controller's record and forwards
// input to its operations. Item text is always shown as plain text. Main thread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "command/details/details_pane.hpp"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace kestrava::keymap {
class KeyDispatcher;
class KeyMap;
}  // namespace kestrava::keymap

namespace kestrava::command_view {

class KeepDialogView;
class ShareSheetView;
class KeepPaneView;

// Character classes of a revealed value's runs: 0 plain (letters, blanks), 1 digits, 2 others.
struct TextRun {
    std::size_t begin = 0;
    std::size_t length = 0;  // bytes
    std::uint8_t kind = 0;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};
[[nodiscard]] std::vector<TextRun> text_runs(std::string_view text);
// A revealed card number in groups of four, blanks dropped.
[[nodiscard]] vault::SecretString grouped_card_number(std::string_view text);
// The ring's arc angle in radians for the seconds left of a period (0: only the track).
[[nodiscard]] double countdown_angle(std::uint32_t seconds_left, std::uint32_t period);

class DetailsView : public QWidget {
    Q_OBJECT
  public:
    DetailsView(std::unique_ptr<command::details::DetailsPane> pane,
                command::details::DetailsServices services, const keymap::KeyMap* keys,
                QWidget* parent = nullptr);
    ~DetailsView() override;

    [[nodiscard]] command::details::DetailsPane& pane() { return *pane_; }
    [[nodiscard]] command::details::DetailsServices& services() { return services_; }
    // Redraws every part from the record.
    void redraw();
    // The share sheet's field (hidden while the sheet is closed).
    [[nodiscard]] QLineEdit* share_field() const { return share_field_; }
    [[nodiscard]] ShareSheetView* share_sheet_view() const { return share_view_; }
    [[nodiscard]] QLineEdit* keep_field() const { return keep_field_; }
    [[nodiscard]] KeepPaneView* keep_pane_view() const { return keep_view_; }
    // A key action by its name; false when it goes on to the window.
    bool key_action(std::string_view action_name);
    void listen(keymap::KeyDispatcher& dispatcher);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void build_header();
    void build_body();
    void build_bottom_bar();
    void build_overlays();
    void place_overlays();
    void build_share_sheet();
    void place_share_sheet();
    void build_keep_pane();
    // Under the share button, its right edge with the button's, inside the pane.
    void place_popover(QWidget* popover);

    std::unique_ptr<command::details::DetailsPane> pane_;
    command::details::DetailsServices services_;
    const keymap::KeyMap* keys_ = nullptr;
    QVBoxLayout* root_ = nullptr;
    QWidget* header_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* bar_ = nullptr;
    QWidget* popup_ = nullptr;
    QWidget* dialog_ = nullptr;
    KeepDialogView* keep_dialog_ = nullptr;
    // The share sheet: its field lives with the view, so typing keeps its place across redraws.
    QLineEdit* share_field_ = nullptr;
    QWidget* share_backdrop_ = nullptr;
    ShareSheetView* share_view_ = nullptr;
    // The keep pane, the same way.
    QLineEdit* keep_field_ = nullptr;
    QWidget* keep_backdrop_ = nullptr;
    KeepPaneView* keep_view_ = nullptr;
    bool keep_dialog_shown_ = false;
    QTimer ticker_;
    QTimer marker_;
    std::function<void()> marker_done_;
    bool redraw_queued_ = false;
    bool redrawing_ = false;
};

}  // namespace kestrava::command_view
