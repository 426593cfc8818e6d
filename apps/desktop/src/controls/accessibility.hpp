// What screen readers and scripts find of the windows: element ids as object names, the roles
// and names the shared controls give themselves through one accessibility factory, rows that a
// view paints itself, and announcements. Secrets never reach a name, a value or a text. Main thread.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QAbstractButton;
class QWidget;

namespace kestrava::controls {

// The one way an element gets its id: `id` becomes the object name (tests and scripts find the
// widget by it) and, when given, `accessible_name` what a screen reader calls it.
void name_element(QWidget* widget, const QString& id, const QString& accessible_name = {});

// A role for a widget that draws itself (a dialog's card, a section heading), read whenever a
// screen reader asks; it may change with the widget's state.
void set_accessible_role(QWidget* widget, QAccessible::Role role);

// A dialog inside a window: its role, its title as its name and its description.
void name_dialog(QWidget* dialog, const QString& title, const QString& description = {});

// Return and Enter press `button` as Space and a click do (links drawn as text).
void press_on_return(QAbstractButton* button);

// Tells screen readers to speak `widget` now (a toast, a changed state): an alert event.
void announce(QWidget* widget);
// Hears every announcement before the platform's screen-reader bridge does (tests, where no
// bridge runs); an empty function stops listening.
void set_announcement_listener(std::function<void(QWidget*)> listener);

// Rows a widget paints itself (a menu's entries, the result list): each becomes a child of the
// widget's node with its own name, place and state. Implemented by the painting widget.
class PaintedRows {
  public:
    // Its texts may be made of item text: zeroed as the last holder lets them go.
    struct Row {
        Row() = default;
        Row(const Row&) = default;
        Row(Row&&) noexcept = default;
        Row& operator=(const Row&) = default;
        Row& operator=(Row&&) noexcept = default;
        ~Row();
        QString name;
        QString description;
        QRect rect;  // in the widget's coordinates; an empty one is off screen
        QAccessible::Role role = QAccessible::ListItem;
        bool current = false;  // the highlighted row, the one the keys act on
    };
    virtual ~PaintedRows() = default;
    [[nodiscard]] virtual int accessible_row_count() const = 0;
    [[nodiscard]] virtual Row accessible_row(int index) const = 0;
    // What a screen reader's "press" on the row does; false when rows cannot be pressed.
    virtual bool press_accessible_row(int index) {
        (void)index;
        return false;
    }
    // The current row and the row at a point of the widget, for owners that know them without
    // reading every row (a long list): a screen reader asks for them often. None: ask every row.
    [[nodiscard]] virtual std::optional<std::optional<int>> accessible_current_row() const {
        return std::nullopt;
    }
    [[nodiscard]] virtual std::optional<std::optional<int>> accessible_row_at(QPoint point) const {
        (void)point;
        return std::nullopt;
    }
    [[nodiscard]] virtual QAccessible::Role accessible_rows_role() const { return QAccessible::List; }
    // A widget in the painting widget's viewport, shown over the rows (the list's notices): while
    // it shows, it reads as the first child, before the rows.
    [[nodiscard]] virtual QWidget* accessible_header() const { return nullptr; }
};

// A widget that reads as a row of a list (its role set with `set_accessible_role`) and says
// whether it is the selected one; asked afresh whenever a screen reader reads its state.
class SelectableWidget {
  public:
    virtual ~SelectableWidget() = default;
    [[nodiscard]] virtual bool accessible_selected() const = 0;
};

// One of several choices of which one holds (a segment of a segmented control, a card of a
// choice): it tells whether it is the chosen one, as a radio button's checked state. A button
// reads as a radio button by itself; another widget takes the role with `set_accessible_role`.
class OneOfChoices {
  public:
    virtual ~OneOfChoices() = default;
    [[nodiscard]] virtual bool accessible_chosen() const = 0;
};

// Installs the factory that gives the shared controls their roles and names. Once, after the
// QApplication exists and before the first window shows; later calls do nothing.
void install_accessibility();

}  // namespace kestrava::controls
