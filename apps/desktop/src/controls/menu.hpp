// The one list control of the windows: a card of entry rows, section headings, separators
// and a footer of key hints. Built from a plain record on every change; the owner keeps the
// highlight and hears of the row under the pointer.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "controls/accessibility.hpp"
#include "controls/keycap.hpp"
#include "controls/look.hpp"

namespace kestrava::controls {

enum class Tone : std::uint8_t { Normal, Accent, Danger };

struct MenuEntry {
    QString label;
    std::optional<QString> detail;
    std::optional<std::string> icon;
    // A picture drawn in its own colours before the label (a space's badge), at most as high
    // as the row.
    std::optional<QPixmap> image;
    std::function<void()> on_click;
    std::optional<QColor> swatch;
    Tone tone = Tone::Normal;
};

namespace menu_item {
struct Entry {
    MenuEntry entry;
};
struct WithKeys {
    MenuEntry entry;
    std::vector<QString> keys;
};
struct WithDot {
    MenuEntry entry;
};
struct WithCode {
    MenuEntry entry;
    QString code;
};
struct WithLink {
    MenuEntry entry;
};
struct WithSubmenu {
    MenuEntry entry;
};
struct Separator {};
struct Section {
    QString text;
};
struct Hints {
    std::vector<std::pair<QString, QString>> hints;
};
}  // namespace menu_item

using MenuItem = std::variant<menu_item::Entry, menu_item::WithKeys, menu_item::WithDot, menu_item::WithCode,
                              menu_item::WithLink, menu_item::WithSubmenu, menu_item::Separator,
                              menu_item::Section, menu_item::Hints>;

struct Menu {
    std::optional<std::size_t> highlighted;
    std::vector<MenuItem> items;
    std::string id;
    std::function<void(std::size_t row, bool hovered)> on_hover;
};

// The entry of an item, or null for separators, sections and hint footers.
[[nodiscard]] const MenuEntry* menu_entry(const MenuItem& item);
// Row index of every item (entries only, from 0); none for the others.
[[nodiscard]] std::vector<std::optional<std::size_t>> menu_row_indices(const Menu& menu);
// Rows with a click or a detail line take part in hover and highlight.
[[nodiscard]] bool entry_interactive(const MenuEntry& entry);

struct EntryInks {
    Ink title = Ink::SubtleForeground;
    Ink icon = Ink::MutedForeground;
    int title_weight = 400;
    bool background = false;  // the highlight
};
[[nodiscard]] EntryInks entry_inks(const MenuEntry& entry, bool highlighted);

// The one way a shortcut is written in a key cap, wherever it shows: "Ctrl+K", "Ctrl+Shift+\\".
[[nodiscard]] QString join_keys(const std::vector<QString>& keys);
// The heading's text: the section text in full Unicode upper case.
[[nodiscard]] QString section_text(const QString& text);
// Right padding of an entry row: 8 px for a keycap or chevron, else 12 px.
[[nodiscard]] int entry_padding_right(const MenuItem& item);

// Where every item sits inside the card, and the card's size: the widest item's natural width
// within [min_width, max_width] (the card's own width, padding included); a narrower card elides
// the texts that do not fit.
struct MenuLayout {
    std::vector<QRectF> rects;
    QSizeF size;
};
[[nodiscard]] MenuLayout layout_menu(const Menu& menu, qreal min_width = 0,
                                     qreal max_width = std::numeric_limits<qreal>::infinity());
// The label and detail an entry row of that rectangle shows, elided to its text column.
struct ShownTexts {
    QString label;
    std::optional<QString> detail;
    bool elided = false;
};
[[nodiscard]] ShownTexts shown_texts(const MenuItem& item, const QRectF& row);

// Screen readers read its entries as menu items: the label, the detail and the key cap, always in
// full; a row whose text is elided shows it in full as its tooltip. Rows fill the widget's width.
class MenuWidget : public QWidget, public PaintedRows {
    Q_OBJECT
  public:
    explicit MenuWidget(Menu menu, QWidget* parent = nullptr);
    void set_menu(Menu menu);
    [[nodiscard]] const Menu& menu() const { return menu_; }
    [[nodiscard]] const MenuLayout& menu_layout() const { return layout_; }
    // The entry row under a point, by row index.
    [[nodiscard]] std::optional<std::size_t> row_at(QPointF point) const;
    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] int accessible_row_count() const override;
    [[nodiscard]] Row accessible_row(int index) const override;
    bool press_accessible_row(int index) override;
    [[nodiscard]] QAccessible::Role accessible_rows_role() const override { return QAccessible::PopupMenu; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void hover(std::optional<std::size_t> row);
    // Runs the item's handler; false when it has none.
    bool choose_item(std::size_t item);
    // The item that holds entry row `row`.
    [[nodiscard]] std::optional<std::size_t> item_of_row(std::size_t row) const;

    Menu menu_;
    MenuLayout layout_;
    std::vector<std::optional<std::size_t>> rows_;
    std::optional<std::size_t> hovered_;
};

// The heading row of lists, also used outside menus.
[[nodiscard]] QWidget* section_heading(const QString& text, QWidget* parent = nullptr);

}  // namespace kestrava::controls
