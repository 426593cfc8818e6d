// The user's two-letter region, worked out once per process from KESTRAVA_REGION or the
// preferred languages. Any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrava::shell {

// The first part after a "-", "_", "." or "@" that is two ASCII letters; else the whole tag
// when it is two bytes long; upper-cased. None otherwise.
[[nodiscard]] std::optional<std::string> region_of_tag(std::string_view tag);

// From the environment value (when set and valid UTF-8), then the preferred languages in
// order (stopping at an empty one), then "US" or "BR" by language.
[[nodiscard]] std::string detect_region(std::optional<std::string_view> env_region,
                                        std::span<const std::string> preferred_languages);

// The process's region: computed by the first call from the environment and the preferred
// languages that the start-up's language choice reads, then kept.
[[nodiscard]] const std::string& region();

}  // namespace kestrava::shell
