// The share sheet on screen: the popover under the share button with the field, the level button,
// the send button, the message and the list of rows (or the loading bars), the suggestions under
// the field and the open level menu beside its row. It draws `share_sheet_look` and forwards
// input to the sheet's operations. Names and addresses are plain text. Main thread.
#pragma once

#include <QWidget>

#include "command/details/share/share_look.hpp"

class QLineEdit;

namespace kestrava::command_view {

class ShareSheetView : public QWidget {
    Q_OBJECT
  public:
    // Takes `field` (the pane's share input, owned by the details view) into its field row; the
    // details view takes it back before it lets the sheet go.
    ShareSheetView(command::details::DetailsPane& pane, command::details::DetailsServices& services,
                   QLineEdit* field, QWidget* parent = nullptr);
    ~ShareSheetView() override;

    // The floating parts, children of `host`, placed once the popover stands where it goes.
    void build_floating(QWidget* host);
    void place_floating(QWidget* host);
    // Hides the floating parts and lets them go once the event under way is over.
    void drop_floating();
    [[nodiscard]] QWidget* menu() const { return menu_; }
    [[nodiscard]] QWidget* suggestions() const { return suggestions_; }
    // The widgets the floating parts hang from: the field's frame, the level button, a row.
    [[nodiscard]] QWidget* anchor_of_menu() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    command::details::DetailsPane& pane_;
    command::details::DetailsServices& services_;
    command::details::share::ShareSheetLook look_;
    QLineEdit* field_ = nullptr;
    QWidget* field_frame_ = nullptr;
    QWidget* level_button_ = nullptr;
    std::vector<QWidget*> rows_;
    QWidget* suggestions_ = nullptr;
    QWidget* menu_ = nullptr;
    QWidget* menu_veil_ = nullptr;
};

// 24 rem, or less in a narrow pane.
inline constexpr int kShareSheetWidth = 384;

}  // namespace kestrava::command_view
