// The accessibility tree as a screen reader reads it, walked through Qt's own interfaces, and
// the checks every window's tree must pass: named interactive controls with a role, toggles with
// their state, and no secret in any node's name, description, value or text.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qt_waits.hpp"

namespace kestrava::testing_support {

struct AccessibleNode {
    std::string path;  // object names (or roles) from the root, for failure messages
    QAccessible::Role role = QAccessible::NoRole;
    QString name, description, value, text;
    QAccessible::State state;
    QString object_name;
    // The widget takes a click or typing (a button, a field, anything showing a pointing hand),
    // whatever its node says of it.
    bool actionable = false;
    // A check box, switch or radio button of the widget kit, and whether it is checked.
    bool toggle = false;
    bool checked = false;
};

// What the widget itself does, read from the widget kit rather than from its node.
inline void read_widget(const QObject* object, AccessibleNode& node) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (widget == nullptr) return;
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    const bool field = qobject_cast<const QLineEdit*>(widget) != nullptr ||
                       qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
                       qobject_cast<const QTextEdit*>(widget) != nullptr ||
                       qobject_cast<const QComboBox*>(widget) != nullptr;
    const bool pointing =
        widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor;
    node.actionable = widget->isEnabled() && (button != nullptr || field || pointing);
    if (button != nullptr && button->isCheckable()) {
        node.toggle = true;
        node.checked = button->isChecked();
    }
}

inline QString role_name(QAccessible::Role role) {
    return QString::number(int(role), 16);
}

inline void collect_accessible(QAccessibleInterface* iface, const std::string& path,
                               std::vector<AccessibleNode>& out, int depth = 0) {
    if (iface == nullptr || !iface->isValid() || depth > 64) return;
    AccessibleNode node;
    node.role = iface->role();
    node.state = iface->state();
    node.name = iface->text(QAccessible::Name);
    node.description = iface->text(QAccessible::Description);
    node.value = iface->text(QAccessible::Value);
    if (QAccessibleTextInterface* text = iface->textInterface())
        node.text = text->text(0, text->characterCount());
    if (QAccessibleValueInterface* value = iface->valueInterface())
        node.value += value->currentValue().toString();
    std::string kind = "[" + role_name(node.role).toStdString() + "]";
    if (const QObject* object = iface->object()) {
        node.object_name = object->objectName();
        read_widget(object, node);
        kind = std::string("[") + object->metaObject()->className() + "]";
    }
    const std::string step = !node.object_name.isEmpty() ? node.object_name.toStdString() : kind;
    node.path = path.empty() ? step : path + "/" + step;
    out.push_back(node);
    for (int i = 0; i < iface->childCount(); ++i)
        collect_accessible(iface->child(i), node.path, out, depth + 1);
}

// As while a screen reader runs: Qt builds a widget's node as soon as its name or text is set,
// which is when a control built without a parent is still a window of its own.
class ScreenReaderOn {
  public:
    ScreenReaderOn() { QAccessible::setActive(true); }
    ~ScreenReaderOn() { QAccessible::setActive(was_); }
    ScreenReaderOn(const ScreenReaderOn&) = delete;
    ScreenReaderOn& operator=(const ScreenReaderOn&) = delete;

  private:
    bool was_ = QAccessible::isActive();
};

// The folder of the screen reader's scene (ScreenReaderOnDisplay), or none in an ordinary run.
inline constexpr const char* kScreenReaderScene = "KESTRAVA_SCREEN_READER_SCENE";

// Inside the scene, a walk of a shown window also lets the screen reader walk the windows over
// AT-SPI at the same moment: the moment is named in the scene folder and the events run until
// the screen reader has its listing.
inline void let_the_screen_reader_walk(QWidget* root) {
    const char* dir = std::getenv(kScreenReaderScene);
    if (dir == nullptr || root == nullptr || !root->isVisible()) return;
    static int moments = 0;
    const std::filesystem::path point =
        std::filesystem::path(dir) / ("point-" + std::to_string(1000 + moments++));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    {
        std::ofstream text(point.string() + ".tmp");
        text << (test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                 : std::string("?"))
             << " " << root->objectName().toStdString() << "\n";
    }
    std::filesystem::rename(point.string() + ".tmp", point);
    EXPECT_TRUE(wait_with_events([&] { return std::filesystem::exists(point.string() + ".done"); },
                                 std::chrono::seconds(30),
                                 {"the screen reader's walk of " + point.string()}));
}

inline std::vector<AccessibleNode> accessible_tree(QWidget* root) {
    let_the_screen_reader_walk(root);
    std::vector<AccessibleNode> out;
    collect_accessible(QAccessible::queryAccessibleInterface(root), "", out);
    return out;
}

// A control the user acts on: what a screen reader must be able to name.
inline bool interactive_role(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Button:
        case QAccessible::CheckBox:
        case QAccessible::RadioButton:
        case QAccessible::ComboBox:
        case QAccessible::EditableText:
        case QAccessible::Link:
        case QAccessible::ListItem:
        case QAccessible::MenuItem:
        case QAccessible::PageTab:
        case QAccessible::Slider:
        case QAccessible::SpinBox:
            return true;
        default:
            return false;
    }
}

// Every shown control that takes the focus or is acted on has a name and a role of its own; a
// widget that takes a click reads as a control; a toggle reads as one with its state; a slider
// tells its value.
inline void expect_named_controls(const std::vector<AccessibleNode>& nodes) {
    std::size_t checked = 0;
    for (const auto& n : nodes) {
        if (n.state.invisible) continue;
        if (!n.state.focusable && !interactive_role(n.role) && !n.actionable) continue;
        ++checked;
        EXPECT_FALSE(n.name.trimmed().isEmpty())
            << n.path << " (role " << role_name(n.role).toStdString() << ")";
        EXPECT_NE(n.role, QAccessible::NoRole) << n.path;
        EXPECT_NE(n.role, QAccessible::Client) << n.path << " is focusable but has no role of its own";
        if (n.actionable) {
            EXPECT_TRUE(interactive_role(n.role) || n.role == QAccessible::ButtonMenu ||
                        n.role == QAccessible::ButtonDropDown)
                << n.path << " takes a click but reads as role " << role_name(n.role).toStdString();
        }
        if (n.role == QAccessible::Slider) {
            EXPECT_FALSE(n.value.isEmpty()) << n.path << " is a slider that tells no value";
        }
        if (n.toggle || n.role == QAccessible::CheckBox || n.role == QAccessible::RadioButton) {
            EXPECT_TRUE(n.state.checkable) << n.path << " toggles but tells no on/off state";
            if (n.toggle) {
                EXPECT_EQ(bool(n.state.checked), n.checked) << n.path << " tells the wrong state";
            }
        }
    }
    EXPECT_GT(checked, 0u) << "the tree holds no control at all";
}

// No planted secret reaches any node, in any of the texts it hands a screen reader.
inline void expect_no_secret(const std::vector<AccessibleNode>& nodes,
                             const std::vector<std::string>& secrets) {
    for (const auto& n : nodes) {
        for (const std::string& secret : secrets) {
            const QString s = QString::fromStdString(secret);
            for (const QString* t : {&n.name, &n.description, &n.value, &n.text}) {
                EXPECT_FALSE(t->contains(s)) << n.path << " hands over the secret " << secret;
            }
        }
    }
}

inline const AccessibleNode* node_named(const std::vector<AccessibleNode>& nodes,
                                        const QString& object_name) {
    for (const auto& n : nodes)
        if (n.object_name == object_name) return &n;
    return nullptr;
}

}  // namespace kestrava::testing_support
