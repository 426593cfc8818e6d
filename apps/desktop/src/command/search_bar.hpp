// What the search bar and the result area show and do, as data: picking a completion, the
// chips' clear buttons, the placeholder and hint, and which empty state or message the area
// shows. Qt-free; the window's widgets draw the answers. Main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "command/list_keys.hpp"
#include "command/window_state.hpp"

namespace kestrava::command {

// The completion at `index`: a kind replaces the kind filter, a tag is appended to the tag
// filters, the word being typed leaves the text. False (nothing changed) without completions
// or with an index past their end.
bool pick_completion(WindowState& state, std::size_t index, const ListKeyContext& ctx);
// Clearing the kind chip; false when no kind filter was set.
bool clear_kind_filter(WindowState& state, const ListKeyContext& ctx);
// Every tag chip equal to `tag` goes; false when none was there.
bool remove_tag_filter(WindowState& state, const std::string& tag, const ListKeyContext& ctx);
// The search text once the word being typed is taken out: empty, or what stands before the
// last white space with its trailing white space cut and one blank added.
[[nodiscard]] std::string text_without_last_word(std::string_view text);

// The placeholder's translation key and its name (the waiting code link's issuer or account
// name), and whether the "#hashtag $type" hint shows.
struct Placeholder {
    std::string key;
    std::string name;
    bool filter_hint = false;
};
[[nodiscard]] Placeholder search_placeholder(const CommandState& state, const CommandOutside& outside);

// What the result area shows besides its sections.
enum class EmptyState : std::uint8_t { None, TrashEmpty, ArchiveEmpty };
struct AreaContent {
    EmptyState empty_state = EmptyState::None;  // replaces the whole list
    std::optional<std::string> nothing_shared;  // key of the nothing-shared message
    std::optional<std::string> message;         // key of the general empty message
    std::string site;                           // %{site} of a pending AutoFill request
    // The first pull's block after the sections; `first_sync_heading` while no item row is listed.
    bool first_sync = false;
    bool first_sync_heading = false;
    bool query_empty = true;
};
// `notices_in_list`: the notice group draws something inside the list.
[[nodiscard]] AreaContent area_content(const CommandState& state, const CommandOutside& outside,
                                       const ListTexts& texts, bool notices_in_list);

}  // namespace kestrava::command
