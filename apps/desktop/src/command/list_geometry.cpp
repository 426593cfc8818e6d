/*
 * Turns section row counts and fixed rem-based heights into vertical positions, and a vertical
 * position back into a row. The content stacks top padding, notices, an optional status line, the
 * sections, the first-sync block and bottom padding. Flat positions run across sections without
 * counting headings, and the lookups share the tops from `section_row_tops`, so drawing and hit
 * testing agree.
 */
#include "command/list_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kestrava::command {

std::size_t total_rows(const ListGeometry& g) noexcept {
    return std::accumulate(g.section_rows.begin(), g.section_rows.end(), std::size_t{0});
}

double status_line_top(const ListGeometry& g) {
    return g.top_padding() + g.notices_height;
}

namespace {
double sections_start(const ListGeometry& g) {
    return status_line_top(g) + (g.status_line ? g.status_line_height() : 0);
}
}  // namespace

// For s > 0 this is the end of the previous section, before the gap. An `s` equal to or above the
// section count gives the end of the last one, which `first_sync_top` relies on.
double section_top(const ListGeometry& g, std::size_t s) {
    double y = sections_start(g);
    for (std::size_t i = 0; i < s && i < g.section_rows.size(); ++i) {
        if (i > 0) y += g.gap();
        y += g.heading_height() + g.row_height() * double(g.section_rows[i]);
    }
    return y;
}

// With rem 16 and nothing above, sections of 2 and 3 rows give 112 (80 + 32) and 236 (112 + 88 + 4
// + 32).
std::vector<double> section_row_tops(const ListGeometry& g) {
    std::vector<double> tops;
    tops.reserve(g.section_rows.size());
    double y = sections_start(g);
    for (std::size_t i = 0; i < g.section_rows.size(); ++i) {
        if (i > 0) y += g.gap();
        y += g.heading_height();
        tops.push_back(y);
        y += g.row_height() * double(g.section_rows[i]);
    }
    return tops;
}

double first_sync_top(const ListGeometry& g) {
    return section_top(g, g.section_rows.size());
}

double first_sync_height(const ListGeometry& g) {
    if (!g.first_sync) return 0;
    const double heading = g.first_sync_heading ? g.heading_height() + g.status_line_height() : 0;
    return heading + g.row_height() * double(kFirstSyncRows);
}

double first_sync_rows_top(const ListGeometry& g) {
    return first_sync_top(g) + (g.first_sync_heading ? g.heading_height() + g.status_line_height() : 0);
}

double content_height(const ListGeometry& g) {
    return first_sync_top(g) + first_sync_height(g) + g.bottom_padding();
}

std::optional<double> row_top(const ListGeometry& g, std::size_t position) {
    const auto tops = section_row_tops(g);
    for (std::size_t s = 0; s < g.section_rows.size(); ++s) {
        if (position < g.section_rows[s]) return tops[s] + g.row_height() * double(position);
        // The position becomes relative to the next section: with 2 and 3 rows, position 3 is row
        // 1 of the second.
        position -= g.section_rows[s];
    }
    return std::nullopt;
}

std::optional<std::size_t> row_at_y(const ListGeometry& g, double y) {
    const auto tops = section_row_tops(g);
    std::size_t before = 0;
    for (std::size_t s = 0; s < g.section_rows.size(); ++s) {
        const double end = tops[s] + g.row_height() * double(g.section_rows[s]);
        // The end is exclusive, so a border between rows belongs to the lower one.
        if (y >= tops[s] && y < end) return before + std::size_t((y - tops[s]) / g.row_height());
        before += g.section_rows[s];
    }
    return std::nullopt;
}

RowRange visible_rows(const ListGeometry& g, double offset, double viewport_height) {
    const double margin = double(kOverscanRows) * g.row_height();
    const double top = offset - margin;
    const double bottom = offset + viewport_height + margin;
    const auto tops = section_row_tops(g);
    RowRange range;
    bool found = false;
    std::size_t before = 0;
    for (std::size_t s = 0; s < g.section_rows.size(); ++s) {
        const auto count = double(g.section_rows[s]);
        // Clamping to 0..count makes a section wholly outside the window give a == b, so it adds
        // nothing. At rem 16, 100 rows from 112, offset 1000 and height 600 give the range 12 to
        // 42.
        const double a = std::clamp(std::floor((top - tops[s]) / g.row_height()), 0.0, count);
        const double b = std::clamp(std::ceil((bottom - tops[s]) / g.row_height()), 0.0, count);
        if (b > a) {
            // `first` is set once while `last` keeps growing, so the range spans sections; it
            // stays 0 to 0 when no row meets the window.
            if (!found) range.first = before + std::size_t(a);
            range.last = before + std::size_t(b);
            found = true;
        }
        before += g.section_rows[s];
    }
    return range;
}

}  // namespace kestrava::command
