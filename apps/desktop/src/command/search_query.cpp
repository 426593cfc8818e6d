// Parsing, selecting, ranking and completing, over texts folded once per reload.
#include "command/search_query.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include "command/search_fold.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command {
namespace {

bool contains(std::string_view haystack, std::string_view needle) noexcept {
    return haystack.find(needle) != std::string_view::npos;
}

// A run of letters and numbers of the title starts with `word`: the word is made of letters and
// numbers only and occurs where no letter or number precedes it.
bool some_run_starts_with(std::string_view title, std::string_view word) {
    // A word with any other character in it, such as "e-mail", can never pass, even where the
    // title starts with it.
    for (std::size_t pos = 0; pos < word.size();)
        if (!is_alnum_code_point(next_code_point(word, pos))) return false;
    for (std::size_t at = title.find(word); at != std::string_view::npos; at = title.find(word, at + 1)) {
        if (at == 0) return true;
        // Steps back over continuation bytes to the first byte of the character before the hit. In
        // "ßa" the hit for "a" is at 2, `lead` goes from 1 to 0, and the letter found there rules
        // the hit out.
        std::size_t lead = at - 1;
        while (lead > 0 && at - lead < 4 && (static_cast<unsigned char>(title[lead]) & 0xC0) == 0x80) --lead;
        std::size_t pos = lead;
        if (!is_alnum_code_point(next_code_point(title, pos))) return true;
    }
    return false;
}

}  // namespace

// No words at all gives true. Words are looked for independently, so their order does not matter
// and they may overlap: "an" and "ann" are both in "anna".
bool every_word_in(std::span<const std::string> words, std::string_view text) noexcept {
    for (const auto& w : words)
        if (!contains(text, w)) return false;
    return true;
}

// The pieces are views into `text`, which has to outlive them. White space at the ends or in a row
// gives no empty piece, so callers may read a word's first character unchecked.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = next_code_point(text, pos);
        if (vault::is_unicode_white_space(c)) {
            if (at > start) out.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() > start) out.push_back(text.substr(start));
    return out;
}

SearchQuery parse_search_filters(std::string_view search_text, std::span<const std::string> tag_filters,
                                 std::uint8_t kind_filter, const KindLabels& labels) {
    SearchQuery q;
    // Folding comes first, so typed words and tags compare directly with the folded texts of the
    // index. The tag filters below are copied unfolded, because they are compared with the tags as
    // written.
    const std::string folded = fold_for_search(search_text);
    for (std::string_view word : split_words(folded)) {
        if (word[0] == '#') {
            // A lone "#" is a tag not yet typed and must not narrow the search; a lone "$" is
            // passed over likewise.
            if (word.size() > 1) q.typed_tags.emplace_back(word.substr(1));
            continue;
        }
        if (word[0] == '$') {
            if (word.size() == 1) continue;
            const std::string rest = fold_for_search(word.substr(1));
            bool fitted = false;
            // Several kinds may fit one word, and an entry then needs only one of them. A code
            // name has to be typed in full, while the start of a label is enough.
            for (const std::uint8_t kind : kKindTableOrder) {
                if (kKindCodeNames[kind] == rest || labels.folded[kind].starts_with(rest)) {
                    q.kinds.push_back(kind);
                    fitted = true;
                }
            }
            // A word that fits no kind is searched as plain text with its "$", so a text such as
            // "$100" can still be found.
            if (!fitted) q.words.emplace_back(word);
            continue;
        }
        q.words.emplace_back(word);
    }
    q.tag_filters.assign(tag_filters.begin(), tag_filters.end());
    q.kind_filter = kind_filter;
    return q;
}

// The state of the entry comes before its owner: one both archived and trashed is only in the
// trash, and neither sort shows in the remaining categories. `space` matters for kCategorySpace
// alone. The overload for SearchIndex repeats these rules on the packed marks, so the two must
// change together.
bool in_category(const VaultEntry& e, std::uint8_t category, const SpaceId& space) noexcept {
    if (category == kCategoryTrash) return e.trashed;
    if (category == kCategoryArchived) return e.archived && !e.trashed;
    if (e.archived || e.trashed) return false;
    switch (category) {
        case kCategoryAll:
            return true;
        case kCategoryMine:
            return e.mine;
        case kCategoryShared:
            return e.received;
        case kCategorySharedByMe:
            return e.mine && e.shared && !e.in_space;
        case kCategorySpace:
            return e.in_space && e.space_id == space;
        default:
            return false;
    }
}

