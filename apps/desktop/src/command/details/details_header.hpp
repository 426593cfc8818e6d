// What the details pane's header shows: which buttons, their icons, their labels and the share
// count, computed from the pane's record. Pure; main thread for the translated texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command/details/details_pane.hpp"

namespace kestrava::command::details {

// A round button of the header: its element id, icon, label (also the tooltip's text, which
// the view follows with the key binding of `action` in the "ItemDetails" context) and whether
// it is drawn in the highlighted colour.
struct HeaderButton {
    std::string id{};
    std::string icon{};
    std::string label{};
    std::string action{};  // the action's name, such as "item_details::TogglePin"
    bool highlighted = false;
    friend bool operator==(const HeaderButton&, const HeaderButton&) = default;
};

// The share button with the number of people the item is shared with; while the count is not
// known the button shows a loading mark instead.
struct ShareCountButton {
    std::uint64_t count = 0;
    bool known = true;
    bool sheet_open = false;
    std::string tooltip{};  // "Shared with 3", or "Share" for no one
    friend bool operator==(const ShareCountButton&, const ShareCountButton&) = default;
};

struct DetailsHeader {
    HeaderButton back;
    std::optional<ShareCountButton> share{};
    std::optional<HeaderButton> favorite{};
    HeaderButton pin;
};

[[nodiscard]] DetailsHeader details_header(const DetailsPane& pane);

}  // namespace kestrava::command::details
