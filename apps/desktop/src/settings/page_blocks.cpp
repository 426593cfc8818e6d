// The settings pages' building blocks, as values.
#include "settings/page_blocks.hpp"

#include <algorithm>
#include <array>

#include "i18n/translations.hpp"

namespace kestrava::settings {

// Works out plain values for the settings pages to draw: a hint line in which a failed switch's
// error outranks its hint, placeholder rows that fade down a list, and a popup rectangle pushed
// back inside its window. The functions are independent and keep no state.
HintLine switch_hint(std::uint8_t number, std::optional<std::uint8_t> failed,
                     const std::optional<std::string>& hint) {
    if (failed && *failed == number) {
        return {HintLine::Kind::Error,
                i18n::tr(number == 0 ? "settingsWindow.touchIdFailed" : "settingsWindow.switchFailed")};
    }
    if (!hint) return {};
    return {HintLine::Kind::Plain, *hint};
}

std::vector<SkeletonRow> skeleton_rows(std::size_t count) {
    static constexpr std::array<std::array<int, 2>, 4> kWidths{
        {{132, 184}, {104, 216}, {156, 148}, {120, 196}}};
    std::vector<SkeletonRow> rows;
    rows.reserve(count);
    // Opacity runs 100, 85, 70, 55, then stays at 40 from the fifth row on. The index is capped
    // before its cast to int, so a huge count cannot overflow the product.
    for (std::size_t i = 0; i < count; ++i) {
        // Whole percent steps keep 1 − 0.15·i exact.
        const int opacity = std::max(100 - 15 * int(std::min<std::size_t>(i, 100)), 40);
        rows.push_back({opacity, kWidths[i % 4][0], kWidths[i % 4][1]});
    }
    return rows;
}

Box popup_box(const Box& anchor, int offset, int height, int window_width, int window_height, int width,
              PopupCorner corner) {
    // For the right corner the two right edges meet: an anchor at 300, 40 wide, puts a 208 px
    // popup at 132.
    const int x = corner == PopupCorner::Left ? anchor.x : anchor.x + anchor.width - width;
    Box box{x, anchor.y + offset, width, height};
    // The far edges are clamped first so that the near ones have the last word: in a window 200
    // wide, a 208 px popup goes to -16 here and then to 8.
    box.x = std::min(box.x, window_width - kPopupMargin - box.width);
    box.y = std::min(box.y, window_height - kPopupMargin - box.height);
    box.x = std::max(box.x, kPopupMargin);
    box.y = std::max(box.y, kPopupMargin);
    return box;
}

}  // namespace kestrava::settings