namespace {

std::uint64_t new_generation() noexcept {
    // Counting starts at 1, so 0 is never handed out. Relaxed order is enough, because only the
    // uniqueness of the number counts and no other data is published with it.
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Stores the offset past the NUL, which is also where the next field begins. With `at` starting as
// {0}, the fields "ab" and "c" give {0, 3, 5}: field i lies at [at[i], at[i + 1]), its NUL
// included. Offsets are 32 bits wide, so a blob has to stay below 4 GiB.
void append_field(std::string& blob, std::vector<std::uint32_t>& at, std::string_view text) {
    blob.append(text);
    blob.push_back('\0');
    at.push_back(static_cast<std::uint32_t>(blob.size()));
}

// `entries` and the index must hold the same entries in the same order, since position i is used
// in both. The conditions all have to hold, and the comparison of one byte for the kind comes
// before the text searches.
bool matches_query(std::span<const VaultEntry> entries, const SearchIndex& ix, std::size_t i,
                   const SearchQuery& q) noexcept {
    const std::uint8_t kind = ix.marks[i] & SearchIndex::kKindMask;
    if (q.kind_filter != kNoKind && kind != q.kind_filter) return false;
    // An empty list of typed kinds allows every kind; otherwise one fitting kind is enough.
    if (!q.kinds.empty() && std::find(q.kinds.begin(), q.kinds.end(), kind) == q.kinds.end()) return false;
    if (!q.tag_filters.empty()) {
        const auto& tags = entries[i].tags;
        // A chip's tag must equal one of the entry's tags exactly, and each chip needs its own
        // hit.
        for (const auto& filter : q.tag_filters)
            if (std::find(tags.begin(), tags.end(), filter) == tags.end()) return false;
    }
    for (const auto& typed : q.typed_tags) {
        bool found = false;
        // The entry's tags are those numbered from entry_tags[i] up to entry_tags[i + 1]. A typed
        // tag only has to start one of them, so "#wo" finds "work".
        for (std::uint32_t t = ix.entry_tags[i]; t < ix.entry_tags[i + 1] && !found; ++t)
            found = ix.tag(t).starts_with(typed);
        if (!found) return false;
    }
    return every_word_in(q.words, ix.text(i));
}

}  // namespace

namespace {

// The total sizes of an index's blobs.
struct BlobSizes {
    std::size_t texts = 0, titles = 0, tags = 0, hosts = 0, domains = 0;
};

// Has to count just what append_entry and put_entry write: one NUL per field, and nothing for a
// site that does not read. A size too small would make the blobs grow while being filled, or make
// put_entry write into the next part's place.
void add_sizes(BlobSizes& z, const VaultEntry& e) {
    z.texts += e.search_text.size() + 1;
    z.titles += e.folded_title.size() + 1;
    for (const auto& t : e.folded_tags) z.tags += t.size() + 1;
    for (const auto& site : e.sites) {
        if (!site.reads) continue;
        z.hosts += site.host.size() + 1;
        z.domains += site.domain + 1;
    }
}

// Each blob at its final size at once: growing would leave copies of the texts in freed memory.
// Never held inline (at least kInlineText + 1): entries read the blobs in place, and an inline
// text would move with the index.
constexpr std::size_t kInlineText = 15;
void reserve_index(SearchIndex& ix, const BlobSizes& z, std::size_t n) {
    ix.generation = new_generation();
    ix.texts.reserve(std::max(z.texts, kInlineText + 1));
    ix.titles.reserve(std::max(z.titles, kInlineText + 1));
    ix.tags.reserve(std::max(z.tags, kInlineText + 1));
    ix.hosts.reserve(std::max(z.hosts, kInlineText + 1));
    ix.domains.reserve(std::max(z.domains, kInlineText + 1));
    ix.marks.reserve(n);
    ix.spaces.reserve(n);
    ix.ids.reserve(n);
    ix.updated.reserve(n);
    // The leading 0 gives position 0 a start, so n entries need n + 1 values and every lookup can
    // take the difference of two neighbours.
    for (auto* at : {&ix.text_at, &ix.title_at, &ix.entry_tags, &ix.entry_sites}) {
        at->reserve(n + 1);
        at->push_back(0);
    }
    ix.tag_at.push_back(0);
    ix.host_at.push_back(0);
    ix.domain_at.push_back(0);
}

// An entry's kind and marks, as the index keeps them.
std::uint16_t entry_marks(const VaultEntry& e) {
    // The mask keeps a kind out of the bits that hold the marks.
    std::uint16_t m = e.kind & SearchIndex::kKindMask;
    if (e.archived) m |= SearchIndex::kArchived;
    if (e.trashed) m |= SearchIndex::kTrashed;
    if (e.mine) m |= SearchIndex::kMine;
    if (e.received) m |= SearchIndex::kReceived;
    if (e.shared) m |= SearchIndex::kShared;
    if (e.in_space) m |= SearchIndex::kInSpace;
    if (e.favorite) m |= SearchIndex::kFavorite;
    return m;
}

void append_entry(SearchIndex& ix, const VaultEntry& e) {
    ix.marks.push_back(entry_marks(e));
    ix.spaces.push_back(e.space_id);
    ix.ids.push_back(e.item_id);
    ix.updated.push_back(e.updated_at);
    append_field(ix.texts, ix.text_at, e.search_text);
    append_field(ix.titles, ix.title_at, e.folded_title);
    for (const auto& t : e.folded_tags) append_field(ix.tags, ix.tag_at, t);
    // tag_at holds one value more than there are tags, so its size less one is the number of tags
    // so far. An entry without tags repeats the count before it.
    ix.entry_tags.push_back(static_cast<std::uint32_t>(ix.tag_at.size() - 1));
    for (std::uint32_t s = 0; s < e.sites.size(); ++s) {
        const EntrySite& site = e.sites[s];
        if (!site.reads) continue;
        append_field(ix.hosts, ix.host_at, site.host);
        append_field(ix.domains, ix.domain_at, site.domain_view());
        // Sites that do not read are skipped, so the index numbers sites differently from the
        // entry. If only the first and third of three sites read, site_of gets 0 and 2, which
        // leads back to their positions in e.sites.
        ix.site_of.push_back(s);
    }
    ix.entry_sites.push_back(static_cast<std::uint32_t>(ix.site_of.size()));
}

// Fields [a, b) of `in` (offsets `in_at`, one past each field) appended to `out`.
void append_fields(std::string& out, std::vector<std::uint32_t>& at, const std::string& in,
                   const std::vector<std::uint32_t>& in_at, std::size_t a, std::size_t b) {
    // Each end is moved from its place in `in` to its place in `out`. With in_at {0, 3, 5, 9}, a =
    // 1, b = 3 and 10 bytes already in `out`, bytes 3 to 8 are copied and the new ends are 12 and
    // 16.
    const std::uint32_t from = in_at[a];
    const auto base = static_cast<std::uint32_t>(out.size());
    out.append(in, from, in_at[b] - from);
    for (std::size_t i = a + 1; i <= b; ++i) at.push_back(in_at[i] - from + base);
}

// Counts [a, b) of a running count (`in`, n + 1 values) appended to `out`, rebased.
void append_counts(std::vector<std::uint32_t>& out, const std::vector<std::uint32_t>& in, std::size_t a,
                   std::size_t b) {
    // `out` must already hold its leading 0. Copying [1, 3) of {0, 2, 2, 5} behind a count of 4
    // appends 4 and 7.
    const std::uint32_t base = out.back();
    for (std::size_t i = a + 1; i <= b; ++i) out.push_back(in[i] - in[a] + base);
}

// Entries [a, b) of `p` appended to `ix`, their fields copied in one piece each.
void append_run(SearchIndex& ix, const SearchIndex& p, std::size_t a, std::size_t b) {
    ix.marks.insert(ix.marks.end(), p.marks.begin() + a, p.marks.begin() + b);
    ix.spaces.insert(ix.spaces.end(), p.spaces.begin() + a, p.spaces.begin() + b);
    ix.ids.insert(ix.ids.end(), p.ids.begin() + a, p.ids.begin() + b);
    ix.updated.insert(ix.updated.end(), p.updated.begin() + a, p.updated.begin() + b);
    append_fields(ix.texts, ix.text_at, p.texts, p.text_at, a, b);
    append_fields(ix.titles, ix.title_at, p.titles, p.title_at, a, b);
    // Tags and sites are numbered across the whole index, so the range of entries is first turned
    // into ranges of tags and sites through the running counts.
    append_fields(ix.tags, ix.tag_at, p.tags, p.tag_at, p.entry_tags[a], p.entry_tags[b]);
    append_counts(ix.entry_tags, p.entry_tags, a, b);
    const std::size_t s0 = p.entry_sites[a], s1 = p.entry_sites[b];
    append_fields(ix.hosts, ix.host_at, p.hosts, p.host_at, s0, s1);
    append_fields(ix.domains, ix.domain_at, p.domains, p.domain_at, s0, s1);
    ix.site_of.insert(ix.site_of.end(), p.site_of.begin() + static_cast<std::ptrdiff_t>(s0),
                      p.site_of.begin() + static_cast<std::ptrdiff_t>(s1));
    append_counts(ix.entry_sites, p.entry_sites, a, b);
}

}  // namespace

// The result follows the order of the runs. A fresh run's `first` is a position in `entries`, that
// of any other run a position in `p`, and both must lie wholly inside their source. Nothing is
// folded again: kept runs are copied as bytes.
SearchIndex splice_search_index(const SearchIndex& p, std::span<const VaultEntry> entries,
                                std::span<const IndexRun> runs) {
    BlobSizes z;
    std::size_t n = 0;
    for (const auto& r : runs) {
        n += r.count;
        if (r.fresh) {
            for (std::uint32_t k = r.first; k < r.first + r.count; ++k) add_sizes(z, entries[k]);
            continue;
        }
        const std::size_t a = r.first, b = r.first + r.count;
        // Differences of stored offsets include the NULs, so they add up with add_sizes to the
        // exact final sizes.
        z.texts += p.text_at[b] - p.text_at[a];
        z.titles += p.title_at[b] - p.title_at[a];
        // Two steps: entry_tags gives the number of the first tag, tag_at the byte where it
        // starts. Hosts and domains go through entry_sites in the same way.
        z.tags += p.tag_at[p.entry_tags[b]] - p.tag_at[p.entry_tags[a]];
        z.hosts += p.host_at[p.entry_sites[b]] - p.host_at[p.entry_sites[a]];
        z.domains += p.domain_at[p.entry_sites[b]] - p.domain_at[p.entry_sites[a]];
    }
    SearchIndex ix;
    reserve_index(ix, z, n);
    for (const auto& r : runs) {
        if (r.fresh) {
            for (std::uint32_t k = r.first; k < r.first + r.count; ++k) append_entry(ix, entries[k]);
            continue;
        }
        append_run(ix, p, r.first, r.first + r.count);
    }
    return ix;
}

namespace {

// v[first, first + count) replaced by `with`.
template <typename T>
void replace_range(std::vector<T>& v, std::size_t first, std::size_t count, std::span<const T> with) {
    // The part both have in common is overwritten in place, and only the difference is inserted or
    // erased. Replacing three values by one copies one and erases two. `with` must not point into
    // `v`, since an insertion may move its elements.
    const std::size_t common = std::min(count, with.size());
    std::copy_n(with.begin(), common, v.begin() + static_cast<std::ptrdiff_t>(first));
    const auto end = v.begin() + static_cast<std::ptrdiff_t>(first + common);
    if (with.size() > count)
        v.insert(end, with.begin() + static_cast<std::ptrdiff_t>(common), with.end());
    else
        v.erase(end, end + static_cast<std::ptrdiff_t>(count - common));
}

// Values [a + 1, b] of a running count (`run`, a count before each position plus the total)
// replaced by `with`'s (its own count from 0), those after shifted by the difference.
void replace_counts(std::vector<std::uint32_t>& run, std::size_t a, std::size_t b,
                    const std::vector<std::uint32_t>& with) {
    // With run {0, 3, 5, 9}, a = 1, b = 2 and with {0, 4}, base is 3 and shift is 4 - (5 - 3) = 2.
    // The last value becomes 11 and the window's 4 becomes 7, giving {0, 3, 7, 11}.
    const std::uint32_t base = run[a];
    // Unsigned: a shrinking window wraps round to the right difference.
    const std::uint32_t shift = with.back() - (run[b] - base);
    // Done before replace_range, while the values after the window are still at their old
    // positions.
    if (shift != 0)
        for (std::size_t i = b + 1; i < run.size(); ++i) run[i] += shift;
    // `with` must have its leading 0; that value is left out, because run[a] already stands for
    // it.
    std::vector<std::uint32_t> rebased(with.size() - 1);
    for (std::size_t i = 1; i < with.size(); ++i) rebased[i - 1] = with[i] + base;
    replace_range(run, a + 1, b - a, std::span<const std::uint32_t>(rebased));
}

// blob[pos, pos + len) replaced by `with` without leaving a copy of the texts in freed memory.
void replace_text(std::string& blob, std::size_t pos, std::size_t len, std::string_view with) {
    const std::size_t old_size = blob.size();
    const std::size_t size = old_size - len + with.size();
    if (size > blob.capacity()) {
        // Some room to spare, so that the next few updates stay in place.
        std::string grown;
        // A blob that needs 160 bytes gets room for 170.
        grown.reserve(std::max(size + size / 16, kInlineText + 1));
        grown.append(blob, 0, pos);
        grown.append(with);
        grown.append(blob, pos + len);
        // Wiped before the swap: afterwards `grown` holds the old buffer and frees it on return.
        wipe_text(blob);
        blob.swap(grown);
        return;
    }
    blob.replace(pos, len, with);  // within the capacity: in place
    // After a shrink the end of the old text would still stand behind the new end, so it is
    // overwritten.
    if (size < old_size) sodium_memzero(blob.data() + size, old_size - size);
}

// Fields [a, b) of a blob (offsets `at`, one past each field) replaced by all of `with`'s.
void replace_fields(std::string& blob, std::vector<std::uint32_t>& at, std::size_t a, std::size_t b,
                    const std::string& with, const std::vector<std::uint32_t>& with_at) {
    // Both offsets are read first, because replace_counts rewrites `at` and the old end of the
    // window would be lost.
    const std::uint32_t from = at[a], to = at[b];
    replace_counts(at, a, b, with_at);
    replace_text(blob, from, to - from, with);
}

}  // namespace

// Replaces entries [first, first + count) by all those of `w`, which may be more or fewer. The
// returned ranges tell read_texts_from_index which entries have to read their texts again. Tags
// and domains have no range there, since that function reads none of them from the index.
MovedTexts replace_index_window(SearchIndex& ix, std::size_t first, std::size_t count, const SearchIndex& w) {
    // The buffers' addresses and the window's byte lengths are taken before any change, to tell
    // afterwards whether texts have moved.
    const char* const held[] = {ix.texts.data(), ix.titles.data(), ix.hosts.data()};
    const std::size_t lengths[] = {
        ix.text_at[first + count] - ix.text_at[first], ix.title_at[first + count] - ix.title_at[first],
        ix.host_at[ix.entry_sites[first + count]] - ix.host_at[ix.entry_sites[first]]};
    const std::size_t a = first, b = first + count;
    ix.generation = new_generation();
    // The numbers of the first and last tags and sites have to be read before entry_tags and
    // entry_sites are rewritten below.
    const std::size_t t0 = ix.entry_tags[a], t1 = ix.entry_tags[b];
    const std::size_t s0 = ix.entry_sites[a], s1 = ix.entry_sites[b];
    replace_range(ix.marks, a, count, std::span<const std::uint16_t>(w.marks));
    replace_range(ix.spaces, a, count, std::span<const SpaceId>(w.spaces));
    replace_range(ix.ids, a, count, std::span<const vault::ItemId>(w.ids));
    replace_range(ix.updated, a, count, std::span<const std::int64_t>(w.updated));
    replace_fields(ix.texts, ix.text_at, a, b, w.texts, w.text_at);
    replace_fields(ix.titles, ix.title_at, a, b, w.titles, w.title_at);
    replace_fields(ix.tags, ix.tag_at, t0, t1, w.tags, w.tag_at);
    replace_counts(ix.entry_tags, a, b, w.entry_tags);
    replace_fields(ix.hosts, ix.host_at, s0, s1, w.hosts, w.host_at);
    replace_fields(ix.domains, ix.domain_at, s0, s1, w.domains, w.domain_at);
    replace_range(ix.site_of, s0, s1 - s0, std::span<const std::uint32_t>(w.site_of));
    replace_counts(ix.entry_sites, a, b, w.entry_sites);
    const std::size_t n = ix.size(), window_end = first + w.size();
    const auto range = [&](const char* was, const std::string& blob, std::size_t length,
                           const std::string& with) {
        // Another address means the blob got a new buffer, so every entry's view points to the old
        // one and all are read again.
        if (was != blob.data()) return MovedTexts::Range{0, n};
        // In the same buffer the texts before the window have not moved. If 40 bytes were replaced
        // by 40, only the window is read again; if by 44, everything after it has shifted too.
        return MovedTexts::Range{first, length != with.size() ? n : window_end};
    };
    return {.texts = range(held[0], ix.texts, lengths[0], w.texts),
            .titles = range(held[1], ix.titles, lengths[1], w.titles),
            .hosts = range(held[2], ix.hosts, lengths[2], w.hosts)};
}

SearchIndex build_search_index(std::span<const VaultEntry> entries) {
    BlobSizes z;
    for (const auto& e : entries) add_sizes(z, e);
    SearchIndex ix;
    reserve_index(ix, z, entries.size());
    for (const auto& e : entries) append_entry(ix, e);
    return ix;
}

namespace {

// Where one part's entries go in a whole index: its first entry, tag and site, and its first
// byte in each blob.
struct PartPlace {
    std::size_t entry = 0, tag = 0, site = 0;
    BlobSizes at;
};

// A field written at `byte` of a blob sized beforehand; `end` takes the offset past its NUL.
void put_field(std::string& blob, std::size_t& byte, std::uint32_t& end, std::string_view text) {
    // Overwrites bytes that exist already and never resizes the blob, so parts writing to
    // different places do not disturb each other.
    std::copy(text.begin(), text.end(), blob.begin() + static_cast<std::ptrdiff_t>(byte));
    byte += text.size();
    blob[byte++] = '\0';
    end = static_cast<std::uint32_t>(byte);
}

// What append_entry appends, written at the places `p` holds in an index sized beforehand, and
// `p` moved past the entry.
void put_entry(SearchIndex& ix, PartPlace& p, const VaultEntry& e) {
    // Each entry writes only its ends, at i + 1. Its start is the end of the entry before, or the
    // 0 left by resize, so two parts never write the same element even where they meet.
    const std::size_t i = p.entry++;
    ix.marks[i] = entry_marks(e);
    ix.spaces[i] = e.space_id;
    ix.ids[i] = e.item_id;
    ix.updated[i] = e.updated_at;
    put_field(ix.texts, p.at.texts, ix.text_at[i + 1], e.search_text);
    put_field(ix.titles, p.at.titles, ix.title_at[i + 1], e.folded_title);
    // The number is raised before use, because the end of tag k is kept at k + 1.
    for (const auto& t : e.folded_tags) put_field(ix.tags, p.at.tags, ix.tag_at[++p.tag], t);
    ix.entry_tags[i + 1] = static_cast<std::uint32_t>(p.tag);
    for (std::uint32_t s = 0; s < e.sites.size(); ++s) {
        const EntrySite& site = e.sites[s];
        if (!site.reads) continue;
        ix.site_of[p.site++] = s;
        // p.site has just moved on, so it now names the place of this site's end.
        put_field(ix.hosts, p.at.hosts, ix.host_at[p.site], site.host);
        put_field(ix.domains, p.at.domains, ix.domain_at[p.site], site.domain_view());
    }
    ix.entry_sites[i + 1] = static_cast<std::uint32_t>(p.site);
}

// A blob at its final size, reserved as reserve_index reserves it (never inline).
void size_blob(std::string& blob, std::size_t size) {
    // Reserving first makes resize fill a buffer that is already large enough, so the blob stays
    // where it is from then on.
    blob.reserve(std::max(size, kInlineText + 1));
    blob.resize(size);
}

}  // namespace

SearchIndex build_search_index(std::span<const VaultEntry> entries, const vault::ParallelRunner& runner) {
    // Parts large enough that handing them out costs little beside building them.
    constexpr std::size_t kPerPart = 4096;
    // Without a runner, or below 8192 entries, one thread builds the index.
    if (!runner || entries.size() < 2 * kPerPart) return build_search_index(entries);
    // Rounded up, so the last part may be smaller: 10000 entries make three parts of 4096, 4096
    // and 1808.
    const std::size_t parts = (entries.size() + kPerPart - 1) / kPerPart;
    const auto part_entries = [&](std::size_t p) {
        const std::size_t first = p * kPerPart;
        return entries.subspan(first, std::min(kPerPart, entries.size() - first));
    };
    // Each part's sizes first, so that every part writes straight into its place in the whole
    // index: building parts and joining them would hold the index twice for a moment.
    std::vector<PartPlace> places(parts + 1);
    runner(parts, [&](std::size_t p) {
        PartPlace& size = places[p + 1];
        for (const auto& e : part_entries(p)) {
            add_sizes(size.at, e);
            size.tag += e.folded_tags.size();
            for (const auto& site : e.sites) size.site += site.reads;
        }
        size.entry = part_entries(p).size();
    });
    // Reads what every part has written, so the runner must return only after all parts are done.
    // Sizes of 4096, 4096 and 1808 entries become the starts 0, 4096 and 8192 and the total 10000.
    for (std::size_t p = 1; p <= parts; ++p) {
        PartPlace& here = places[p];
        const PartPlace& before = places[p - 1];
        here.entry += before.entry;
        here.tag += before.tag;
        here.site += before.site;
        here.at.texts += before.at.texts;
        here.at.titles += before.at.titles;
        here.at.tags += before.at.tags;
        here.at.hosts += before.at.hosts;
        here.at.domains += before.at.domains;
    }
    const PartPlace& total = places[parts];
    const std::size_t n = entries.size();
    SearchIndex ix;
    ix.generation = new_generation();
    size_blob(ix.texts, total.at.texts);
    size_blob(ix.titles, total.at.titles);
    size_blob(ix.tags, total.at.tags);
    size_blob(ix.hosts, total.at.hosts);
    size_blob(ix.domains, total.at.domains);
    ix.marks.resize(n);
    ix.spaces.resize(n);
    ix.ids.resize(n);
    ix.updated.resize(n);
    // resize fills with zeros, which gives each list of offsets its leading 0; put_entry writes
    // only the values after it.
    for (auto* at : {&ix.text_at, &ix.title_at, &ix.entry_tags, &ix.entry_sites}) at->resize(n + 1);
    ix.tag_at.resize(total.tag + 1);
    ix.host_at.resize(total.site + 1);
    ix.domain_at.resize(total.site + 1);
    ix.site_of.resize(total.site);
    runner(parts, [&](std::size_t p) {
        // A copy, since put_entry moves it forward with each entry.
        PartPlace place = places[p];
        for (const auto& e : part_entries(p)) put_entry(ix, place, e);
    });
    return ix;
}

void wipe_text(std::string& text) noexcept {
    // The whole capacity is cleared, not only the size, because a longer text held earlier may
    // still stand behind the end. sodium_memzero is not optimised away as a plain memset could be.
    // clear keeps the buffer.
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

void wipe_entry_texts(VaultEntry& e) noexcept {
    for (std::string* t : {&e.title, &e.subtitle}) wipe_text(*t);
    for (FoldedText* t : {&e.folded_title, &e.search_text, &e.masked_card_number}) t->wipe();
    for (auto* list : {&e.websites, &e.passkey_sites, &e.tags, &e.folded_tags})
        for (auto& t : *list) t.wipe();
    for (auto& site : e.sites) {
        site.host.wipe();
        site.domain = 0;  // it counts the end of the host
    }
    if (e.provider_name) e.provider_name->wipe();
}

void wipe_index_texts(SearchIndex& ix) noexcept {
    // The new number makes a SearchMemo drop what it kept for this index. Only the blobs are
    // emptied and the offsets stay, so no field may be read from the index afterwards.
    ix.generation = new_generation();
    for (std::string* blob : {&ix.texts, &ix.titles, &ix.tags, &ix.hosts, &ix.domains}) wipe_text(*blob);
}

// `entries` must be in the order of the index. Each text has its own range, because one blob may
// have moved while the others stayed in place.
void read_texts_from_index(std::span<VaultEntry> entries, const SearchIndex& ix,
                           const MovedTexts& moved) noexcept {
    for (std::size_t i = moved.texts.from; i < moved.texts.to; ++i)
        entries[i].search_text.read_from(ix.text(i));
    for (std::size_t i = moved.titles.from; i < moved.titles.to; ++i)
        entries[i].folded_title.read_from(ix.title(i));
    // `s` numbers the sites that read across the whole index, and site_of turns it into the
    // position within the entry. Sites that do not read keep what they had.
    for (std::size_t i = moved.hosts.from; i < moved.hosts.to; ++i)
        for (std::uint32_t s = ix.entry_sites[i]; s < ix.entry_sites[i + 1]; ++s)
            entries[i].sites[ix.site_of[s]].host.read_from(ix.host(s));
}

void read_texts_from_index(std::span<VaultEntry> entries, const SearchIndex& ix) noexcept {
    const MovedTexts::Range all{0, entries.size()};
    read_texts_from_index(entries, ix, MovedTexts{.texts = all, .titles = all, .hosts = all});
}

bool in_category(const SearchIndex& ix, std::size_t i, std::uint8_t category, const SpaceId& space) noexcept {
    const std::uint16_t m = ix.marks[i];
    const bool archived = m & SearchIndex::kArchived;
    const bool trashed = m & SearchIndex::kTrashed;
    if (category == kCategoryTrash) return trashed;
    if (category == kCategoryArchived) return archived && !trashed;
    if (archived || trashed) return false;
    switch (category) {
        case kCategoryAll:
            return true;
        case kCategoryMine:
            return m & SearchIndex::kMine;
        case kCategoryShared:
            return m & SearchIndex::kReceived;
        case kCategorySharedByMe:
            return (m & SearchIndex::kMine) && (m & SearchIndex::kShared) && !(m & SearchIndex::kInSpace);
        case kCategorySpace:
            return (m & SearchIndex::kInSpace) && ix.spaces[i] == space;
        default:
            return false;
    }
}

// `site` is a position in both e.sites and e.websites, which run in parallel. The stored site is
// parsed only if its host or domain equals the page's; that test merely rules sites out, and
// match_stored_site decides.
vault::SiteMatch match_entry_site(const VaultEntry& e, std::uint32_t site, const vault::Url& page,
                                  const std::optional<vault::SecretString>& page_domain) {
    const EntrySite& s = e.sites[site];
    if (!s.reads) return std::nullopt;
    // An empty host or a domain of 0 must not count, or two missing values would pass as equal.
    const bool may_match = (!s.host.empty() && s.host == page.host.view()) ||
                           (s.domain != 0 && page_domain && s.domain_view() == page_domain->view());
    if (!may_match) return std::nullopt;
    const auto stored = vault::read_stored_site(e.websites[site]);
    if (!stored) return std::nullopt;
    return vault::match_stored_site(*stored, page, page_domain);
}

// Lower is closer: 0 for the same text, 1 for a title that starts with the words, 2 if the first
// word starts a run in it, 3 otherwise. For "my bank", the title "my bank" gives 0, "my bank
// login" 1, "old my bank" 2 and "enemy bank" 3, since there "my" follows a letter.
std::uint8_t match_rank(std::span<const std::string> words, std::string_view title) {
    // One blank between each two words: "my" and "bank" make 2 + 4 + 1 = 7.
    std::size_t joined_size = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words) joined_size += w.size();
    // Equality and prefix tests against the joined words without building the joined text.
    auto prefix_matches = [&]() {
        // This check keeps every read of title[at] below within the title.
        if (title.size() < joined_size) return false;
        std::size_t at = 0;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) {
                if (title[at] != ' ') return false;
                ++at;
            }
            if (title.compare(at, words[i].size(), words[i]) != 0) return false;
            at += words[i].size();
        }
        return true;
    };
    if (prefix_matches()) return title.size() == joined_size ? 0 : 1;
    if (!words.empty() && some_run_starts_with(title, words.front())) return 2;
    return 3;
}

