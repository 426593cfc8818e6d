// The settings pages' building blocks as widgets: a titled section over a bordered card, a row
// with its label, hint and control, the switch, the load-failed block, placeholder rows, the
// popup list of a drop-down, the icon tile and two text styles. Each draws the values it is
// given and keeps no state; object names are the element ids. Main thread.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/page_blocks.hpp"

class QLabel;
class QPushButton;

namespace kestrava::settings_view {

inline constexpr int kRem = 16;

// A label in "Rubik" at `pixel_size` on `line_height` px lines; the text is never read as markup.
[[nodiscard]] QLabel* page_text(const QString& text, int pixel_size, int weight, int line_height,
                                const QColor& color, QWidget* parent = nullptr);
// The same with its colour in the palette, not in a style sheet: much cheaper in long lists, but
// only for labels with no style sheet above them (one there puts the palette's colour aside).
[[nodiscard]] QLabel* inked_text(const QString& text, int pixel_size, int weight, int line_height,
                                 const QColor& color, QWidget* parent = nullptr);

[[nodiscard]] QWidget* settings_section(const QString& title, QWidget* trailing,
                                        const std::vector<QWidget*>& rows, QWidget* parent = nullptr);
[[nodiscard]] QWidget* settings_row(const QString& label, const settings::HintLine& hint, QWidget* control,
                                    QWidget* parent = nullptr);
// The switch `number`; `on_change` (the window's switch handler) hears the new value.
[[nodiscard]] QWidget* settings_switch(const QString& id, const QString& label, std::uint8_t number, bool on,
                                       bool enabled, std::function<void(std::uint8_t, bool)> on_change,
                                       QWidget* parent = nullptr);
[[nodiscard]] QWidget* load_failed_block(const QString& id, std::function<void()> retry,
                                         QWidget* parent = nullptr);
// In place of a list the service would give: this computer was signed out, what to do, and
// no Try again (no load can succeed any more).
[[nodiscard]] QWidget* signed_out_block(const QString& id, QWidget* parent = nullptr);
// `count` placeholder rows laid out like the rows of list `kind` (0 to 6).
[[nodiscard]] std::vector<QWidget*> loading_skeleton(std::uint8_t kind, std::size_t count,
                                                     QWidget* parent = nullptr);
[[nodiscard]] QWidget* icon_tile(std::string_view icon, QWidget* parent = nullptr);
// A page's main action: 36 px high, 14 px in at the sides, 12 px corners, the key colour, its
// hover shade under the pointer and its pressed shade while held, the label as app text in the
// key's foreground; a ring while the keyboard brought the focus to it.
[[nodiscard]] QPushButton* filled_button(const QString& id, const QString& label, QWidget* parent = nullptr);
[[nodiscard]] QLabel* medium_text(const QString& text, QWidget* parent = nullptr);
// One line, cut at the end with "…" when it does not fit.
[[nodiscard]] QLabel* ellipsis_text(const QString& text, QWidget* parent = nullptr);
// The same in the colour `ink`, set through the palette as `inked_text` does.
[[nodiscard]] QLabel* ellipsis_text(const QString& text, const QColor& ink, QWidget* parent);

// An entry of a popup menu: its label, an optional icon before it and muted text after it, its
// action, and whether it is destructive (drawn in the error colour) or ticked (a check mark in
// front); or a divider.
struct PopupEntry {
    QString label{};
    std::optional<std::string> icon{};  // drawn in front of the label
    std::function<void()> on_click{};   // none: drawn, neither clickable nor highlighted
    bool destructive = false;
    bool ticked = false;
    bool separator = false;
    std::optional<QString> secondary{};
    bool chosen = false;  // a drop-down's current choice: told to a screen reader, not drawn
};

// `popup_overlay`.
// The open list of a menu, drawn over the window above every other widget, `offset` px below
// `anchor`'s top against its left or right edge, and kept 8 px inside the window. A press
// anywhere outside it runs `close_menu`.
class PopupList final : public QFrame {
    Q_OBJECT
  public:
    PopupList(QWidget* anchor, int offset, std::function<void()> close_menu,
              settings::PopupCorner corner = settings::PopupCorner::Right);
    ~PopupList() override;
    void place();
    [[nodiscard]] const std::function<void()>& close_menu() const { return close_menu_; }
    // For the keys: the place of the entry `step` (+1 down, -1 up) from `from` that can be
    // chosen, dividers and inert rows passed over; from none, down takes the first and up the
    // last; it stays at either end. None when the list has no such entry.
    [[nodiscard]] std::optional<std::size_t> step_choice(std::optional<std::size_t> from, int step) const;
    // Chooses the entry at `position` as a click would; false when it cannot be chosen.
    bool choose(std::size_t position);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<QWidget> anchor_;
    int offset_;
    std::function<void()> close_menu_;
    settings::PopupCorner corner_;
    bool closing_ = false;
};

// The entries in a column; a check column in front of every item only when one is ticked. Each
// item's element id is "menu-item-" and its place in `entries`. To a screen reader the list is a
// menu of menu items, or with `choice` (a drop-down's) a list of items, the chosen one selected.
[[nodiscard]] PopupList* popup_list(bool highlight, std::size_t highlighted, const QString& id,
                                    const std::vector<PopupEntry>& entries, QWidget* anchor, int offset,
                                    std::function<void()> close_menu,
                                    settings::PopupCorner corner = settings::PopupCorner::Right,
                                    bool choice = false);

}  // namespace kestrava::settings_view
