// The discovery steps in order: page, links, order, name, fetch list, downloads.
#include "site_fetch/scan_site_icons.hpp"

#include <algorithm>
#include <map>

#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch/utf8_text.hpp"

namespace kestrava::site_fetch {

namespace {

// Finds a site's icon and name by fetching its home page over https, ranking the icon links found
// there and downloading one URL after another until the caller's acceptor takes a body. Attribute
// maps become scored candidates, then a sorted list without repeated URLs, then a short list of
// addresses to try. A home page that can't be fetched or read, or has another content type, does
// not end the scan: the fallback addresses are still tried. Text is split and measured by code
// point, so Unicode white space separates words too.
std::vector<std::string_view> split_spaces(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < s.size()) {
        while (pos < s.size()) {
            const CodePoint cp = code_point_at(s, pos);
            if (!is_unicode_space(cp.value)) break;
            pos += cp.length;
        }
        const std::size_t start = pos;
        while (pos < s.size()) {
            const CodePoint cp = code_point_at(s, pos);
            if (is_unicode_space(cp.value)) break;
            pos += cp.length;
        }
        if (pos > start) words.push_back(s.substr(start, pos - start));
    }
    return words;
}

std::string_view trim_spaces(std::string_view s) {
    auto words = split_spaces(s);
    if (words.empty()) return {};
    // The words are views into `s`, so the stretch from the first to the last is a view of it as
    // well, inner spaces kept; it is valid only as long as the text behind `s`.
    const char* begin = words.front().data();
    const char* end = words.back().data() + words.back().size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

// Null means the attribute is absent, which differs from present but empty. The pointer leads into
// `tag` and must not outlive it.
const std::string* attribute(const TagAttributes& tag, const char* name) {
    auto it = tag.find(name);
    return it == tag.end() ? nullptr : &it->second;
}

bool has_control(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const CodePoint cp = code_point_at(s, pos);
        // The test is on code points, not bytes: the bytes 0x80 to 0x9F also occur inside ordinary
        // multi-byte characters.
        if (cp.value < 0x20 || (cp.value >= 0x7F && cp.value <= 0x9F)) return true;
        pos += cp.length;
    }
    return false;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) pos += code_point_at(s, pos).length;
    return n;
}

std::optional<std::string> visible_header(const SiteResponse& r, std::string_view name) {
    auto value = r.header(name);
    if (!value || !is_visible_ascii(*value)) return std::nullopt;
    return value;
}

bool page_type_ok(const SiteResponse& page) {
    auto type = visible_header(page, "content-type");
    // A missing or unreadable type does not rule the page out; only a readable type of another
    // kind does.
    if (!type) return true;
    const std::string lower = ascii_lower(*type);
    // Comparing the start lets parameters through, as in "text/html; charset=utf-8".
    return lower.starts_with("text/html") || lower.starts_with("application/xhtml");
}

}  // namespace

std::vector<IconCandidate> icon_candidates(const std::vector<TagAttributes>& links,
                                           const SiteUrl& final_url) {
    std::vector<IconCandidate> out;
    for (const auto& link : links) {
        const std::string* rel = attribute(link, "rel");
        if (!rel) continue;
        bool touch = false, icon = false;
        const std::string rel_lower = ascii_lower(*rel);
        // `rel` holds a list of words, so "shortcut icon" counts by its second word while
        // "mask-icon" does not match.
        for (auto word : split_spaces(rel_lower)) {
            if (word == "apple-touch-icon-precomposed" || word == "apple-touch-icon") touch = true;
            if (word == "icon") icon = true;
        }
        if (!touch && !icon) continue;
        const std::string* href = attribute(link, "href");
        if (!href) continue;
        const std::string_view ref = trim_spaces(*href);
        if (ref.empty()) continue;
        auto url = resolve_site_url(final_url, ref);
        if (!url || url->scheme != "https") continue;

        IconCandidate c;
        c.touch = touch;
        c.url = url->text;
        // A link that is both kinds counts as a touch icon, and its `media` is then not looked at.
        if (touch) {
            c.variant = 0;
        } else {
            c.variant = 2;
            if (const std::string* media = attribute(link, "media")) {
                const std::string media_lower = ascii_lower(*media);
                // Joining the words removes the white space, so "(prefers-color-scheme: dark)"
                // matches the search text below.
                std::string squeezed;
                for (auto word : split_spaces(media_lower)) squeezed.append(word);
                if (squeezed.find("prefers-color-scheme:dark") != std::string::npos) {
                    c.variant = 1;
                } else if (squeezed.find("prefers-color-scheme:light") != std::string::npos) {
                    c.variant = 3;
                }
            }
        }
        const std::string* type = attribute(link, "type");
        // An SVG gets the best score within its variant, whatever its `sizes` say, as a sized icon
        // scores at least 1.
        if ((type && type->find("svg") != std::string::npos) || ascii_lower(url->path).ends_with(".svg")) {
            c.score = 0;
        } else if (const std::string* sizes = attribute(link, "sizes")) {
            std::optional<std::uint32_t> largest;
            for (auto word : split_spaces(*sizes)) {
                if (auto size = parse_icon_size(word)) largest = std::max(largest.value_or(0), *size);
            }
            // Sizes from 128 up score by their distance above 127, smaller ones start past 10000
            // with the larger first: 128 gives 1, 180 gives 53, 127 gives 10001 and 16 gives
            // 10112. Without a usable size the score is 20000, the same as for a link with no
            // `sizes` at all.
            if (!largest) {
                c.score = 20000;
            } else if (*largest > 127) {
                c.score = *largest - 127;
            } else {
                c.score = 10128 - *largest;
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<IconCandidate> order_candidates(std::vector<IconCandidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const IconCandidate& a, const IconCandidate& b) {
                         if (a.variant != b.variant) return a.variant < b.variant;
                         return a.score < b.score;
                     });
    // Repeats are dropped after sorting, so a URL linked twice keeps its best-ranked entry.
    std::vector<IconCandidate> out;
    for (auto& c : candidates) {
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const IconCandidate& o) { return o.url == c.url; });
        if (!seen) out.push_back(std::move(c));
    }
    return out;
}

