// Pieces the spaces section's drawings share: its buttons, the menu pills, the veil over the
// window and the space dialogs' card with its header. Main thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>

#include "settings_view/dialog_veil.hpp"

namespace kestrava::settings_view {

// A dialog or row button: the key colour when primary, else the page's.
[[nodiscard]] QPushButton* space_button(const QString& id, const QString& label, bool primary,
                                        QWidget* parent);
// The destructive look of a dialog's action: the text colour at 90 % as its background.
void destructive_look(QPushButton* button);
// A pill with a label and the chevron: the role, invitation and outsider menus' triggers.
[[nodiscard]] QPushButton* menu_pill(const QString& id, const QString& label, bool open, QWidget* parent);

// A row of the spaces section's cards: the muted background while the pointer is over it (when
// `hover`), and a 1-px line along its top (when `line_above`).
class SpaceRow final : public QWidget {
  public:
    SpaceRow(const QString& id, bool hover, bool line_above, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool hover_;
    bool line_above_;
};

// A person's row of the People tab, at least 64 px: the avatar, the name (with "You" after it
// on one's own row), the caption or a step's text, and the role when it is plain text, all
// painted; only the real controls are children, placed by the row: the role pill at the right
// and the step's button after its text. A tab of a thousand people built its rows out of labels
// and layouts before, and spent most of its time making and dropping them. The row's accessible
// name is the name, its description the lines under it and the role it paints.
class PersonRow final : public QWidget {
  public:
    struct Lines {
        QImage picture;  // may be null: the initials then
        QString initials;
        QString title;
        std::optional<QString> you;  // "You" after the name
        QString caption;             // under the name: the caption, or the step's text before its button
        QString role;                // painted at the right when there is no pill
    };
    explicit PersonRow(Lines lines, QWidget* parent = nullptr);
    // Takes `pill` as the row's trailing control, or `button` as the step's, into the row.
    void set_pill(QPushButton* pill);
    void set_step_button(QWidget* button);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Boxes {
        QRect avatar, title, you, caption, trailing, step;
    };
    [[nodiscard]] Boxes boxes() const;
    [[nodiscard]] int trailing_width() const;
    void place();

    Lines lines_;
    QPointer<QPushButton> pill_;
    QPointer<QWidget> step_;
};

// The header row of the spaces table: Space, Owner, Your access and the menu's column, over a
// 1-px line.
[[nodiscard]] QWidget* spaces_table_header(QWidget* parent = nullptr);

// A centred empty state at least `min_height` tall: a 56-px circle with `icon`, the title and
// the text in a column `width` wide, then `action` when there is one; 20 px between them.
[[nodiscard]] QWidget* space_empty_state(const QString& id, std::string_view icon, const QString& title,
                                         const QString& text, int min_height, int width, QWidget* action,
                                         QWidget* parent = nullptr);
// "Couldn't load. …" above the "Try again" text button `button_id`, which runs `retry`.
[[nodiscard]] QWidget* space_load_failed(const QString& id, const QString& button_id,
                                         std::function<void()> retry, QWidget* parent = nullptr);

// The card of a space dialog, 400 px wide with 32 px inside, centred on `veil`, and its
// header; children go into `column` 24 px apart.
struct SpaceDialogCard {
    QWidget* card = nullptr;
    QVBoxLayout* column = nullptr;
};
[[nodiscard]] SpaceDialogCard space_dialog_card(DialogVeil* veil, const QString& title,
                                                const std::optional<QString>& description);

}  // namespace kestrava::settings_view
