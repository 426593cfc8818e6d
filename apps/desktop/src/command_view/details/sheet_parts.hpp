// The pieces the share sheet and the keep pane are drawn with: the popover's card, a person's
// avatar and lines, a row's menu trigger, the menu panel and its entries, and the veil whose
// press closes an open menu. Texts are painted as plain text. Main thread.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "controls/accessibility.hpp"
#include "controls/look.hpp"

class QPainter;

namespace kestrava::command_view {

[[nodiscard]] QColor sheet_ink(controls::Ink ink);

// The anchored popover's card over `rect` of a widget: the pane's background under the card colour.
void paint_popover(QPainter& p, const QRect& rect);
// A 24 px circle with the letter (or empty), in the border colour while active, else in the
// popover colour.
void paint_avatar(QPainter& p, const QRect& circle, const std::string& letter, bool active);
// A name over a smaller muted line, or one line, centred in `r`.
void paint_person_lines(QPainter& p, const QRect& r, const std::string& title,
                        const std::optional<std::string>& subtitle);
// The label and chevron at the right of `w`, centred in its top `height` px (all of it when
// 0); the x where they begin.
int paint_menu_trigger(QPainter& p, const QWidget& w, const std::string& label, int height = 0);

// A row of one person (or, without an avatar, a group) in a sheet's list: its highlight, the
// avatar, the person's lines and the menu trigger at the right; a note runs under them all, to
// the row's right edge, in the danger colour.
struct PersonRowLook {
    std::string id{};
    int height = 40;
    int radius = 8;                       // the highlight's corners
    int left = 10;                        // where the avatar, or without one the lines, begin
    std::optional<std::string> avatar{};  // the letter; none: no avatar
    std::string title{};
    std::optional<std::string> subtitle{};
    std::optional<std::string> note{};
    std::string trigger{};
    bool highlighted = false;
};
class PersonRow : public QWidget {
  public:
    PersonRow(PersonRowLook look, std::function<void()> hovered, std::function<void()> pressed,
              QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    PersonRowLook look_;
    std::function<void()> hovered_;
    std::function<void()> pressed_;
};

// A rounded panel in `fill` that keeps presses from what lies behind it.
class SheetPanel : public QWidget {
  public:
    SheetPanel(const QString& id, int radius, QWidget* parent,
               controls::Ink fill = controls::Ink::Background);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int radius_;
    controls::Ink fill_;
};

// The panel of a row's menu: 14 px corners in the popover colour, over a shadow of black at 45 %
// 12 px lower, blurred by 32 px.
[[nodiscard]] SheetPanel* menu_panel(const QString& id, QWidget* parent);

// Transparent; a press on it runs `pressed`.
class PressVeil : public QWidget {
  public:
    PressVeil(const QString& id, std::function<void()> pressed, QWidget* parent);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    std::function<void()> pressed_;
};

// One entry of a menu panel, 32 px high.
struct MenuEntryLook {
    std::string id{};
    std::string label{};
    QColor color{};
    bool checked = false;
    bool highlighted = false;
    bool enabled = true;
};
// To a screen reader a menu item named by its label, checked while it is ticked.
class MenuEntry : public QWidget, public controls::OneOfChoices {
  public:
    MenuEntry(MenuEntryLook look, std::function<void()> hovered, std::function<void()> chosen,
              QWidget* parent);
    [[nodiscard]] bool accessible_chosen() const override { return look_.checked; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    MenuEntryLook look_;
    std::function<void()> hovered_;
    std::function<void()> chosen_;
};

}  // namespace kestrava::command_view
