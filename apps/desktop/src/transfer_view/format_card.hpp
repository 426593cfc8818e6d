// A choice card of the export window: a round radio mark, the title with an optional badge and
// the hint under it; the border and the mark in the key colour when chosen. Main thread.
#pragma once

#include <QWidget>

#include <functional>

namespace kestrava::transfer_view {

class FormatCard final : public QWidget {
  public:
    FormatCard(const QString& id, const QString& title, const QString& badge, const QString& hint, bool selected,
               std::function<void()> on_click, QWidget* parent);

    [[nodiscard]] bool selected() const { return selected_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool selected_;
    std::function<void()> on_click_;
};

}  // namespace kestrava::transfer_view
