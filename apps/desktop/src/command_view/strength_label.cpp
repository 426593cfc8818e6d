#include "command_view/strength_label.hpp"

#include "command/generator/generator_options.hpp"
#include "controls/look.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view {

StrengthLabel strength_label(int level) {
    using command::generator::StrengthInk;
    using controls::Ink;
    const auto ink = command::generator::strength_ink(level);
    // Theme colours: the error red for weak ones, the identity green for very strong.
    const Ink colour = ink == StrengthInk::Strong ? Ink::KindIdentity : ink == StrengthInk::Normal ? Ink::Foreground : Ink::Error;
    return {QString::fromStdString(i18n::tr(command::generator::strength_key(level))), controls::look()(colour)};
}

}  // namespace kestrava::command_view
