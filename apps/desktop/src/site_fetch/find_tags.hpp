// The tag scanner: the start tags of one element in a page's text, each as its attribute map.
// No parser: the text is searched, never rejected. Qt-free; any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrava::site_fetch {

// Attribute names lower-cased; values with their character references decoded; the first
// occurrence of a name wins; an attribute without a value maps to the empty text.
using TagAttributes = std::unordered_map<std::string, std::string>;

// The start tags of `element` (lower case: "link", "meta") in document order, tags in comments
// and scripts included. A text without the element gives an empty list.
[[nodiscard]] std::vector<TagAttributes> find_tags(std::string_view text, std::string_view element);

// `value` with the references amp, lt, gt, quot, apos, nbsp (a plain space) and numeric ones
// decoded; anything else stays as written.
[[nodiscard]] std::string decode_entities(std::string_view value);

}  // namespace kestrava::site_fetch
