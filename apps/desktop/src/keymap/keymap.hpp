// Key bindings by context: keystroke and context-predicate texts, the key map with its
// precedence, and the application event filter that dispatches bound actions.
#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QPointer>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.hpp"

class QKeyEvent;
class QWidget;

namespace kestrava::keymap {

// A single keystroke: modifiers and one key, as written in "ctrl-cmd-a".
struct Keystroke {
    bool cmd = false, ctrl = false, alt = false, shift = false;
    std::string key;
    friend bool operator==(const Keystroke&, const Keystroke&) = default;

    // Qt's form: "cmd" is Ctrl; with both ctrl and cmd, "ctrl" is Meta; "alt" is Alt.
    [[nodiscard]] QKeyCombination to_qt() const;
    // The keystroke of a key event, or nothing for keys no binding can name.
    [[nodiscard]] static std::optional<Keystroke> from_qt(QKeyCombination combination);
};

// A failed parse of a binding's texts; the table is fixed, so this stops the start-up.
struct KeymapError {
    std::string message;
    friend bool operator==(const KeymapError&, const KeymapError&) = default;
};

[[nodiscard]] std::expected<Keystroke, KeymapError> parse_keystroke(std::string_view text);

// "Name" or "Parent > Child".
struct ContextPredicate {
    std::string parent;  // empty for a bare name
    std::string name;
};
[[nodiscard]] std::expected<ContextPredicate, KeymapError> parse_context(std::string_view text);

// The context every text input carries.
inline constexpr std::string_view kInputContext = "Input";

struct KeyBinding {
    Keystroke keystroke;
    std::string keystroke_text;
    std::unique_ptr<Action> action;
    std::shared_ptr<const ContextPredicate> context;  // none: applies in every window
};

// One row to be made into a binding.
struct BindingSpec {
    std::string_view keystroke;
    std::unique_ptr<Action> action;
    std::optional<std::string_view> context;
};

[[nodiscard]] std::expected<KeyBinding, KeymapError> make_binding(BindingSpec spec);

class KeyMap {
  public:
    // Makes every binding of the batch, then appends them all; nothing is added on failure.
    [[nodiscard]] std::expected<void, KeymapError> bind(std::vector<BindingSpec> batch);

    [[nodiscard]] size_t size() const { return bindings_.size(); }
    [[nodiscard]] const std::vector<KeyBinding>& bindings() const { return bindings_; }

    // The action for a keystroke with the given context chain, innermost first (the focused
    // element's own contexts first). Rows matching deeper win; among equals the later row.
    // While a text input has the focus, keys it edits with stay with it unless a
    // "<view> > Input" row names them.
    [[nodiscard]] const Action* resolve(std::span<const std::string> context_chain,
                                        const Keystroke& keystroke) const;

    // The keystroke text bound to an action in a context (for menus), if any.
    [[nodiscard]] std::optional<std::string> keystroke_for(const Action& action,
                                                           std::string_view context) const;

  private:
    std::vector<KeyBinding> bindings_;
};

// Keys that a text input handles itself.
[[nodiscard]] bool text_input_owns(const Keystroke& keystroke);

// The context chain of a widget, innermost first: "Input" for text inputs, then every
// "kestrava.keyContext" property up the parent chain.
[[nodiscard]] std::vector<std::string> context_chain(const QWidget* focused);
// Declares a key context on a widget.
void set_key_context(QWidget* widget, std::string_view context);
// Makes a widget of the application's own a text input to the key map, as Qt's text fields are.
void mark_text_input(QWidget* widget);

using ActionHandler = std::function<void(const Action&)>;

// Application event filter: resolves each key press against the map from the focused
// widget's chain and dispatches to listeners on that chain, then to application-wide ones.
class KeyDispatcher : public QObject {
    Q_OBJECT
  public:
    explicit KeyDispatcher(const KeyMap& map, QObject* parent = nullptr);

    // A listener on a widget receives the action while the focus is in or below it.
    void listen(QWidget* widget, const void* type_identity, ActionHandler handler);
    void listen_app(const void* type_identity, ActionHandler handler);

    // True when a listener took the action.
    bool dispatch(const QWidget* focused, const Action& action);
    [[nodiscard]] const KeyMap& map() const { return map_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // Every key press in the application's windows (the idle-lock activity observer).
    void keystroke_seen();

  private:
    struct Listener {
        QPointer<QWidget> widget;
        const void* type_identity;
        ActionHandler handler;
    };
    const KeyMap& map_;
    std::vector<Listener> listeners_;
    std::vector<std::pair<const void*, ActionHandler>> app_listeners_;
};

}  // namespace kestrava::keymap
