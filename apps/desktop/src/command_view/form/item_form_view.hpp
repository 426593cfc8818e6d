// The item form on screen: a thin mirror of the form's record. Inputs report focus, change
// and blur to the controller; the widgets are rebuilt only when the form's rows change, and
// otherwise take over texts the form rewrote.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "command/form/item_form.hpp"

class QLabel;
class QPushButton;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace kestrava {
class Action;
}
namespace kestrava::keymap {
class KeyDispatcher;
class KeyMap;
}  // namespace kestrava::keymap

namespace kestrava::command_view::form {

// The width in px of one line of `text` in Rubik at that size and weight; 0 for no text.
[[nodiscard]] double text_width(const QString& text, int pixel_size, int weight);

class ItemFormView : public QWidget {
    Q_OBJECT
  public:
    explicit ItemFormView(std::unique_ptr<command::form::ItemForm> form, QWidget* parent = nullptr);
    ~ItemFormView() override;

    [[nodiscard]] command::form::ItemForm& form() { return *form_; }
    // The widget of an input, for tests and for moving the focus; null when none.
    [[nodiscard]] QWidget* input_widget(command::form::FocusTarget target) const;

    // The generator panel's slot under the password row: whoever builds the panel installs a
    // factory; without one the slot stays empty.
    using PanelFactory = std::function<QWidget*(command::form::ItemForm&, QWidget* parent)>;
    static void set_generator_panel_factory(PanelFactory factory);

    // Binds the form's named actions on this view; their keys become the buttons' hints.
    void listen_actions(keymap::KeyDispatcher& dispatcher);
    // The key map whose bindings the buttons show as hints (none: no hints).
    void set_key_map(const keymap::KeyMap* keys);

    // Draws the record again: rebuilds when its rows changed, else syncs texts and flags.
    void refresh();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void sync();
    // Save's dimming (the footer is made anew when it flips) and the generate button's presence.
    void sync_frame();
    // `rebuilt`: the widgets are new, so the focus goes to the record's input even when the
    // record's focus has not moved.
    void sync_focus(bool rebuilt = false);
    [[nodiscard]] std::string structure_key() const;
    QWidget* make_input(command::form::FocusTarget target, command::form::InputTag tag, QWidget* parent);
    void input_edited(QWidget* widget);
    QWidget* build_header();
    QWidget* build_footer();
    QPushButton* footer_button(const QString& id, const QString& caption, const QString& hint, bool muted,
                               QWidget* parent);
    // The action's keystroke in the "ItemForm" context as key caps; empty without a binding.
    [[nodiscard]] QString key_hint(const Action& action) const;
    QWidget* build_body();
    QWidget* build_row(std::uint8_t row, QWidget* parent);
    void build_overlay();

    std::unique_ptr<command::form::ItemForm> form_;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* title_block_ = nullptr;
    const keymap::KeyMap* keys_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* overlay_ = nullptr;
    std::map<QWidget*, std::pair<command::form::FocusTarget, command::form::InputTag>> inputs_;
    std::map<QWidget*, std::uint64_t> revisions_;
    std::string built_key_;
    std::uint64_t focus_seen_ = 0;
    std::uint64_t scroll_seen_ = 0;
    bool syncing_ = false;
    bool refresh_queued_ = false;
};

}  // namespace kestrava::command_view::form
