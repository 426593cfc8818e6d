// The notices above the command window's home list, drawn from the window's record: the card of
// a shared item or a started recovery (the first of either), the notice bars (a removed
// computer, keeping requests, a space invitation) and the spare-keys card; and the spare-keys
// menu over the whole window. Widgets only draw; the handlers change the record. Main thread.
#pragma once

#include <QFrame>
#include <QWidget>
#include <functional>
#include <string>

#include "command/command_state.hpp"

class QLineEdit;

namespace kestrava::command_view {

struct HomeNoticeHandlers {
    std::function<void(const vault::ItemId&)> open_received;
    std::function<void(const vault::ItemId&)> dismiss_received;
    std::function<void()> cancel_recovery;
    std::function<void(bool agree, const command::HomeNoticeRow& row)> keeping;
    std::function<void()> see_invite;
    std::function<void()> spare_keys_action;
};

// What the record does not hold: the recovery banner's texts and whether the window is drawn
// translucent (no shadows then).
struct HomeNoticesLook {
    std::string recovery_line{};
    std::string cancel_label{};
    bool translucent = false;
};

// A card that keeps a left-button press from reaching what lies behind it.
class NoticeCard : public QFrame {
  public:
    NoticeCard(const QString& id, bool translucent, QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

class HomeNoticesView : public QWidget {
  public:
    explicit HomeNoticesView(HomeNoticeHandlers handlers, QWidget* parent = nullptr);
    // Rebuilds the children when what they show changed; hidden when there is nothing.
    void show_state(const command::CommandState& state, const HomeNoticesLook& look);
    // The height the notices take at `width`, 0 when none.
    [[nodiscard]] int height_for(int width) const;

  private:
    void rebuild(const command::CommandState& state, const HomeNoticesLook& look);
    HomeNoticeHandlers handlers_;
    std::string shown_key_;
};

struct SpareKeysMenuHandlers {
    std::function<void()> away;  // a press on the layer around the menu
    std::function<void(std::uint8_t kind)> choose;
    std::function<void(const std::string&)> email_edited;
    std::function<void()> invite;
};

// "spare-keys-away" over the whole window with the "spare-keys-menu" box near its top.
class SpareKeysMenuView : public QWidget {
  public:
    explicit SpareKeysMenuView(SpareKeysMenuHandlers handlers, QWidget* parent = nullptr);
    // Shown while the menu is not closed; the field keeps what was typed into it.
    void show_state(const command::CommandState& state);
    [[nodiscard]] QLineEdit* field() const { return field_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild(const command::CommandState& state);
    SpareKeysMenuHandlers handlers_;
    QWidget* box_ = nullptr;
    QLineEdit* field_ = nullptr;
    std::string shown_key_;
};

}  // namespace kestrava::command_view
