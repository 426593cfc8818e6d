// Keystroke and context parsing, key-map precedence and the dispatching event filter.
#include "keymap/keymap.hpp"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <limits>
#include <utility>

namespace kestrava::keymap {

namespace {

// Carries a key press from Qt to the action bound to it. KeyDispatcher::eventFilter turns the
// event into a Keystroke, context_chain collects the contexts around the focused widget,
// KeyMap::resolve chooses a row and dispatch hands its action to a listener. The rows get there
// through KeyMap::bind, which parses their keystroke and context texts first. Contexts travel as
// dynamic widget properties: set_key_context and mark_text_input write them and context_chain
// reads them at each press, so a change takes effect with the next key.
constexpr const char* kContextProperty = "kestrava.keyContext";
constexpr const char* kTextInputProperty = "kestrava.textInput";

struct NamedKey {
    std::string_view name;
    Qt::Key key;
};
// Read in both directions, by name in parse_keystroke and to_qt and by Qt key in from_qt, so no
// name or key may appear twice. Apart from letters and digits, a key missing here cannot be bound.
constexpr std::array<NamedKey, 15> kNamedKeys = {{
    {"enter", Qt::Key_Return},
    {"escape", Qt::Key_Escape},
    {"tab", Qt::Key_Tab},
    {"space", Qt::Key_Space},
    {"up", Qt::Key_Up},
    {"down", Qt::Key_Down},
    {"left", Qt::Key_Left},
    {"right", Qt::Key_Right},
    {"delete", Qt::Key_Delete},
    {"backspace", Qt::Key_Backspace},
    {"pageup", Qt::Key_PageUp},
    {"pagedown", Qt::Key_PageDown},
    {"home", Qt::Key_Home},
    {"end", Qt::Key_End},
    {",", Qt::Key_Comma},
}};

bool is_single_char_key(std::string_view key) {
    return key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'));
}

bool valid_context_name(std::string_view name) {
    if (name.empty()) return false;
    const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!alpha(name[0])) return false;
    for (char c : name) {
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Position of the predicate's match in the chain (innermost = 0), or none.
std::optional<size_t> match_depth(const ContextPredicate& p, std::span<const std::string> chain) {
    // The parent has to be the very next entry outwards. For the chain Input, ItemForm,
    // CommandWindow the predicate "ItemForm > Input" matches at 0, while "CommandWindow > Input"
    // does not match at all.
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i] != p.name) continue;
        if (p.parent.empty()) return i;
        if (i + 1 < chain.size() && chain[i + 1] == p.parent) return i;
    }
    return std::nullopt;
}

}  // namespace

QKeyCombination Keystroke::to_qt() const {
    Qt::KeyboardModifiers mods;
    // On macOS Qt reports the Command key as ControlModifier and the Control key as MetaModifier,
    // hence the crossed names.
    if (cmd) mods |= Qt::ControlModifier;
    if (ctrl) mods |= Qt::MetaModifier;
    if (alt) mods |= Qt::AltModifier;
    if (shift) mods |= Qt::ShiftModifier;
    Qt::Key qt_key = Qt::Key_unknown;
    if (is_single_char_key(key)) {
        qt_key = key[0] >= 'a' ? Qt::Key(Qt::Key_A + (key[0] - 'a')) : Qt::Key(Qt::Key_0 + (key[0] - '0'));
    } else {
        for (const auto& k : kNamedKeys) {
            if (k.name == key) qt_key = k.key;
        }
    }
    return QKeyCombination(mods, qt_key);
}

std::optional<Keystroke> Keystroke::from_qt(QKeyCombination combination) {
    Keystroke ks;
    const auto mods = combination.keyboardModifiers();
    ks.cmd = mods.testFlag(Qt::ControlModifier);
    ks.ctrl = mods.testFlag(Qt::MetaModifier);
    ks.alt = mods.testFlag(Qt::AltModifier);
    ks.shift = mods.testFlag(Qt::ShiftModifier);
    int key = combination.key();
    // Qt delivers shift-tab as Key_Backtab, but the rows spell it as shift plus tab.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        ks.shift = true;
    }
    // The keypad's Enter has a Qt code of its own; folding it into Return lets "enter" rows cover
    // both.
    if (key == Qt::Key_Enter) key = Qt::Key_Return;
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        ks.key = std::string(1, char('a' + (key - Qt::Key_A)));
        return ks;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        ks.key = std::string(1, char('0' + (key - Qt::Key_0)));
        return ks;
    }
    for (const auto& k : kNamedKeys) {
        if (k.key == key) {
            ks.key = std::string(k.name);
            return ks;
        }
    }
    return std::nullopt;
}

