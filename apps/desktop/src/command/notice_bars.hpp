// What the home notices' bars and the spare-keys card show, as plain records the widgets draw:
// texts looked up anew on every call (a change of language shows at the next draw), element
// ids, icons, and which button does what. Qt-free; main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command/outside_state.hpp"
#include "signin/recovery_clock.hpp"

namespace kestrava::command {

enum class NoticeActionKind : std::uint8_t { Agree, Decline, SeeInvite };

struct NoticeBarAction {
    std::string id{};  // "home-notice-agree-0"
    std::string label{};
    NoticeActionKind kind = NoticeActionKind::Agree;
};

// One bar: its element id, icon, an optional heading line, its text, its actions and whether
// it is busy (its actions take no clicks then). `row` indexes the window's notice rows.
struct NoticeBarSpec {
    std::string id{};
    std::string icon{};
    std::optional<std::string> title{};
    std::string text{};
    std::vector<NoticeBarAction> actions{};
    bool busy = false;
    std::size_t row = 0;
};

// The bars of the rows drawn as bars, in row order: the revoked computer first and the changes
// or items sync keeps holding back (no button, never busy), then the keeping requests and the
// space invitation, counted from 0 among those three.
[[nodiscard]] std::vector<NoticeBarSpec> home_notice_bars(const std::vector<HomeNoticeRow>& rows,
                                                          bool spare_key_busy);

// The first row drawn as the card of a shared item or a started recovery; none when no row is.
[[nodiscard]] std::optional<std::size_t> first_card_notice(const std::vector<HomeNoticeRow>& rows);

enum class SpareKeysButton : std::uint8_t { None, Leave, Resend };

struct SpareKeysCard {
    std::string illustration{};  // "illustrations/spare-keys.svg" or ".../spare-key.svg"
    std::string heading{};
    std::optional<std::string> of_total{};  // "1 of 2" in the counted form
    std::string line{};
    SpareKeysButton button = SpareKeysButton::None;
    std::string button_label{};
    bool button_enabled = true;
};
[[nodiscard]] SpareKeysCard describe_spare_keys_card(const SpareKeySummary& summary, bool busy);

// "received-notice-line": the title, " · " and the share level's label.
[[nodiscard]] std::string received_notice_line(const HomeNoticeRow& row);

// "recovery-notice-line": the description with the day and time the recovery can be finished
// on `clock`; an `available_at` that is no RFC 3339 time stands as stored.
[[nodiscard]] std::string recovery_banner_line(const std::string& available_at,
                                               const signin::WallClock& clock, bool english);

}  // namespace kestrava::command
