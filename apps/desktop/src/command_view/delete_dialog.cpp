/*
 * Builds the shared ConfirmDialog for deleting a trashed item for good, with its button ids,
 * translated label and object name.
 */
#include "command_view/delete_dialog.hpp"

#include "i18n/translations.hpp"

namespace kestrava::command_view {

ConfirmDialog* make_delete_dialog(QWidget* parent) {
    auto* d = new ConfirmDialog(
        {"purge-cancel", "purge-confirm", QString::fromStdString(i18n::tr("trash.deleteForever"))}, parent);
    d->setObjectName("delete-dialog");
    return d;
}

}  // namespace kestrava::command_view