std::expected<Keystroke, KeymapError> parse_keystroke(std::string_view text) {
    const auto fail = [&](std::string why) {
        return std::unexpected(KeymapError{"invalid keystroke \"" + std::string(text) + "\": " + why});
    };
    if (text.empty()) return fail("empty");
    Keystroke ks;
    std::string_view rest = text;
    while (true) {
        const auto dash = rest.find('-');
        // What is left after the modifiers is the key. "ctrl-cmd-a" sets ctrl, then cmd, and
        // leaves "a"; "cmd-" stops at its final dash and is then refused as an unknown key.
        if (dash == std::string_view::npos || dash + 1 == rest.size()) break;
        const std::string_view mod = rest.substr(0, dash);
        bool* flag = mod == "cmd"     ? &ks.cmd
                     : mod == "ctrl"  ? &ks.ctrl
                     : mod == "alt"   ? &ks.alt
                     : mod == "shift" ? &ks.shift
                                      : nullptr;
        if (flag == nullptr) return fail("unknown modifier \"" + std::string(mod) + "\"");
        if (*flag) return fail("modifier \"" + std::string(mod) + "\" given twice");
        *flag = true;
        rest.remove_prefix(dash + 1);
    }
    bool known = is_single_char_key(rest);
    for (const auto& k : kNamedKeys) known = known || k.name == rest;
    if (!known) return fail("unknown key \"" + std::string(rest) + "\"");
    ks.key = std::string(rest);
    return ks;
}

std::expected<ContextPredicate, KeymapError> parse_context(std::string_view text) {
    const auto fail = [&] {
        return std::unexpected(KeymapError{"invalid key context \"" + std::string(text) + "\""});
    };
    ContextPredicate p;
    const auto gt = text.find('>');
    if (gt == std::string_view::npos) {
        p.name = std::string(trim(text));
        if (!valid_context_name(p.name) || p.name.size() != text.size()) return fail();
        return p;
    }
    // Spaces around ">" are allowed, whereas a bare name above must fill the whole text. A second
    // ">" lands in the child's name and fails the name check, so a predicate has two levels at
    // most.
    p.parent = std::string(trim(text.substr(0, gt)));
    p.name = std::string(trim(text.substr(gt + 1)));
    if (!valid_context_name(p.parent) || !valid_context_name(p.name)) return fail();
    return p;
}

std::expected<KeyBinding, KeymapError> make_binding(BindingSpec spec) {
    KeyBinding binding;
    if (spec.context) {
        auto context = parse_context(*spec.context);
        if (!context) return std::unexpected(context.error());
        binding.context = std::make_shared<const ContextPredicate>(std::move(*context));
    }
    auto keystroke = parse_keystroke(spec.keystroke);
    if (!keystroke) return std::unexpected(keystroke.error());
    binding.keystroke = std::move(*keystroke);
    binding.keystroke_text = std::string(spec.keystroke);
    binding.action = std::move(spec.action);
    return binding;
}

std::expected<void, KeymapError> KeyMap::bind(std::vector<BindingSpec> batch) {
    std::vector<KeyBinding> made;
    made.reserve(batch.size());
    // Parsing into a separate vector first is what keeps bindings_ unchanged when a later row of
    // the batch is bad.
    for (auto& spec : batch) {
        auto binding = make_binding(std::move(spec));
        if (!binding) return std::unexpected(binding.error());
        made.push_back(std::move(*binding));
    }
    for (auto& b : made) bindings_.push_back(std::move(b));
    return {};
}

bool text_input_owns(const Keystroke& ks) {
    // Typing: any character key without cmd or ctrl.
    if (!ks.cmd && !ks.ctrl && (is_single_char_key(ks.key) || ks.key == "," || ks.key == "space"))
        return true;
    // Entries are compared whole, modifiers included. Cmd-v, plain enter and plain up are absent,
    // so bare rows can take them while an input has the focus.
    static const std::array<Keystroke, 22> kEditing = {{
        {.key = "left"},
        {.key = "right"},
        {.key = "home"},
        {.key = "end"},
        {.key = "backspace"},
        {.key = "delete"},
        {.key = "pageup"},
        {.key = "pagedown"},
        {.key = "tab"},
        {.shift = true, .key = "tab"},
        {.cmd = true, .key = "backspace"},
        {.cmd = true, .key = "up"},
        {.cmd = true, .key = "down"},
        {.shift = true, .key = "up"},
        {.shift = true, .key = "down"},
        {.shift = true, .key = "left"},
        {.shift = true, .key = "right"},
        {.cmd = true, .key = "a"},
        {.cmd = true, .key = "c"},
        {.cmd = true, .key = "x"},
        {.cmd = true, .key = "z"},
        {.cmd = true, .key = "enter"},
    }};
    for (const auto& k : kEditing) {
        if (k == ks) return true;
    }
    return false;
}

