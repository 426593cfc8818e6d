// The widgets of the form's lookups: the e-mail and address suggestion rows, the phone's
// country button and picker rows, and the site icon of the header. They only draw the form's
// record; every press goes back to the controller.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "command/form/item_form.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace kestrava::command_view::form {

// What the lookups' rows change in the form's layout; part of the view's rebuild key.
[[nodiscard]] std::string lookup_structure_key(const command::form::ItemForm& form);

// Adds the lookups of field row `code` to its widgets: the country button into `field_row`
// and the lists under it into `box`; a click on a row leaves the focus in `input`, the field's
// own input. `make_search` builds the picker's search input.
void add_lookup_rows(command::form::ItemForm& form, std::uint8_t code, QWidget* input, QHBoxLayout* field_row,
                     QVBoxLayout* box, const std::function<QWidget*(QWidget* parent)>& make_search);

// Down and Up in the inputs the lookups steer; true when the key was taken.
[[nodiscard]] bool lookup_key(command::form::ItemForm& form, command::form::InputTag tag, int qt_key,
                              Qt::KeyboardModifiers modifiers);

// The header's picture of the form's site icon; null when the form has no drawable icon.
[[nodiscard]] QWidget* site_icon_widget(const command::form::ItemForm& form, QWidget* parent);

// A flag from the application's assets at its drawn size; null when there is none.
[[nodiscard]] QPixmap flag_pixmap(std::string_view code, int width, int height);

// The icon's image: png, jpeg and webp within a small allocation limit, svg drawn at `size`;
// null for any other type or undecodable data.
[[nodiscard]] QPixmap site_icon_pixmap(const vault::SiteIcon& icon, int size);

}  // namespace kestrava::command_view::form
