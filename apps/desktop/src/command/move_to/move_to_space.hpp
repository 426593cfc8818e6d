// The move-to-space pane as a plain record: where the chosen items are, the places they can go
// to with each space's people count, the highlighted row and the confirmation. Keys, rows and
// buttons change the record or give a MoveToSpaceEvent for the command window, which runs the
// moves; nothing here moves anything. What the opening and the confirmation read of the vault
// comes in as MoveReading, so tests pass fakes. Qt-free; main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "command/vault_entry.hpp"
#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::move_to {

// One place the items can go to, or the place they are in now.
struct MoveDestination {
    std::optional<std::uint32_t> people;  // unset until the spaces listing arrives; never for My items
    std::string name;                     // the space's name, or "My items"
    std::optional<SpaceId> space;         // unset: the personal place
    friend bool operator==(const MoveDestination&, const MoveDestination&) = default;
};

// One item to move.
struct MoveRequest {
    vault::ItemId item;
    std::string name;                    // the destination's name, for the toast
    std::optional<SpaceId> destination;  // unset: the personal place
    bool from_space = false;             // the item was in a space
    friend bool operator==(const MoveRequest&, const MoveRequest&) = default;
};

struct MoveOne {
    MoveRequest request;
    friend bool operator==(const MoveOne&, const MoveOne&) = default;
};
struct MoveMany {
    std::vector<MoveRequest> requests;  // may be empty
    friend bool operator==(const MoveMany&, const MoveMany&) = default;
};
struct Back {
    friend bool operator==(const Back&, const Back&) = default;
};
struct OpenSpaces {
    friend bool operator==(const OpenSpaces&, const OpenSpaces&) = default;
};
using MoveToSpaceEvent = std::variant<MoveOne, MoveMany, Back, OpenSpaces>;

struct MoveToSpace {
    std::vector<vault::ItemId> items;           // never empty
    std::vector<MoveDestination> destinations;  // display order
    std::optional<MoveDestination> place;       // the one space all the items are in
    std::string subtitle;                       // one item: its title (its kind's label when empty)
    std::shared_ptr<IconImage> item_image;      // one item: its site icon
    std::size_t chosen = 0;
    bool mixed = false;  // the items are in different places
    bool confirming = false;
    std::uint8_t item_kind = 0;
    std::uint8_t card_issuer = 255;
};

// What the first item shows in the header.
struct FirstItem {
    std::string title;  // its display title; empty when it has none
    std::uint8_t kind = 0;
    std::uint8_t card_issuer = 255;
};

// A space of the account as the opening offers it.
struct VisibleSpace {
    SpaceId id{};
    std::string name;
    bool key_granted = false;  // the account holds a grant of the space's key at its current epoch
};

struct MoveReading {
    // None without an open vault or when the item cannot be read.
    std::function<std::optional<FirstItem>(const vault::ItemId&)> first_item;
    // The space the item is in (people unset, the name empty when the space is not visible); none
    // for a personal item and whenever its place cannot be read.
    std::function<std::optional<MoveDestination>(const vault::ItemId&)> place;
    // The account's visible spaces in the cached order; empty when they cannot be read.
    std::function<std::vector<VisibleSpace>()> spaces;
};

// The view for `items`: none for no items or when the first one cannot be read. A space whose
// key the account holds no grant of at its current epoch is never offered: an item moved there
// could not be opened by its mover.
[[nodiscard]] std::optional<MoveToSpace> open_move_to_space(std::span<const vault::ItemId> items,
                                                            std::shared_ptr<IconImage> item_image,
                                                            const MoveReading& reading);

// Sets the people count of every space row from the listing (unset when the listing lacks it).
void apply_people_counts(MoveToSpace& view, std::span<const sync::SpaceSummary> spaces);

// What an action did: redraw, and the event for the window, if any.
struct MoveStep {
    bool refresh = false;
    std::optional<MoveToSpaceEvent> event;
    friend bool operator==(const MoveStep&, const MoveStep&) = default;
};

// Up and down: wrap around; nothing while confirming or without rows.
MoveStep select_previous(MoveToSpace& view);
MoveStep select_next(MoveToSpace& view);
// Escape, left and the dialog's Cancel: closes the dialog, else Back.
MoveStep go_back(MoveToSpace& view);
// Enter and the Move buttons: OpenSpaces without rows, the move while confirming, else the dialog.
MoveStep confirm(MoveToSpace& view, const MoveReading& reading);
// The rows that carry a digit and answer to it.
inline constexpr std::size_t kDigitRows = 9;
// Digit n (1 to 9): row n - 1 and its dialog; nothing for 0, past the rows or while confirming.
MoveStep choose(MoveToSpace& view, std::size_t n);
// The pointer over a row highlights it while no dialog shows.
MoveStep hover_row(MoveToSpace& view, std::size_t row);
// A click on a row: it becomes the chosen one, then acts as confirm.
MoveStep click_row(MoveToSpace& view, std::size_t row, const MoveReading& reading);
// The back button: Back, even while the dialog shows.
MoveStep back_clicked(const MoveToSpace& view);

// The event of a confirmed move; none when `chosen` is not a row. One item keeps the place read
// at opening; several are read again, and those already at the destination are left out.
[[nodiscard]] std::optional<MoveToSpaceEvent> confirm_move(const MoveToSpace& view,
                                                           const MoveReading& reading);

}  // namespace kestrava::command::move_to
