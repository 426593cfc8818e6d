// Pieces the spaces section's drawings share: its buttons, the menu pills, the veil over the
// window and the space dialogs' card with its header. Main thread.
#pragma once

#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>

#include "settings_view/dialog_veil.hpp"

namespace kestrava::settings_view {

// A dialog or row button: the key colour when primary, else the page's.
[[nodiscard]] QPushButton* space_button(const QString& id, const QString& label, bool primary,
                                        QWidget* parent);
// The destructive look of a dialog's action: the text colour at 90 % as its background.
void destructive_look(QPushButton* button);
// A pill with a label and the chevron: the role, invitation and outsider menus' triggers.
[[nodiscard]] QPushButton* menu_pill(const QString& id, const QString& label, bool open, QWidget* parent);

// The card of a space dialog, 400 px wide with 32 px inside, centred on `veil`, and its
// header; children go into `column` 24 px apart.
struct SpaceDialogCard {
    QWidget* card = nullptr;
    QVBoxLayout* column = nullptr;
};
[[nodiscard]] SpaceDialogCard space_dialog_card(DialogVeil* veil, const QString& title,
                                                const std::optional<QString>& description);

}  // namespace kestrava::settings_view