// Builds a whole index for one search; callers that search the same entries repeatedly should keep
// an index and use the other overloads.
SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchQuery& query,
                             std::uint8_t category, const SpaceId& space) {
    return search_entries(entries, build_search_index(entries), query, category, space);
}

namespace {

// The matches among the entries at `positions` (ascending), as search_entries gives them; every
// match's position also goes to `matched` when given.
template <typename Positions>
SearchMatches matches_among(std::span<const VaultEntry> entries, const SearchIndex& ix,
                            const SearchQuery& query, std::uint8_t category, const SpaceId& space,
                            const Positions& positions, std::vector<std::uint32_t>* matched) {
    SearchMatches m;
    const bool ranked = !query.words.empty();
    // Closeness takes four values, so the stable sort is a four-bucket pass.
    std::array<std::vector<std::uint32_t>, 4> buckets;
    for (const std::uint32_t i : positions) {
        if (!in_category(ix, i, category, space) || !matches_query(entries, ix, i, query)) continue;
        if (matched) matched->push_back(i);
        const std::string_view title = ix.title(i);
        // With no words this test holds for every title, so all matches go to m.title in entry
        // order. Otherwise m.other takes entries that need their other texts to hold all the
        // words.
        if (!every_word_in(query.words, title)) {
            m.other.push_back(i);
        } else if (ranked) {
            // Positions arrive in ascending order, so entries of the same rank keep their order
            // within a bucket.
            buckets[match_rank(query.words, title)].push_back(i);
        } else {
            m.title.push_back(i);
        }
    }
    if (ranked) {
        std::size_t total = 0;
        for (const auto& b : buckets) total += b.size();
        m.title.reserve(total);
        for (const auto& b : buckets) m.title.insert(m.title.end(), b.begin(), b.end());
    }
    return m;
}

// 0, 1, ... n - 1 without a vector of them.
struct AllPositions {
    std::uint32_t n = 0;
    struct It {
        std::uint32_t i;
        std::uint32_t operator*() const noexcept { return i; }
        It& operator++() noexcept {
            ++i;
            return *this;
        }
        bool operator!=(const It& o) const noexcept { return i != o.i; }
    };
    It begin() const noexcept { return {0}; }
    It end() const noexcept { return {n}; }
};

// Every piece of `before` lies inside some piece of `now`: an entry holding every piece of
// `now` holds every piece of `before`.
bool each_inside_one(std::span<const std::string> before, std::span<const std::string> now) {
    // With "ban" before and "bank" now, whatever holds "bank" holds "ban" too. An empty `before`
    // asks for nothing and always passes.
    return std::all_of(before.begin(), before.end(), [&](const std::string& b) {
        return std::any_of(now.begin(), now.end(), [&](const std::string& n) { return contains(n, b); });
    });
}
// Typed tags match by their start, so being inside is not enough here: a tag starting with "work"
// need not start with "ork".
bool each_prefix_of_one(std::span<const std::string> before, std::span<const std::string> now) {
    return std::all_of(before.begin(), before.end(), [&](const std::string& b) {
        return std::any_of(now.begin(), now.end(), [&](const std::string& n) { return n.starts_with(b); });
    });
}

// Everything `now` matches, `before` matched too.
bool narrows(const SearchMemo::Kept& before, const SearchQuery& now, std::uint8_t category,
             const SpaceId& space) {
    const SearchQuery& b = before.query;
    // The space is compared only for kCategorySpace, as the other categories do not look at it.
    if (before.category != category || (category == kCategorySpace && before.space != space)) return false;
    // Kinds and chips have to be equal; a search that merely adds a chip is not recognised as
    // narrower and goes over the whole index.
    if (b.kinds != now.kinds || b.kind_filter != now.kind_filter || b.tag_filters != now.tag_filters)
        return false;
    return each_inside_one(b.words, now.words) && each_prefix_of_one(b.typed_tags, now.typed_tags);
}

}  // namespace

SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchIndex& ix,
                             const SearchQuery& query, std::uint8_t category, const SpaceId& space) {
    return matches_among(entries, ix, query, category, space,
                         AllPositions{static_cast<std::uint32_t>(ix.size())}, nullptr);
}

namespace {

void wipe_kept(SearchMemo::Kept& k) noexcept {
    for (auto* words : {&k.query.words, &k.query.typed_tags, &k.query.tag_filters})
        for (auto& w : *words) wipe_text(w);
}

}  // namespace

void wipe_search_memo(SearchMemo& memo) noexcept {
    for (auto& k : memo.kept) wipe_kept(k);
    memo = {};
}

SearchMatches search_entries(std::span<const VaultEntry> entries, const SearchIndex& ix,
                             const SearchQuery& query, std::uint8_t category, const SpaceId& space,
                             SearchMemo& memo) {
    // Kept positions mean something only in the index they came from. A changed generation or size
    // drops them all, wiped first because the queries hold typed text.
    if (memo.generation != ix.generation || memo.entries != ix.size()) {
        wipe_search_memo(memo);
        memo.generation = ix.generation;
        memo.entries = ix.size();
    }
    // The fitting search that matched the fewest.
    const SearchMemo::Kept* from = nullptr;
    // While "bank" is typed, each search goes over the matches of the one before. After a deletion
    // the earlier search for the same text, if still kept, fits itself and is used again.
    for (const auto& k : memo.kept)
        if (narrows(k, query, category, space) && (!from || k.matched.size() < from->matched.size()))
            from = &k;
    SearchMemo::Kept now{.query = query, .category = category, .space = space, .matched = {}};
    // from->matched holds every possible match in ascending order, so the result equals that of a
    // full search. `from` points into memo.kept and must not be used after the erase below.
    SearchMatches m = from ? matches_among(entries, ix, query, category, space, from->matched, &now.matched)
                           : matches_among(entries, ix, query, category, space,
                                           AllPositions{static_cast<std::uint32_t>(ix.size())}, &now.matched);
    // The same query again replaces its older copy.
    const auto same = std::find_if(memo.kept.begin(), memo.kept.end(), [&](const SearchMemo::Kept& k) {
        return k.category == category && k.space == space && k.query.words == query.words &&
               k.query.typed_tags == query.typed_tags && k.query.kinds == query.kinds &&
               k.query.kind_filter == query.kind_filter && k.query.tag_filters == query.tag_filters;
    });
    // A repeated query moves to the back; otherwise a full memo gives up its first element, the
    // one stored longest ago.
    const auto gone = same != memo.kept.end()                 ? same
                      : memo.kept.size() == SearchMemo::kKept ? memo.kept.begin()
                                                              : memo.kept.end();
    if (gone != memo.kept.end()) {
        // Wiped before erase, which moves the later elements over this one and would let its
        // strings go with their text in them.
        wipe_kept(*gone);
        memo.kept.erase(gone);
    }
    memo.kept.push_back(std::move(now));
    return m;
}

