// A choice card of the export window: a round radio mark, the title with an optional badge and
// the hint under it; the border and the mark in the key colour when chosen. A radio button to
// screen readers and the keys (Space chooses it), named by its title. Main thread.
#pragma once

#include <QRadioButton>
#include <functional>

namespace kestrava::transfer_view {

class FormatCard final : public QRadioButton {
  public:
    FormatCard(const QString& id, const QString& title, const QString& badge, const QString& hint,
               bool selected, std::function<void()> on_click, QWidget* parent);

    [[nodiscard]] bool selected() const { return selected_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

  private:
    bool selected_;
};

}  // namespace kestrava::transfer_view
