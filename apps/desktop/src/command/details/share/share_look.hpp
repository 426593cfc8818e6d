// What the open share sheet shows, computed from the details pane: the field's border, the
// suggestions with their emphasised bytes, the level button, the send button, the message, the
// rows with their ids, texts and heights, the loading placeholder and the open level menu. Pure;
// main thread for the translated texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/details/details_pane.hpp"

namespace kestrava::command::details::share {

enum class FieldBorder : std::uint8_t { Normal, Accent, Danger };

struct SuggestionLook {
    std::string id{};  // "share-suggestion" and the index
    std::string label{};
    std::size_t match_start = 0;
    std::size_t match_end = 0;
    std::string subtitle{};
    bool highlighted = false;
};

enum class RowKind : std::uint8_t { Circle, Person, Invitation };

struct SheetRowLook {
    std::string id{};  // "share-" and the target's key, or "share-invited-" and the address
    RowKind kind = RowKind::Circle;
    std::string title{};
    std::optional<std::string> subtitle{};  // none: one line
    std::optional<std::string> note{};      // a line under them: a person still to be confirmed
    std::string avatar{};                   // the avatar's letter; persons and invitations
    std::string trigger{};                  // the level, or "Invitation sent"
    bool highlighted = false;
    // px: 52 for the space and groups, 48 for a named person, else 40; with a note 64 and 48
    int height = 40;
};

enum class OptionTone : std::uint8_t { Normal, Danger, Muted };

struct MenuOptionLook {
    std::string id{};  // "share-level-option" and the position
    std::string label{};
    std::uint8_t option = 0;
    OptionTone tone = OptionTone::Normal;
    bool checked = false;
    bool highlighted = false;
    bool enabled = true;
};

struct LevelMenuLook {
    std::uint8_t kind = kMenuNewLevel;
    std::size_t row = 0;  // the sheet row it hangs from (access rows first); unused for kind 0
    std::vector<MenuOptionLook> options{};
};

struct ShareSheetLook {
    FieldBorder border = FieldBorder::Normal;
    std::string placeholder{};
    std::vector<SuggestionLook> suggestions{};
    std::string level_label{};
    std::string send_tooltip{};
    bool sending = false;  // a request from the field runs: the send button spins
    bool busy = false;     // some request runs
    std::optional<std::string> message{};
    std::vector<SheetRowLook> rows{};
    bool loading = false;  // the placeholder instead of the list
    std::optional<LevelMenuLook> menu{};
};

// None while the sheet is closed. `field_focused`: the share field has the keyboard focus.
[[nodiscard]] std::optional<ShareSheetLook> share_sheet_look(const DetailsPane& pane, bool field_focused);

}  // namespace kestrava::command::details::share
