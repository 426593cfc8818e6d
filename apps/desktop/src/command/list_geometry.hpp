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
    double notices_height = 0;              // the notice group as last laid out; 0 without one
    bool bottom_notice = false;             // a bottom notice lies over the end of the list
    std::vector<std::size_t> section_rows;  // rows per section, in order
    // The first pull's block after the sections: placeholder rows, with the category's heading
    // and the status line above them while no item row is listed.
    bool first_sync = false;
    bool first_sync_heading = false;
    // The sync status's line above the sections (the service could not be reached).
    bool status_line = false;

    [[nodiscard]] double row_height() const noexcept { return 2.75 * rem; }
    [[nodiscard]] double heading_height() const noexcept { return 2 * rem; }
    [[nodiscard]] double gap() const noexcept { return 0.25 * rem; }
    [[nodiscard]] double top_padding() const noexcept { return 5 * rem; }
    [[nodiscard]] double bottom_padding() const noexcept { return (bottom_notice ? 9.25 : 4.5) * rem; }
    [[nodiscard]] double status_line_height() const noexcept { return 1.5 * rem; }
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
// Top of the status line, under the notices; the sections start below it when it shows.
[[nodiscard]] double status_line_top(const ListGeometry& g);
// Top of section `s`'s heading block (its gap included).
[[nodiscard]] double section_top(const ListGeometry& g, std::size_t s);
// The first pull's placeholder rows; their heights are fixed like the list's.
inline constexpr std::size_t kFirstSyncRows = 6;
// Top of the first pull's block (right after the sections) and its height; 0 without it.
[[nodiscard]] double first_sync_top(const ListGeometry& g);
[[nodiscard]] double first_sync_height(const ListGeometry& g);
// Top of the first placeholder row.
[[nodiscard]] double first_sync_rows_top(const ListGeometry& g);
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
