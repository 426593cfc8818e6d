// The field that shows the global shortcut and, while recording, the keys held so far.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "controls/look.hpp"

namespace kestrava::controls {

struct ShortcutKeyPart {
    QString text;
    bool mono = false;
};

struct ShortcutBox {
    QString id;
    QString label;
    std::vector<ShortcutKeyPart> keys;
    std::optional<QString> recording_text;  // present exactly while recording
    std::vector<QWidget*> trailing;
};

struct ShortcutBoxLook {
    Ink border = Ink::InputBorder;
    bool glow = false;
    Ink label = Ink::MutedForeground;
    bool chip = false;
    Ink chip_face = Ink::MutedBackground, chip_border = Ink::Border, chip_text = Ink::Foreground;
    bool hint = false;   // the recording text after the keys
    bool caret = false;  // the steady caret bar
};
[[nodiscard]] ShortcutBoxLook shortcut_box_look(const ShortcutBox& box);

class ShortcutBoxWidget : public QWidget {
    Q_OBJECT
  public:
    explicit ShortcutBoxWidget(ShortcutBox box, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ShortcutBox box_;
    QWidget* trailing_ = nullptr;
};

}  // namespace kestrava::controls
