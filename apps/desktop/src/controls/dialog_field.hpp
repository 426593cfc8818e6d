// The labelled single-line field of the dialogs: label, rounded box around the input,
// optional suffix and extra element, optional hint or error line.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "controls/look.hpp"

class QLabel;
class QHBoxLayout;

namespace kestrava::controls {

class SecretInput;
class RevealToggle;

struct DialogNote {
    QString text;
    bool is_error = false;
};

// The record a dialog fills on every change. `input` is the dialog's own input widget (a
// SecretInput when `revealable`); the field takes it into its box.
struct DialogFieldState {
    QWidget* input = nullptr;
    QString label;
    std::optional<DialogNote> note;
    QWidget* suffix = nullptr;
    QWidget* below = nullptr;
    bool invalid = false;
    bool revealable = false;
};

[[nodiscard]] Ink dialog_field_border(bool invalid, bool focused);
[[nodiscard]] int dialog_field_padding_right(bool reveal_toggle_shown);
[[nodiscard]] Ink dialog_note_ink(const DialogNote& note);

// The settings and space dialogs' handling of a field's input: Enter (with or without the
// secondary modifier) confirms the dialog, a text change clears the dialog's error line.
void connect_dialog_input(QWidget* input, std::function<void()> confirm, std::function<void()> text_changed);

class DialogField : public QWidget {
    Q_OBJECT
  public:
    explicit DialogField(DialogFieldState state, QWidget* parent = nullptr);
    void set_invalid(bool invalid);
    void set_note(std::optional<DialogNote> note);
    [[nodiscard]] const DialogFieldState& state() const { return state_; }
    [[nodiscard]] QWidget* box() const { return box_; }
    [[nodiscard]] RevealToggle* reveal_toggle() const { return reveal_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();

    DialogFieldState state_;
    QWidget* box_ = nullptr;
    QHBoxLayout* box_layout_ = nullptr;
    QLabel* note_ = nullptr;
    RevealToggle* reveal_ = nullptr;
};

}  // namespace kestrava::controls
