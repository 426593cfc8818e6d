// The widgets every step of the sign-in window is made of: the framed text field with its
// label and note, the step heading, error and hint lines, links, the wide primary button,
// the strength gauge and the progress bar. Main thread.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

class QVBoxLayout;

namespace kestrava::controls {
class RevealToggle;
}

namespace kestrava::signin_view {

// A page of a step: a widget with a column of `spacing` and no margins.
struct Page {
    QWidget* widget;
    QVBoxLayout* column;
};
[[nodiscard]] Page add_page(QVBoxLayout* parent_column, QWidget* parent, int spacing);

// A rounded panel filled with `fill`, with an optional border of 1.5 px.
class RoundedPanel : public QWidget {
  public:
    RoundedPanel(QColor fill, std::optional<QColor> border, qreal radius, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
    std::optional<QColor> border_;
    qreal radius_;
};

// A colour of the kit's theme by its key ("warning.background"); magenta when missing.
[[nodiscard]] QColor kit_color(std::string_view key);
[[nodiscard]] QString qt(std::string_view text);

// The 48 px frame around one input, with an optional trailing widget and, for a masked
// enabled input, the reveal toggle; its border follows error, focus and disabled state.
class FieldFrame : public QWidget {
    Q_OBJECT
  public:
    FieldFrame(QWidget* input, bool masked, QWidget* trailing, QWidget* parent = nullptr);
    void set_error(bool error);
    void set_disabled(bool disabled);
    [[nodiscard]] bool has_error() const { return error_; }
    [[nodiscard]] QWidget* input() const { return input_; }
    [[nodiscard]] controls::RevealToggle* reveal_toggle() const { return reveal_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void relayout();
    QWidget* input_;
    bool masked_;
    bool error_ = false;
    bool disabled_ = false;
    controls::RevealToggle* reveal_ = nullptr;
};

// Label, frame and an optional note line, 6 px apart.
class AuthField : public QWidget {
    Q_OBJECT
  public:
    AuthField(const QString& label, FieldFrame* frame, QWidget* parent = nullptr);
    // The error flag colours the label and the frame's border.
    void set_error(bool error);
    void set_note(const std::optional<std::string>& text, bool is_error);
    // A widget drawn on the note's line instead of (or after) the note.
    void add_below(QWidget* widget);
    [[nodiscard]] FieldFrame* frame() const { return frame_; }
    [[nodiscard]] QLabel* note() const { return note_; }

  private:
    QLabel* label_;
    FieldFrame* frame_;
    QLabel* note_;
};

[[nodiscard]] QLabel* error_line(QWidget* parent);
[[nodiscard]] QLabel* hint_line(QWidget* parent);
void show_line(QLabel* line, const std::optional<std::string>& text);

// Title and description, 0.5 rem apart.
struct Heading {
    QLabel* title;
    QLabel* description;
};
[[nodiscard]] Heading add_heading(QVBoxLayout* column, QWidget* parent);

// The logo row, 160 x 24: the product's mark and its name.
[[nodiscard]] QWidget* logo(QWidget* parent);

// A text link: Rubik 500 14/18, a flat button.
[[nodiscard]] QPushButton* auth_link(const QString& text, const char* id, QWidget* parent);
// The wide primary button: 48 px high, its look by the enabled flag.
[[nodiscard]] QPushButton* primary_button(QWidget* parent);
void set_primary(QPushButton* button, const std::string& label, bool enabled);

// "Back" with its chevron, and the step counter beside it.
struct StepHeader {
    QWidget* row;
    QPushButton* back;
    QLabel* counter;
};
[[nodiscard]] StepHeader add_step_header(QVBoxLayout* column, QWidget* parent);

// The four-arc gauge of the strength meter, 14 x 14.
class StrengthGauge : public QWidget {
    Q_OBJECT
  public:
    explicit StrengthGauge(QWidget* parent = nullptr);
    void set_level(std::optional<int> level);
    [[nodiscard]] std::optional<int> level() const { return level_; }
    // The colours of the arcs for a level: the level's for arcs below it, the track's above.
    [[nodiscard]] static QColor level_color(int level);
    [[nodiscard]] static QColor track_color();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<int> level_;
};

// The 6 px track with its fill.
class ProgressBar : public QWidget {
    Q_OBJECT
  public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void set_value(float value);
    [[nodiscard]] float value() const { return value_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    float value_ = 0;
};

}  // namespace kestrava::signin_view
