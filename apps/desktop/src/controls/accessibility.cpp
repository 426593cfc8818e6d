#include "controls/accessibility.hpp"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>
#include <vector>

#include "controls/code_field.hpp"
#include "controls/secret_input.hpp"
#include "controls/slider.hpp"
#include "controls/tracked_text.hpp"
#include "controls/wiped_text.hpp"
#include "controls/wiped_text_area.hpp"

namespace kestrava::controls {

namespace {

constexpr const char* kRoleProperty = "kestrava.accessibleRole";

// A button's text as it reads: "&&" is an ampersand, a lone "&" only marks the mnemonic.
QString without_mnemonic(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

bool has_word(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// The label that names a field: one whose buddy it is, beside it or one level up.
QString buddy_label_text(const QWidget* widget) {
    int levels = 2;
    for (const QWidget* p = widget->parentWidget(); p != nullptr && levels-- > 0; p = p->parentWidget()) {
        for (const QLabel* label : p->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
            if (label->buddy() == widget) return without_mnemonic(label->text());
        }
    }
    return {};
}

QString field_name(const QWidget* field, const QString& placeholder) {
    if (!field->accessibleName().isEmpty()) return field->accessibleName();
    if (QString label = buddy_label_text(field); !label.isEmpty()) return label;
    return placeholder;
}

// The secret input: a protected text field whose value is never handed over, masked or not.
class SecretFieldAccessible final : public QAccessibleWidget {
  public:
    explicit SecretFieldAccessible(SecretInput* input)
        : QAccessibleWidget(input, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return field_name(widget(), static_cast<const SecretInput*>(widget())->placeholder());
            case QAccessible::Description:
                return widget()->accessibleDescription();
            default:
                return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.passwordEdit = true;
        return s;
    }
};

// The notes field: a multi-line text field that tells its name; its item text is never handed
// over, as that would leave copies of it behind the lock.
class TextAreaAccessible final : public QAccessibleWidget {
  public:
    explicit TextAreaAccessible(WipedTextArea* area) : QAccessibleWidget(area, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return field_name(widget(), {});
            case QAccessible::Description:
                return widget()->accessibleDescription();
            default:
                return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        return s;
    }
};

// The code field's boxes read as one text field holding the digits typed.
class CodeFieldAccessible final : public QAccessibleWidget {
  public:
    explicit CodeFieldAccessible(CodeField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return field_name(widget(), {});
            case QAccessible::Value:
                return QString::fromStdString(static_cast<const CodeField*>(widget())->state().value);
            case QAccessible::Description:
                return widget()->accessibleDescription();
            default:
                return {};
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        return s;
    }
};

// Push buttons and the painted buttons: their visible text, else (a glyph or an icon only) the
// tooltip, which carries the key binding where one applies.
class ButtonAccessible final : public QAccessibleWidget {
  public:
    explicit ButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, dynamic_cast<const OneOfChoices*>(button) != nullptr
                                        ? QAccessible::RadioButton
                                    : qobject_cast<QPushButton*>(button) == nullptr && button->isCheckable()
                                        ? QAccessible::CheckBox
                                        : QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name) return QAccessibleWidget::text(t);
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        const QString shown = without_mnemonic(button()->text()).trimmed();
        if (has_word(shown)) return shown;
        if (QString inner = inner_labels(); has_word(inner)) return inner;
        return widget()->toolTip().isEmpty() ? shown : widget()->toolTip();
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        if (const auto* choice = dynamic_cast<const OneOfChoices*>(widget())) {
            s.checkable = true;
            s.checked = choice->accessible_chosen();
        }
        s.pressed = button()->isDown();
        if (const auto* push = qobject_cast<const QPushButton*>(widget()))
            s.defaultButton = push->isDefault();
        return s;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (widget()->isEnabled()) {
            names << pressAction();
            if (button()->isCheckable()) names << toggleAction();
        }
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (!widget()->isEnabled()) return;
        if (name == pressAction() || name == toggleAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    // A button that draws its caption with labels of its own reads as those labels.
    QString inner_labels() const {
        QStringList parts;
        for (const QWidget* child : widget()->findChildren<QWidget*>()) {
            if (!child->isVisibleTo(widget())) continue;
            if (const auto* label = qobject_cast<const QLabel*>(child);
                label != nullptr && !label->text().isEmpty()) {
                parts << label->text();
            } else if (qobject_cast<const TrackedLabel*>(child) != nullptr &&
                       !child->accessibleName().isEmpty()) {
                parts << child->accessibleName();
            }
        }
        return parts.join(QLatin1Char(' '));
    }
};

// The shared slider: its role, its name and its value, which a screen reader may also set.
class SliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit SliderAccessible(Slider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(slider()->state().value);
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return slider()->state().value; }
    void setCurrentValue(const QVariant& value) override { slider()->set_value(value.toDouble()); }
    QVariant maximumValue() const override { return slider()->state().max; }
    QVariant minimumValue() const override { return slider()->state().min; }
    QVariant minimumStepSize() const override { return slider()->state().step; }

  private:
    Slider* slider() const { return static_cast<Slider*>(widget()); }
};

// A widget whose role its builder chose (read afresh, so a role can change with the state); a
// label so marked still reads its text.
class RoleAccessible final : public QAccessibleWidget {
  public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::Role role() const override {
        const QVariant role = widget()->property(kRoleProperty);
        return role.isValid() ? QAccessible::Role(role.toInt()) : QAccessibleWidget::role();
    }
    QString text(QAccessible::Text t) const override {
        QString s = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && s.isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) s = label->text();
        }
        return s;
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (const auto* row = dynamic_cast<const SelectableWidget*>(widget())) {
            s.selectable = true;
            s.selected = row->accessible_selected();
        }
        if (const auto* choice = dynamic_cast<const OneOfChoices*>(widget())) {
            s.checkable = true;
            s.checked = choice->accessible_chosen();
        }
        return s;
    }
};

// A plain container that hands the focus on to its focus proxy: Qt tells it focused while its
// field has the keys, so a screen reader met a second, unnamed node with the focus beside the
// field. Only the field tells it.
class ForwardsFocusAccessible final : public QAccessibleWidget {
  public:
    explicit ForwardsFocusAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = false;
        return s;
    }
};