const Action* KeyMap::resolve(std::span<const std::string> chain, const Keystroke& keystroke) const {
    const bool in_input = !chain.empty() && chain[0] == kInputContext;
    const bool input_keeps = in_input && text_input_owns(keystroke);
    // The largest value stands for a row without a context, so such a row loses to any row whose
    // context matches.
    constexpr size_t kGlobal = std::numeric_limits<size_t>::max();
    const Action* best = nullptr;
    size_t best_depth = kGlobal;
    for (const auto& b : bindings_) {
        if (!(b.keystroke == keystroke)) continue;
        size_t depth = kGlobal;
        if (b.context) {
            auto d = match_depth(*b.context, chain);
            if (!d) continue;
            depth = *d;
        }
        // A key the input edits with reaches the view only through a "<view> > Input" row.
        if (input_keeps && !(b.context && depth == 0 && !b.context->parent.empty())) continue;
        // Using <= rather than < makes the later row win a tie. For cmd-e with the chain
        // ItemDetails, CommandWindow, the ItemDetails row has depth 0 and the later CommandWindow
        // row depth 1, so the first is kept.
        if (best == nullptr || depth <= best_depth) {
            best = b.action.get();
            best_depth = depth;
        }
    }
    return best;
}

std::optional<std::string> KeyMap::keystroke_for(const Action& action, std::string_view context) const {
    std::optional<std::string> found;
    for (const auto& b : bindings_) {
        // Only rows bound to exactly this context count: "Parent > Child" rows are left out, and
        // an empty context asks for the rows without one. The loop runs to the end and returns the
        // last match, in line with the preference for later rows in resolve.
        const bool here = context.empty()
                              ? !b.context
                              : b.context && b.context->parent.empty() && b.context->name == context;
        if (here && b.action->equals(action)) {
            found = b.keystroke_text;
        }
    }
    return found;
}

std::vector<std::string> context_chain(const QWidget* focused) {
    std::vector<std::string> chain;
    // parentWidget goes on from a window to the widget that owns it, so a child window's chain
    // also holds its owner's contexts.
    for (const QWidget* w = focused; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
            qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
            w->property(kTextInputProperty).toBool()) {
            chain.emplace_back(kInputContext);
        }
        const QVariant context = w->property(kContextProperty);
        if (context.isValid()) chain.push_back(context.toString().toStdString());
    }
    return chain;
}

void mark_text_input(QWidget* widget) {
    widget->setProperty(kTextInputProperty, true);
}

// The name is not checked here; it has to equal the name in the rows letter for letter, or they do
// not match.
void set_key_context(QWidget* widget, std::string_view context) {
    widget->setProperty(kContextProperty, QString::fromUtf8(context.data(), qsizetype(context.size())));
}

KeyDispatcher::KeyDispatcher(const KeyMap& map, QObject* parent) : QObject(parent), map_(map) {}

// No call removes a listener: the QPointer goes null when the widget is destroyed, and the next
// dispatch drops the entry.
void KeyDispatcher::listen(QWidget* widget, const void* type_identity, ActionHandler handler) {
    listeners_.push_back(Listener{widget, type_identity, std::move(handler)});
}

// These entries are not tied to a widget and are never dropped, so whatever the handler captures
// must stay valid as long as the dispatcher can run it.
void KeyDispatcher::listen_app(const void* type_identity, ActionHandler handler) {
    app_listeners_.emplace_back(type_identity, std::move(handler));
}

bool KeyDispatcher::dispatch(const QWidget* focused, const Action& action) {
    std::erase_if(listeners_, [](const Listener& l) { return l.widget.isNull(); });
    // The widget nearest the focus is tried first; on one widget the listener registered first
    // gets the action, and only one handler runs.
    for (const QWidget* w = focused; w != nullptr; w = w->parentWidget()) {
        for (const auto& l : listeners_) {
            if (l.widget.data() == w && l.type_identity == action.type_identity()) {
                l.handler(action);
                return true;
            }
        }
    }
    for (const auto& [identity, handler] : app_listeners_) {
        if (identity == action.type_identity()) {
            handler(action);
            return true;
        }
    }
    return false;
}

bool KeyDispatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    QWidget* focused = QApplication::focusWidget();
    auto* target = qobject_cast<QWidget*>(watched);
    // Qt offers an ignored key press to the parent widgets in turn, and the filter sees it each
    // time. Taking only the focused widget, or a window when nothing has the focus, keeps one
    // press from being resolved again at every parent.
    if (target == nullptr || (focused != nullptr ? target != focused : !target->isWindow())) return false;
    // A dialog window (the system's file panels, an alert) keeps its own keys: the contexts of
    // the window it belongs to must not take its Escape or Return.
    if (qobject_cast<const QDialog*>((focused != nullptr ? focused : target)->window()) != nullptr)
        return false;
    // Emitted before the lookup, so plain typing and presses without a binding count too; presses
    // in dialogs have returned already.
    emit keystroke_seen();
    const auto* key_event = static_cast<QKeyEvent*>(event);
    const auto keystroke = Keystroke::from_qt(key_event->keyCombination());
    if (!keystroke) return false;
    const auto chain = context_chain(focused != nullptr ? focused : target);
    const Action* action = map_.resolve(chain, *keystroke);
    if (action == nullptr) return false;
    // False lets the key go on to the widget as usual, also when a row matched but no listener
    // took the action.
    return dispatch(focused != nullptr ? focused : target, *action);
}

}  // namespace kestrava::keymap
