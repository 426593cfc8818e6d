// Letter-spaced ("tracked") text: laid out and painted here, glyph by glyph, because Qt's own
// text offers no per-character extra space that also counts the last character. On top of it
// the standard label (`app_text`) and the standard text button (`text_button`).
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "controls/hover_button.hpp"
#include "controls/look.hpp"

class QPainter;

namespace kestrava::controls {

struct TrackedText {
    QString text;
    float tracking = 0;               // extra space after every character, in em
    std::optional<qreal> wrap_width;  // px; none keeps one line
};

// The inherited text style: font (family, weight, pixel size) and line height in px.
struct TextStyle {
    QFont font;
    qreal line_height = 20;
};

struct TrackedLayout {
    QStringList lines;
    qreal extra = 0;        // font size × tracking
    qreal line_height = 0;  // rounded to whole px
    qreal width = 0;        // widest line plus extra × its characters
    qreal height = 0;
};

// Characters as the layout counts them (Unicode scalar values).
[[nodiscard]] qsizetype char_count(const QString& text);
[[nodiscard]] TrackedLayout layout_tracked(const TrackedText& text, const TextStyle& style);
// Paints the laid-out lines from `top_left`, each centred in its line by ascent and descent.
void paint_tracked(QPainter& painter, const TrackedLayout& layout, const TextStyle& style, QPointF top_left,
                   const QColor& color);

// A label drawn as tracked text.
class TrackedLabel : public QWidget {
    Q_OBJECT
  public:
    TrackedLabel(TrackedText text, TextStyle style, QColor color, QWidget* parent = nullptr);
    void set_text(const QString& text);
    // Its text and the laid-out lines zeroed in place and emptied: item text it showed.
    void wipe_text() noexcept;
    void set_color(const QColor& color);
    [[nodiscard]] const TrackedLayout& text_layout() const { return layout_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    TrackedText text_;
    TextStyle style_;
    QColor color_;
    TrackedLayout layout_;
};

// "Rubik" 14 px on 20 px lines, weight 500, tracking −0.01.
[[nodiscard]] TextStyle app_text_style();
[[nodiscard]] TrackedLabel* app_text(const QString& text, const QColor& color, QWidget* parent = nullptr);

// The text button of the settings pages and onboarding: 36 px high, the label as app text.
class TextButton : public HoverButton {
    Q_OBJECT
  public:
    TextButton(const QString& id, const QString& label, std::optional<Ink> color, QWidget* parent = nullptr);
    [[nodiscard]] Ink label_ink() const { return label_ink_; }
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Ink label_ink_;
    TrackedLayout layout_;
};

[[nodiscard]] TextButton* text_button(const QString& id, const QString& label, std::optional<Ink> color,
                                      QWidget* parent = nullptr);

}  // namespace kestrava::controls
