// The row of bullets that stands in for a concealed value.
#pragma once

#include <cstddef>
#include <string>

namespace kestrava::controls {

// `count` bullets "•" (U+2022) in UTF-8; one allocation of the final size.
[[nodiscard]] std::string masked_dots(std::size_t count);

}  // namespace kestrava::controls
