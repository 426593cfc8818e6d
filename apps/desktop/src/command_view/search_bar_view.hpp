// The command window's search bar: key mark, the "$" kind chip and the "#" tag chips with
// their clear buttons, the search field with its placeholder and filter hint, the scope and pin
// buttons; the completion picker under it; the result area's empty state. They draw what the
// window's record says and report presses. Main thread.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <string>

#include "command/search_bar.hpp"
#include "command/window_state.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace kestrava::controls {
class MenuWidget;
}

namespace kestrava::command_view {

// What the bar draws besides the window's record.
struct SearchBarLook {
    command::Placeholder placeholder;
    std::string scope_label;
    bool pinned = false;
    bool scope_open = false;
};

class SearchBar : public QWidget {
    Q_OBJECT
  public:
    explicit SearchBar(QWidget* parent = nullptr);
    void show_state(const command::CommandState& state, const SearchBarLook& look);
    [[nodiscard]] QLineEdit* field() const { return field_; }
    // Chips by element id ("kind-filter", "tag-filter-N"), for tests and the picker's place.
    [[nodiscard]] QWidget* chip(const QString& id) const;

  signals:
    void text_edited(const QString& text);
    void clear_kind();
    void clear_tag(const QString& tag);
    void scope_pressed();
    void pin_pressed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void place_overlay();
    QHBoxLayout* chips_ = nullptr;
    QLineEdit* field_ = nullptr;
    QWidget* overlay_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* scope_ = nullptr;
    QToolButton* pin_ = nullptr;
    std::vector<std::string> shown_tags_;
    std::uint8_t shown_kind_ = 255;
};

// The floating list of tag or kind completions.
class CompletionPicker : public QWidget {
    Q_OBJECT
  public:
    explicit CompletionPicker(QWidget* parent = nullptr);
    void show_state(const command::CommandState& state);

  signals:
    void picked(std::size_t index);
    void highlighted(std::size_t index);

  private:
    controls::MenuWidget* menu_ = nullptr;
};

// A centred badge with an icon, a title and a hint.
class EmptyStateView : public QWidget {
    Q_OBJECT
  public:
    explicit EmptyStateView(QWidget* parent = nullptr);
    void show_state(command::EmptyState state);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    command::EmptyState state_ = command::EmptyState::None;
};

}  // namespace kestrava::command_view
