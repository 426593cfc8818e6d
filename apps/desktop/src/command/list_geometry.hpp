// Where the result list's headings and rows lie inside the scrolled content, from fixed heights
// alone (heading 2 rem, gap 0.25 rem, row 2.75 rem), so that no row is ever measured. Qt-free.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrava::command {

// Rows drawn beyond each edge of the viewport.
inline constexpr std::size_t kOverscanRows = 8;

struct ListGeometry {
    double rem = 16;
    double notices_height = 0;  // the notice group as last laid out; 0 without one
    bool bottom_notice = false;  // a bottom notice lies over the end of the list
    std::vector<std::size_t> section_rows;  // rows per section, in order

    [[nodiscard]] double row_height() const noexcept { return 2.75 * rem; }
    [[nodiscard]] double heading_height() const noexcept { return 2 * rem; }
    [[nodiscard]] double gap() const noexcept { return 0.25 * rem; }
    [[nodiscard]] double top_padding() const noexcept { return 5 * rem; }
    [[nodiscard]] double bottom_padding() const noexcept { return (bottom_notice ? 9.25 : 4.5) * rem; }
};

// Half-open range of flat row positions (headings not counted).
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;
    [[nodiscard]] std::size_t size() const noexcept { return last - first; }
    friend bool operator==(const RowRange&, const RowRange&) = default;
};

[[nodiscard]] std::size_t total_rows(const ListGeometry& g) noexcept;
// Top of the first row of each section (below its gap and heading).
[[nodiscard]] std::vector<double> section_row_tops(const ListGeometry& g);
// Top of section `s`'s heading block (its gap included).
[[nodiscard]] double section_top(const ListGeometry& g, std::size_t s);
// Height of the whole scrolled content, paddings included.
[[nodiscard]] double content_height(const ListGeometry& g);
// Top of the row at a flat position; none past the last row.
[[nodiscard]] std::optional<double> row_top(const ListGeometry& g, std::size_t position);
// The flat position of the row at content height `y`; none on a heading, gap or padding.
[[nodiscard]] std::optional<std::size_t> row_at_y(const ListGeometry& g, double y);
// The rows that meet the viewport widened by eight rows each way. `offset` is how far the
// content is scrolled up (0 or more).
[[nodiscard]] RowRange visible_rows(const ListGeometry& g, double offset, double viewport_height);

}  // namespace kestrava::command
