// A row of mutually exclusive choices, each a focusable button.
#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "controls/look.hpp"

namespace kestrava::controls {

struct SegmentLook {
    Ink border = Ink::Transparent;  // the ring only on the option that holds the focus
    std::optional<Ink> background;  // the selected option's face
    Ink label = Ink::MutedForeground;
    int weight = 400;
};
[[nodiscard]] SegmentLook segment_look(bool selected, bool focused);

class Segmented : public QWidget {
    Q_OBJECT
  public:
    Segmented(QString id, std::vector<QString> options, std::size_t selected,
              std::function<void(std::size_t)> on_change, QWidget* parent = nullptr);
    void set_selected(std::size_t index);
    [[nodiscard]] std::size_t selected() const { return selected_; }
    // Each option's button, which is also its focus handle.
    [[nodiscard]] QAbstractButton* option(std::size_t index) const { return buttons_.at(index); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::size_t selected_;
    std::vector<QAbstractButton*> buttons_;
    std::function<void(std::size_t)> on_change_;
};

}  // namespace kestrava::controls