std::optional<std::string> site_display_name(const std::vector<TagAttributes>& metas) {
    static constexpr const char* kKeys[] = {"og:site_name", "application-name", "apple-mobile-web-app-title"};
    std::map<std::string, std::string> kept;
    for (const auto& meta : metas) {
        const std::string* key = attribute(meta, "property");
        // `name` is read only when the tag has no `property`, even if that property is none of the
        // known keys.
        if (!key) key = attribute(meta, "name");
        if (!key) continue;
        const std::string lower = ascii_lower(*key);
        if (std::none_of(std::begin(kKeys), std::end(kKeys), [&](const char* k) { return lower == k; }))
            continue;
        if (kept.contains(lower)) continue;
        const std::string* content = attribute(meta, "content");
        std::string joined;
        if (content) {
            for (auto word : split_spaces(*content)) {
                if (!joined.empty()) joined.push_back(' ');
                joined.append(word);
            }
        }
        // The first tag of a key is kept even with missing or empty content; later tags of that
        // key are then skipped.
        kept.emplace(lower, std::move(joined));
    }
    // Preference follows the order of kKeys, not the document. A value that is empty, longer than
    // 40 code points or holds a control character passes the turn to the next key.
    for (const char* key : kKeys) {
        auto it = kept.find(key);
        if (it == kept.end()) continue;
        const std::string& value = it->second;
        if (value.empty() || char_count(value) > kMaxNameChars || has_control(value)) continue;
        return value;
    }
    return std::nullopt;
}

std::vector<SiteText> icon_fetch_list(const std::vector<IconCandidate>& ordered, const SiteUrl& page_url) {
    std::vector<SiteText> list;
    const bool any_touch =
        std::any_of(ordered.begin(), ordered.end(), [](const IconCandidate& c) { return c.touch; });
    if (!any_touch) {
        if (auto touch = resolve_site_url(page_url, "/apple-touch-icon.png")) list.push_back(touch->text);
    }
    for (const auto& c : ordered) {
        if (std::find(list.begin(), list.end(), c.url) == list.end()) list.push_back(c.url);
    }
    // One place is held back for the favicon. With no touch icon and five candidates, the list is
    // the fallback touch icon, the two best candidates and "/favicon.ico".
    if (list.size() > kIconUrlsTried - 1) list.resize(kIconUrlsTried - 1);
    if (auto favicon = resolve_site_url(page_url, "/favicon.ico")) {
        // If the page itself linked the favicon and it survived the cut, it keeps its earlier
        // place and the list stays shorter.
        if (std::find(list.begin(), list.end(), favicon->text) == list.end()) list.push_back(favicon->text);
    }
    return list;
}

std::optional<ScannedIcon> scan_site_icons(std::string_view site, const SiteHttpClient& client,
                                           const IconAcceptor& accept) {
    // The session lives until the scan returns, so the page and the icon requests share it.
    SiteSession session(client);
    return scan_site_icons(site, session, accept);
}

std::optional<ScannedIcon> scan_site_icons(std::string_view site, SiteSession& session,
                                           const IconAcceptor& accept) {
    SiteText home("https://");
    home += site;
    home += '/';
    auto page_url = parse_site_url(home);
    if (!page_url || !site_fetch_allowed(*page_url)) return std::nullopt;

    std::vector<IconCandidate> candidates;
    std::optional<std::string> name;
    if (auto page = fetch_site_url(session, *page_url); page && page_type_ok(*page)) {
        // `complete` is not asked for here, unlike for an icon: the tags in the part that was read
        // are still of use.
        if (auto body = read_body_limited(*page, kPageBodyLimit)) {
            const std::string text = decode_utf8_lossy(body->bytes);
            // Links resolve against the address the page finally came from, which a redirect may
            // have changed; the fallback addresses below use the original one.
            candidates = order_candidates(icon_candidates(find_tags(text, "link"), page->final_url()));
            name = site_display_name(find_tags(text, "meta"));
        }
    }

    // A URL that fails at any step only moves the loop on to the next, so the order of the list
    // decides which icon wins.
    for (const auto& url_text : icon_fetch_list(candidates, *page_url)) {
        auto url = parse_site_url(url_text);
        if (!url) continue;
        auto icon = fetch_site_url(session, *url);
        if (!icon) continue;
        auto content_type = visible_header(*icon, "content-type");
        auto body = read_body_limited(*icon, kIconBodyLimit);
        // A cut-off image is dropped before the acceptor sees it.
        if (!body || !body->complete) continue;
        if (!accept(body->bytes, content_type)) continue;
        // The moves come after the acceptor has read the bytes and type; moving `name` inside the
        // loop is fine because this returns.
        return ScannedIcon{std::move(body->bytes), std::move(content_type), std::move(name)};
    }
    return std::nullopt;
}

}  // namespace kestrava::site_fetch
