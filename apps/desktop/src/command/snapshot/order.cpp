// The order of the entries and the spaces.
#include "command/snapshot/order.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

#include "command/snapshot/entry.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::snapshot {

bool previous_order(const std::vector<std::uint32_t>& kept, std::size_t places,
                    const std::vector<std::string>& keys, std::vector<std::uint32_t>& order) {
    const auto before = [&](std::uint32_t a, std::uint32_t b) {
        const int c = keys[a].compare(keys[b]);
        return c < 0 || (c == 0 && a < b);
    };
    if (places == 0) return false;
    std::vector<std::uint32_t> by_place(places, kNotKept);
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == kNotKept)
            fresh.push_back(i);
        else
            by_place[kept[i]] = i;
    }
    if (fresh.size() > kept.size() / 4) return false;
    std::vector<std::uint32_t> old;
    old.reserve(kept.size() - fresh.size());
    for (const auto i : by_place)
        if (i != kNotKept) {
            if (!old.empty() && !before(old.back(), i)) return false;
            old.push_back(i);
        }
    std::ranges::sort(fresh, before);
    order.resize(kept.size());
    std::ranges::merge(old, fresh, order.begin(), before);
    return true;
}

std::vector<std::string> row_sort_keys(const FirstSection& rows, const vault::ParallelRunner& runner) {
    std::vector<std::string> keys(row_count(rows));
    in_chunks(runner, keys.size(),
              [&](std::size_t i) { keys[i] = sort_key(vault::display_title(row_item(rows, i)).view()); });
    return keys;
}

void permute_in_place(std::vector<VaultEntry>& v, const std::vector<std::uint32_t>& from) {
    std::vector<bool> placed(v.size(), false);
    for (std::size_t start = 0; start < v.size(); ++start) {
        if (placed[start] || from[start] == start) continue;
        VaultEntry held = std::move(v[start]);
        std::size_t at = start;
        while (from[at] != start) {
            v[at] = std::move(v[from[at]]);
            placed[at] = true;
            at = from[at];
        }
        v[at] = std::move(held);
        placed[at] = true;
    }
}

std::vector<SpaceLabel> sorted_spaces(std::vector<SpaceLabel> spaces) {
    std::vector<std::string> keys;
    for (const auto& s : spaces) keys.push_back(sort_key(s.name));
    std::vector<std::size_t> order(spaces.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
    std::vector<SpaceLabel> sorted;
    for (auto i : order) sorted.push_back(std::move(spaces[i]));
    return sorted;
}

namespace {

// sort_key(title).compare(key), without the key made where the title is ASCII: a follow places
// thousands of items at once, each by two searches of the entries, and a string made and wiped
// at every step was most of the follow's time on the main thread.
int compare_sort_key(std::string_view title, std::string_view key) {
    if (std::ranges::any_of(title, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        std::string other = sort_key(title);
        const int c = other.compare(key);
        wipe_text(other);
        return c;
    }
    const std::size_t n = std::min(title.size(), key.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto a = static_cast<unsigned char>(title[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        const auto b = static_cast<unsigned char>(key[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    return title.size() < key.size() ? -1 : title.size() > key.size() ? 1 : 0;
}

}  // namespace

std::pair<std::size_t, std::size_t> equal_range_of(const std::vector<VaultEntry>& entries,
                                                   const std::string& key, std::size_t from) {
    const auto compare = [&](std::size_t i) { return compare_sort_key(entries[i].title, key); };
    const auto below = [&](std::size_t i) { return compare(i) < 0; };
    const auto not_above = [&](std::size_t i) { return compare(i) <= 0; };
    // The first place in [lo, hi) where `holds` stops holding.
    const auto first_not = [](std::size_t lo, std::size_t hi, auto&& holds) {
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (holds(mid))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    // The same from `at` on, in steps that double, then halves between the last two: keys placed
    // in order each start where the one before ended, a few places on, and then take a few
    // comparisons where a search of all the entries takes fourteen at 10,000, each a cache miss.
    const auto first_not_from = [&](std::size_t at, auto&& holds) {
        std::size_t lo = at, hi = at, step = 1;
        while (hi < entries.size() && holds(hi)) {
            lo = hi + 1;
            hi = std::min(entries.size(), lo + step);
            step *= 2;
        }
        return first_not(lo, hi, holds);
    };
    from = std::min(from, entries.size());
    const std::size_t lo = from == 0 ? first_not(0, entries.size(), below) : first_not_from(from, below);
    // Few entries share a title.
    return {lo, first_not_from(lo, not_above)};
}

}  // namespace kestrava::command::snapshot

namespace kestrava::command {

std::string sort_key(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) {
            const icu::UnicodeString s = icu::UnicodeString::fromUTF8(
                icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
            icu::UnicodeString lower = s;
            lower.toLower(icu::Locale::getRoot());
            std::string out;
            lower.toUTF8String(out);
            return out;
        }
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

}  // namespace kestrava::command
