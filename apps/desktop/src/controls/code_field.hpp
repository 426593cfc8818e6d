// The code field: a row of digit boxes for a one-time code, with digits-only entry, paste of a
// whole code and the input method told that the field takes a one-time code.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "controls/look.hpp"

namespace kestrava::controls {

// The code entry's state: the digits typed and the number of boxes.
struct CodeValue {
    std::string value;
    std::size_t length = 6;
};

// A replacement range in characters; none means "at the end".
struct CodeRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

// What applying text did: whether the value changed (one change event) and whether it is now
// full (the completion event after it).
struct CodeEntryResult {
    bool changed = false;
    bool completed = false;
};

// The entry rule: keeps the digits of `text` in place of the clamped range, stops at the code
// length; an unchanged value reports nothing.
[[nodiscard]] CodeEntryResult apply_code_entry(CodeValue& code, std::optional<CodeRange> range,
                                               std::string_view text);

// The box that takes the next digit: the first empty one, or the last once the code is full.
[[nodiscard]] std::size_t code_active_box(const CodeValue& code);

// Border of box `index`.
[[nodiscard]] Ink code_box_border(std::size_t index, std::size_t active, bool focused, bool invalid);

// What box `index` shows.
enum class CodeBoxContent { Empty, Digit, Caret };
[[nodiscard]] CodeBoxContent code_box_content(const CodeValue& code, std::size_t index, bool focused,
                                              bool caret_visible);

// The field's "code-field-offered" memory: the platform is told once per focus flip.
// `tell` gets true when the field gained focus, false when it lost it.
void update_code_offered(bool& offered, bool focused, const std::function<void(bool)>& tell);

// The stand-in for the one-time-code content type: digits-only and no-prediction hints.
void set_one_time_code_hints(QWidget* widget, bool one_time_code);

// The six-box (or n-box) code field. Holds the value itself; views read it through the signals.
class CodeField : public QWidget {
    Q_OBJECT
  public:
    explicit CodeField(std::size_t length = 6, QWidget* parent = nullptr);

    [[nodiscard]] const CodeValue& state() const { return state_; }
    [[nodiscard]] bool invalid() const { return invalid_; }
    void set_invalid(bool invalid);
    // Replaces the value through the entry rule (as the platform's text does).
    void insert_text(std::string_view text, std::optional<CodeRange> range = std::nullopt);
    // The paste action: the clipboard's digits replace the whole value.
    void paste_code();
    // Tests count the content-type calls here; the default sets the input-method hints.
    void set_content_type_sink(std::function<void(bool)> sink) { content_type_sink_ = std::move(sink); }
    // Whether the caret is in its visible blink phase (tests and the gallery hold it on).
    void set_caret_visible(bool visible);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  signals:
    void changed();
    void completed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

  private:
    void apply(std::string_view text, std::optional<CodeRange> range);
    void focus_flipped();

    CodeValue state_;
    bool invalid_ = false;
    bool offered_ = false;
    bool caret_visible_ = true;
    int blink_timer_ = 0;
    std::function<void(bool)> content_type_sink_;
};

}  // namespace kestrava::controls