// Whether the widget is a plain QWidget of the application's, not one of Qt's controls.
bool plain_container(const QWidget* widget) {
    const QMetaObject* meta = widget->metaObject();
    while (meta != nullptr && QString::fromLatin1(meta->className()).startsWith(QLatin1String("kestrava::")))
        meta = meta->superClass();
    return meta == &QWidget::staticMetaObject;
}

// A window of the application's own: a frame, named by its title. A control built without a
// parent is a window until it is placed, and a screen reader's bridge asks for its node as soon
// as its name or text is set: that node goes when the widget gets its parent, so that the next
// question builds the control's own.
class WindowAccessible final : public QAccessibleWidget {
  public:
    explicit WindowAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Window) {}
};

class PlacedWatch final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ParentChange) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->isWindow()) return false;
        widget->removeEventFilter(this);
        QAccessibleInterface* built = QAccessible::queryAccessibleInterface(widget);
        if (dynamic_cast<WindowAccessible*>(built) != nullptr)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
        return false;
    }
};

void forget_once_placed(QWidget* widget) {
    // Main thread only; one filter serves every such widget for the application's life.
    static auto* watch = new PlacedWatch;
    widget->installEventFilter(watch);
}

class PaintedRowsAccessible;

// One painted row: a node with no widget of its own, read afresh from its owner on every call.
class PaintedRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    PaintedRowAccessible(QWidget* owner, PaintedRows* rows, int index)
        : owner_(owner), rows_(rows), index_(index) {}

    bool isValid() const override { return owner_ != nullptr && index_ < rows_->accessible_row_count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return owner_ != nullptr ? owner_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override {
        return owner_ != nullptr ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        const auto row = rows_->accessible_row(index_);
        if (t == QAccessible::Name) return row.name;
        if (t == QAccessible::Description) return row.description;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = rows_->accessible_row(index_).rect;
        return r.isEmpty() ? QRect() : QRect(owner_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override {
        return isValid() ? rows_->accessible_row(index_).role : QAccessible::ListItem;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const auto row = rows_->accessible_row(index_);
        s.selectable = true;
        s.selected = row.current;
        s.active = row.current;
        s.invisible = row.rect.isEmpty() || !owner_->isVisible();
        s.offscreen = row.rect.isEmpty();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) (void)rows_->press_accessible_row(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<QWidget> owner_;
    PaintedRows* rows_;
    int index_;
};

// The painting widget: its rows are its children, after the widget it shows over them (the
// list's notices) when there is one; the rows' interfaces are made as they are asked for and go
// with the widget.
class PaintedRowsAccessible final : public QAccessibleWidget {
  public:
    PaintedRowsAccessible(QWidget* widget, PaintedRows* rows)
        : QAccessibleWidget(widget, rows->accessible_rows_role()), rows_(rows) {}
    ~PaintedRowsAccessible() override {
        for (const auto& [row, id] : ids_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        const int count = rows_->accessible_row_count();
        // Rows that went with the last change go with their nodes.
        for (auto it = ids_.lower_bound(count); it != ids_.end(); it = ids_.erase(it))
            QAccessible::deleteAccessibleInterface(it->second);
        return count + (header() != nullptr ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        if (QWidget* shown = header()) {
            if (index == 0) return QAccessible::queryAccessibleInterface(shown);
            --index;
        }
        auto [at, made] = ids_.try_emplace(index, QAccessible::Id{});
        if (made)
            at->second =
                QAccessible::registerAccessibleInterface(new PaintedRowAccessible(widget(), rows_, index));
        return QAccessible::accessibleInterface(at->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QWidget* shown = header();
        if (shown != nullptr && child != nullptr && child->object() == shown) return 0;
        const int offset = shown != nullptr ? 1 : 0;
        for (const auto& [row, id] : ids_) {
            if (QAccessible::accessibleInterface(id) == child) return row + offset;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (QWidget* shown = header();
            shown != nullptr && shown->rect().contains(shown->mapFromGlobal(QPoint(x, y))))
            return QAccessible::queryAccessibleInterface(shown);
        const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
        if (const auto known = rows_->accessible_row_at(at))
            return *known ? child(**known + (header() != nullptr ? 1 : 0)) : nullptr;
        for (int i = 0; i < rows_->accessible_row_count(); ++i) {
            if (rows_->accessible_row(i).rect.contains(at)) return child(i + (header() != nullptr ? 1 : 0));
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        if (const auto known = rows_->accessible_current_row())
            return *known ? child(**known + (header() != nullptr ? 1 : 0)) : nullptr;
        for (int i = 0; i < rows_->accessible_row_count(); ++i) {
            if (rows_->accessible_row(i).current) return child(i + (header() != nullptr ? 1 : 0));
        }
        return nullptr;
    }

  private:
    QWidget* header() const {
        QWidget* shown = rows_->accessible_header();
        return shown != nullptr && shown->isVisibleTo(widget()) ? shown : nullptr;
    }
    PaintedRows* rows_;
    // Only the rows asked for: a reader may ask for the last of 100,000 straight away.
    mutable std::map<int, QAccessible::Id> ids_;
};

// The widget a painting widget shows over its rows: a group whose parent in the tree is the
// painting widget, not the viewport it lies in.
class RowsHeaderAccessible final : public QAccessibleWidget {
  public:
    RowsHeaderAccessible(QWidget* widget, QWidget* owner)
        : QAccessibleWidget(widget, QAccessible::Grouping), owner_(owner) {}
    QAccessibleInterface* parent() const override {
        return owner_ != nullptr ? QAccessible::queryAccessibleInterface(owner_.data()) : nullptr;
    }

  private:
    QPointer<QWidget> owner_;
};

// The painting widget that shows `widget` over its rows, if any: its viewport holds it.
QWidget* rows_header_owner(QWidget* widget) {
    QWidget* viewport = widget->parentWidget();
    QWidget* owner = viewport != nullptr ? viewport->parentWidget() : nullptr;
    auto* rows = owner != nullptr ? dynamic_cast<PaintedRows*>(owner) : nullptr;
    return rows != nullptr && rows->accessible_header() == widget ? owner : nullptr;
}

// Consulted before Qt's own factory for every class of an object, the most derived first: the
// answer for the first class name decides.
QAccessibleInterface* shared_controls_factory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) return nullptr;
    if (auto* input = qobject_cast<SecretInput*>(widget)) return new SecretFieldAccessible(input);
    if (auto* code = qobject_cast<CodeField*>(widget)) return new CodeFieldAccessible(code);
    if (auto* area = qobject_cast<WipedTextArea*>(widget)) return new TextAreaAccessible(area);
    if (auto* slider = qobject_cast<Slider*>(widget)) return new SliderAccessible(slider);
    if (auto* rows = dynamic_cast<PaintedRows*>(widget)) return new PaintedRowsAccessible(widget, rows);
    if (QWidget* owner = rows_header_owner(widget)) return new RowsHeaderAccessible(widget, owner);
    if (const QVariant role = widget->property(kRoleProperty); role.isValid()) {
        return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
    }
    if (qobject_cast<TrackedLabel*>(widget) != nullptr)
        return new QAccessibleWidget(widget, QAccessible::StaticText);
    // The application's own windows are plain widgets: a frame to a screen reader, named by
    // `set_product_window_title`. Qt serves dialogs, message boxes and menus itself.
    if (widget->isWindow() && qobject_cast<QDialog*>(widget) == nullptr &&
        qobject_cast<QMenu*>(widget) == nullptr &&
        QString::fromLatin1(widget->metaObject()->className()).startsWith(QLatin1String("kestrava::"))) {
        forget_once_placed(widget);
        return new WindowAccessible(widget);
    }
    if (!widget->isWindow() && widget->focusPolicy() == Qt::NoFocus && widget->focusProxy() != nullptr &&
        plain_container(widget)) {
        return new ForwardsFocusAccessible(widget);
    }
    // Qt's own interfaces serve check boxes, radio buttons and buttons with a menu.
    const auto* tool = qobject_cast<QToolButton*>(widget);
    if (const auto* push = qobject_cast<QPushButton*>(widget); push != nullptr && push->menu() != nullptr)
        return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(widget);
        button != nullptr && qobject_cast<QCheckBox*>(widget) == nullptr &&
        qobject_cast<QRadioButton*>(widget) == nullptr && (tool == nullptr || tool->menu() == nullptr)) {
        return new ButtonAccessible(button);
    }
    return nullptr;
}

class ReturnPresses final : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || !button->isEnabled()) return false;
        button->click();
        return true;
    }
};

}  // namespace

PaintedRows::Row::~Row() {
    wipe_if_last(name);
    wipe_if_last(description);
}

void name_element(QWidget* widget, const QString& id, const QString& accessible_name) {
    widget->setObjectName(id);
    if (!accessible_name.isEmpty()) widget->setAccessibleName(accessible_name);
}

void set_accessible_role(QWidget* widget, QAccessible::Role role) {
    widget->setProperty(kRoleProperty, int(role));
    // A name set earlier made Qt build the widget's interface already, without the role: it goes,
    // and the next question builds one that reads the role.
    QAccessibleInterface* built = QAccessible::queryAccessibleInterface(widget);
    if (built != nullptr && dynamic_cast<RoleAccessible*>(built) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(built));
    }
}

void name_dialog(QWidget* dialog, const QString& title, const QString& description) {
    set_accessible_role(dialog, QAccessible::Dialog);
    dialog->setAccessibleName(title);
    dialog->setAccessibleDescription(description);
}

void press_on_return(QAbstractButton* button) {
    // Main thread only; one filter serves every such button for the application's life.
    static auto* filter = new ReturnPresses;
    button->installEventFilter(filter);
}

namespace {
std::function<void(QWidget*)>& announcement_listener() {
    static std::function<void(QWidget*)> listener;
    return listener;
}
}  // namespace

void announce(QWidget* widget) {
    if (const auto& listener = announcement_listener()) listener(widget);
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void set_announcement_listener(std::function<void(QWidget*)> listener) {
    announcement_listener() = std::move(listener);
}

void install_accessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&shared_controls_factory);
}

}  // namespace kestrava::controls
