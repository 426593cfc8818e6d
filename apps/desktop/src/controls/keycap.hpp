// Key caps: a key or key combination drawn as a small rounded cap.
#pragma once

#include <QString>
#include <QWidget>

#include "controls/look.hpp"

class QPainter;

namespace kestrava::controls {

struct Keycap {
    QString label;  // already joined
    bool marked = false;
};

[[nodiscard]] QSizeF keycap_size(const Keycap& cap);
[[nodiscard]] Ink keycap_face(const Keycap& cap);
void paint_keycap(QPainter& painter, const QRectF& rect, const Keycap& cap);

class KeycapWidget : public QWidget {
    Q_OBJECT
  public:
    explicit KeycapWidget(Keycap cap, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Keycap cap_;
};

[[nodiscard]] QWidget* keycap_element(Keycap cap, QWidget* parent = nullptr);

}  // namespace kestrava::controls
