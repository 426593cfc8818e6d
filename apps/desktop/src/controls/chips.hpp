// A text field that turns what is typed into chips, one e-mail address per chip.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/look.hpp"

class QLineEdit;

namespace kestrava::controls {

struct Chip {
    QString text;
    bool invalid = false;
    // When set, the chip is an element of its own under this id (its label its accessible name),
    // so scripts and screen readers tell the chips apart; it is still painted by the field.
    QString id{};
};

// Finished entries and the untrimmed rest after the last separator.
struct ChipSplit {
    std::vector<std::string> entries;
    std::string rest;
};
[[nodiscard]] ChipSplit split_chip_text(std::string_view text);

struct ChipField {
    std::vector<Chip> chips;
    QString id;
    QLineEdit* input = nullptr;  // owned by the view; the field shows it
    std::function<void(std::size_t)> on_remove;
    std::function<void()> on_backspace;
    std::optional<QColor> background;
    bool invalid = false;
    bool disabled = false;
    bool show_input = false;
};

[[nodiscard]] Ink chip_field_border(bool invalid, bool focused);
[[nodiscard]] Ink chip_border(const Chip& chip);
[[nodiscard]] bool chip_has_remove(const ChipField& field);
[[nodiscard]] bool chip_input_shown(const ChipField& field, bool focused);

class ChipFieldWidget : public QWidget {
    Q_OBJECT
  public:
    explicit ChipFieldWidget(ChipField field, QWidget* parent = nullptr);
    void set_field(ChipField field);
    [[nodiscard]] const ChipField& field() const { return field_; }
    [[nodiscard]] const std::vector<QRectF>& chip_rects() const { return chip_rects_; }
    // The elements of the chips, in chip order: of those that carry an id, and of every chip
    // while they can be removed; then each is a Tab stop, and Delete or Backspace on it removes
    // its chip.
    [[nodiscard]] const std::vector<QWidget*>& chip_elements() const { return chip_elements_; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int w) const override;
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    qreal arrange(qreal width, bool place);
    [[nodiscard]] bool focused() const;
    [[nodiscard]] QRectF remove_rect(const QRectF& chip) const;

    void make_chip_elements();

    ChipField field_;
    std::vector<QRectF> chip_rects_;
    std::vector<QWidget*> chip_elements_;  // children; null for a chip without an element
    // Each chip's remove control while the chips can be removed: "Remove" and the chip's label to
    // a screen reader, which presses it; the field draws it and takes its clicks.
    std::vector<QWidget*> remove_elements_;
};

}  // namespace kestrava::controls
