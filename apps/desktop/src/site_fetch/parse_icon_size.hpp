// One token of a link's `sizes` attribute. Qt-free; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrava::site_fetch {

// "32x32", "192X180": the larger side; none for "any", a bare number, "32x" or any token whose
// two parts are not unsigned 32-bit decimal numbers (a leading "+" allowed).
[[nodiscard]] std::optional<std::uint32_t> parse_icon_size(std::string_view token);

}  // namespace kestrava::site_fetch
