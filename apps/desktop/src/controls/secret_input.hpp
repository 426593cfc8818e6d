// The one text input for secrets. Its text lives only in a wiping buffer: no undo history,
// no copy, cut or drag out, nothing of it handed to accessibility or the input method. It selects
// like any field (Ctrl+A, Shift with the arrows, Home and End, the mouse), and typing replaces
// the selection.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <utility>

#include "controls/look.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::controls {

// The colour of one character of a password drawn in runs: ASCII digits, letters and digits of
// any script, and everything else (symbols, punctuation, spaces).
[[nodiscard]] Ink password_glyph_ink(char32_t c);

class SecretInput : public QWidget {
    Q_OBJECT
  public:
    explicit SecretInput(QWidget* parent = nullptr);
    ~SecretInput() override;

    [[nodiscard]] const vault::SecretString& secret() const { return text_; }
    [[nodiscard]] bool empty() const { return text_.empty(); }
    // Characters typed (code points), what the masked row shows.
    [[nodiscard]] std::size_t length() const;
    void set_secret(std::string_view text);
    void clear();

    [[nodiscard]] bool masked() const { return masked_; }
    void set_masked(bool masked);
    // Distinguishes the inputs of one window, as the kit's entity ids do.
    [[nodiscard]] std::uint64_t entity_id() const { return entity_id_; }

    void set_placeholder(const QString& text);
    [[nodiscard]] const QString& placeholder() const { return placeholder_; }
    // Fonts of the masked dots and of the clear text (the look's 14-point face when unset),
    // and an ink that replaces the foreground (an error colour).
    void set_text_fonts(const QFont& masked, const QFont& clear);
    void set_ink(std::optional<QColor> ink);
    // Shown in clear, the text is drawn in colour runs (`password_glyph_ink`).
    void set_glyph_runs(bool on);
    // Selects the whole text: the next typed character or erase replaces it.
    void select_all();
    [[nodiscard]] bool all_selected() const;
    // The selected bytes [first, second) on character boundaries; empty when nothing is selected.
    [[nodiscard]] std::pair<std::size_t, std::size_t> selection() const;
    // The caret as a byte offset into the text.
    [[nodiscard]] std::size_t cursor() const { return cursor_; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  signals:
    // Every change of the text (also to empty) or of the masked flag.
    void changed();
    // Only changes of the text.
    void text_edited();
    // Enter pressed; `secondary` when the secondary modifier was held.
    void submitted(bool secondary);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void insert(std::string_view utf8);
    void erase_before();
    void erase_after();
    void replace(std::size_t from, std::size_t to, std::string_view utf8);
    void after_edit();
    // Moves the caret; with `extend` the selection grows from where it started, else it goes.
    void move_cursor(std::size_t to, bool extend);
    [[nodiscard]] QFont shown_font() const;
    // Where the caret stands at a byte offset, and the character boundary nearest to `x`.
    [[nodiscard]] qreal x_of(std::size_t byte) const;
    [[nodiscard]] std::size_t position_at(qreal x) const;

    vault::SecretString text_;
    std::size_t cursor_ = 0;  // byte offset, always on a character boundary
    bool masked_ = true;
    QString placeholder_;
    std::optional<QFont> masked_font_;
    std::optional<QFont> clear_font_;
    std::optional<QColor> ink_;
    bool glyph_runs_ = false;
    std::optional<std::size_t> anchor_;  // where the selection started; the caret is its other end
    std::uint64_t entity_id_;
};

// A new secret input, masked before it is first shown.
[[nodiscard]] SecretInput* new_masked_input(QWidget* parent = nullptr);

}  // namespace kestrava::controls
