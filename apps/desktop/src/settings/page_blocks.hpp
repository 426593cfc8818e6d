// What the settings pages' building blocks show, decided without widgets: a switch row's hint
// line, the placeholder rows of a loading list and where a popup list stands in its window.
// No Qt; main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrava::settings {

struct HintLine {
    enum class Kind : std::uint8_t { None, Plain, Error } kind = Kind::None;
    std::string text;
    friend bool operator==(const HintLine&, const HintLine&) = default;
};

// The row's hint as a plain line, or, when `number` is the failed switch, the error text in
// its place (the fingerprint text for switch 0, the general one for every other switch).
[[nodiscard]] HintLine switch_hint(std::uint8_t number, std::optional<std::uint8_t> failed,
                                   const std::optional<std::string>& hint);

// One placeholder row: its opacity in percent and the widths of its two bars in px.
struct SkeletonRow {
    int opacity_percent = 100;
    int first_width = 0;
    int second_width = 0;
    friend bool operator==(const SkeletonRow&, const SkeletonRow&) = default;
};
inline constexpr std::uint8_t kSkeletonKinds = 7;
// `count` rows: each fades 15 % more than the one before it, never under 40 %; the width pairs
// repeat every four rows.
[[nodiscard]] std::vector<SkeletonRow> skeleton_rows(std::size_t count);

// A rectangle in window coordinates, y growing downwards.
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Box&, const Box&) = default;
};
inline constexpr int kPopupWidth = 208;
inline constexpr int kPopupMargin = 8;
// Which edge of its trigger a popup keeps to: the left one (anchored at the popup's top-left
// corner) or the right one (its top-right corner).
enum class PopupCorner : std::uint8_t { Left, Right };
// A popup list of `height` px for the element `anchor`: its top `offset` px below the anchor's
// top, against the anchor's left or right edge, then moved to stay `kPopupMargin` px inside the
// window (the top-left margin wins when the window is too small for both). `width` for a wider
// list.
[[nodiscard]] Box popup_box(const Box& anchor, int offset, int height, int window_width, int window_height,
                            int width = kPopupWidth, PopupCorner corner = PopupCorner::Right);

}  // namespace kestrava::settings
