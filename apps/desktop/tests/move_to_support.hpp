// A vault as the move-to-space pane reads it, for the pane's tests: the items' places and the
// account's spaces, changeable between the opening and the confirmation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command/move_to/move_to_space.hpp"
#include "command_test_support.hpp"

namespace kestrava::testing_support::moving {

using command::SpaceId;
using command::move_to::FirstItem;
using command::move_to::MoveDestination;
using command::move_to::MoveReading;
using command::move_to::VisibleSpace;

inline SpaceId space_id(std::uint8_t seed) {
    return test_id(seed).bytes;
}

inline const SpaceId kA = space_id(0xa0);
inline const SpaceId kB = space_id(0xb0);
inline const SpaceId kC = space_id(0xc0);

inline MoveDestination in_space(const SpaceId& id, std::string name) {
    return {std::nullopt, std::move(name), id};
}

struct FakeVault {
    std::map<vault::ItemId, MoveDestination> places;  // an item not named is personal
    std::vector<VisibleSpace> spaces{{kA, "Family", true}, {kB, "Work", true}};
    bool readable = true;
    FirstItem first{"Router", 0, 255};

    MoveReading reading() {
        MoveReading r;
        r.first_item = [this](const vault::ItemId&) -> std::optional<FirstItem> {
            if (!readable) return std::nullopt;
            return first;
        };
        r.place = [this](const vault::ItemId& id) -> std::optional<MoveDestination> {
            const auto found = places.find(id);
            if (found == places.end()) return std::nullopt;
            return found->second;
        };
        r.spaces = [this] { return spaces; };
        return r;
    }
};

}  // namespace kestrava::testing_support::moving