namespace {

// The piece of the raw text after its last white-space character.
std::string_view last_piece(std::string_view text) {
    // A text that ends in white space gives an empty piece, so completions end as soon as a blank
    // is typed.
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next_code_point(text, pos);
        if (vault::is_unicode_white_space(c)) start = pos;
    }
    return text.substr(start);
}

const std::vector<TagCount>& tag_counts(std::span<const VaultEntry> entries, std::uint8_t category,
                                        const SpaceId& space, TagCountCache& cache) {
    // The cache notices a change of category or space but not of the entries; whoever changes
    // those has to clear `valid`. The returned reference points into the cache and holds until the
    // counts are next rebuilt.
    if (cache.valid && cache.category == category && cache.space == space) return cache.counts;
    std::unordered_map<std::string_view, std::size_t> at;
    std::vector<TagCount> counts;
    for (const auto& e : entries) {
        if (!in_category(e, category, space)) continue;
        for (std::size_t t = 0; t < e.tags.size(); ++t) {
            // Tags are counted as written, so "Work" and "work" get a row each. The keys refer to
            // the entries' own texts, which stay in place during the loop; tags and folded_tags
            // run in parallel.
            auto [it, added] = at.try_emplace(e.tags[t], counts.size());
            if (added)
                counts.push_back({.tag = std::string(e.tags[t].view()),
                                  .folded = std::string(e.folded_tags[t].view()),
                                  .count = 0});
            ++counts[it->second].count;
        }
    }
    // The most used tags come first, then by folded text. Tags that fold alike with the same count
    // stay in the order first seen.
    std::stable_sort(counts.begin(), counts.end(), [](const TagCount& a, const TagCount& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.folded < b.folded;
    });
    cache.valid = true;
    cache.category = category;
    cache.space = space;
    cache.counts = std::move(counts);
    return cache.counts;
}

}  // namespace

