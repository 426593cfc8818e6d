// UTF-8 text of the Qt-free records as the QString the widgets draw.
#pragma once

#include <QString>
#include <string_view>

namespace kestrava::design {

// One rem of the window designs, in pixels.
inline constexpr double kRem = 16;

inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kestrava::design
