// A multi-line plain text field for item text (notes). Its text lives in a wiping buffer, and so
// does each undo step; what it lays out and draws is one UTF-16 string of its own, zeroed before
// it is dropped. Qt's text document, which keeps what was typed in buffers it frees unwiped, is
// not used. It wraps at its width, scrolls, selects with the keys and the mouse, copies, cuts,
// pastes, undoes and redoes; a screen reader hears its name, and the input method is told
// nothing of the text. Main thread.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <QTextLayout>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::controls {

class WipedTextArea : public QAbstractScrollArea {
    Q_OBJECT
  public:
    explicit WipedTextArea(QWidget* parent = nullptr);
    ~WipedTextArea() override;

    [[nodiscard]] const vault::SecretString& text() const { return text_; }
    // Replaces the text, the caret at its end; the undo steps go.
    void set_text(std::string_view utf8);
    // Zeroes the text, its steps and its drawn copy, and empties the field.
    void wipe();

    // The caret and the selection as byte offsets into the text, on character boundaries.
    [[nodiscard]] std::size_t cursor() const { return cursor_; }
    [[nodiscard]] std::pair<std::size_t, std::size_t> selection() const;
    void select_all();
    [[nodiscard]] bool can_undo() const { return !undo_.empty(); }
    [[nodiscard]] bool can_redo() const { return !redo_.empty(); }
    void undo();
    void redo();

    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  signals:
    // Each change of the text by the user (typing, erasing, pasting, undoing); not `set_text`.
    void text_edited();

  protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    struct Step {
        vault::SecretString text;
        std::size_t cursor = 0;
    };
    // Steps of one kind in a row (typing, or erasing one character at a time) undo as one.
    enum class Edit { Typing, Erasing, Other };

    void replace_selection(std::string_view utf8, Edit kind);
    void erase(std::size_t from, std::size_t to);
    void remember(Edit kind);
    void after_edit();
    void move_cursor(std::size_t to, bool extend);
    void copy_selection() const;
    void paste();

    // The drawn copy and its lines, made again after a change of the text, the width or the font.
    void text_changed();
    void ensure_layout() const;
    void update_scroll_range();
    void drop_layout() const;
    void ensure_cursor_visible();
    [[nodiscard]] int units_before(std::size_t byte) const;
    [[nodiscard]] std::size_t byte_at_unit(int unit) const;
    [[nodiscard]] std::size_t position_at(QPointF point) const;  // in the viewport's coordinates
    [[nodiscard]] QRectF caret_rect() const;                     // in the content's coordinates
    [[nodiscard]] std::size_t line_start(std::size_t byte) const;
    [[nodiscard]] std::size_t line_end(std::size_t byte) const;
    [[nodiscard]] std::size_t vertical(std::size_t byte, int lines) const;
    [[nodiscard]] std::size_t previous_word(std::size_t byte) const;
    [[nodiscard]] std::size_t next_word(std::size_t byte) const;

    vault::SecretString text_;
    std::size_t cursor_ = 0;
    std::optional<std::size_t> anchor_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
    std::optional<Edit> last_edit_;  // the kind of the last step, while the caret stayed
    mutable QString shown_;
    mutable QTextLayout layout_;
    mutable bool shown_valid_ = false;
    mutable int laid_width_ = -1;
    mutable qreal content_height_ = 0;
};

}  // namespace kestrava::controls