// The counts cover the whole category: the other words and filters of the search do not lower
// them.
std::optional<CompletionResult> compute_completions(std::span<const VaultEntry> entries,
                                                    const CompletionInputs& in, const KindLabels& labels,
                                                    TagCountCache& cache) {
    if (in.completions_closed) return std::nullopt;
    const std::string_view piece = last_piece(in.search_text);
    if (piece.empty() || (piece[0] != '#' && piece[0] != '$')) return std::nullopt;
    // The sign is dropped before folding, so a lone "#" or "$" gives an empty text, which every
    // tag or kind starts with.
    const std::string typed = fold_for_search(piece.substr(1));
    CompletionResult out;
    if (piece[0] == '#') {
        for (const auto& tc : tag_counts(entries, in.category, in.space, cache)) {
            // A tag that is already a chip is not offered again; the comparison uses the tag as
            // written, like the filter itself.
            if (std::find(in.tag_filters.begin(), in.tag_filters.end(), tc.tag) != in.tag_filters.end())
                continue;
            if (!tc.folded.starts_with(typed)) continue;
            out.rows.push_back({.row_kind = CompletionRow::Kind::Tag, .tag = tc.tag, .count = tc.count});
        }
        out.kinds = false;
    } else {
        std::array<std::uint64_t, 7> per_kind{};
        // The bound keeps a kind outside the array from being counted past its end.
        for (const auto& e : entries)
            if (e.kind < 7 && in_category(e, in.category, in.space)) ++per_kind[e.kind];
        for (const std::uint8_t kind : kKindTableOrder) {
            if (kind == kKindAccount || kind == in.kind_filter) continue;
            // The start of a code name is enough here, while parse_search_filters wants it in
            // full: a partly typed name is offered but does not filter yet. Kinds with a count of
            // 0 are listed too.
            if (typed.empty() || kKindCodeNames[kind].starts_with(typed) ||
                labels.folded[kind].starts_with(typed))
                out.rows.push_back({.row_kind = CompletionRow::Kind::Kind,
                                    .tag = {},
                                    .count = per_kind[kind],
                                    .kind = kind});
        }
        out.kinds = true;
    }
    // No fitting row gives nullopt, the same answer as for a piece without a sign, so callers
    // never get an empty list.
    if (out.rows.empty()) return std::nullopt;
    return out;
}

}  // namespace kestrava::command
