/*
 * Prepares a browser's pairing prompt, passes the user's answer to the bridge, and turns a newly
 * created space into a list switch and a toast. Both flows consume their input: a request or
 * report is cleared once taken, so it is acted on once. A created space goes through two steps,
 * first into the window state, then out of it when its label is in the list.
 */
#include "command/pairing.hpp"

#include <algorithm>

#include "command/search_fold.hpp"
#include "command/selection.hpp"

namespace kestrava::command {

std::optional<PairingPromptText> pending_pairing_prompt(const std::optional<PairingRequest>& request,
                                                        std::string_view unknown_browser) {
    if (!request) return std::nullopt;
    PairingPromptText out;
    out.where = is_blank(request->client) ? std::string(unknown_browser) : request->client;
    const std::string_view code = request->code;
    const auto n = code_point_count(code);
    // Rounds up: 7 code points split 4 and 3, so "ABCD123" shows as "ABCD 123".
    const auto first = n - n / 2;
    std::size_t pos = 0;
    // Walks to the byte offset of the split, so a multi-byte character is never cut.
    for (std::size_t i = 0; i < first; ++i) (void)next_code_point(code, pos);
    out.code_text.append(code.substr(0, pos));
    out.code_text.push_back(' ');
    out.code_text.append(code.substr(pos));
    return out;
}

std::optional<std::string> answer_pairing_prompt(std::optional<PairingRequest>& pending, bool accept,
                                                 const PairingBridge* bridge, std::int64_t now_ms) {
    if (!pending) return std::nullopt;
    const auto number = pending->number;
    // Cleared before the bridge is called, so the prompt goes away whatever the outcome. The
    // number is copied first for that reason.
    pending.reset();
    if (bridge == nullptr || !bridge->answer) return std::nullopt;
    switch (bridge->answer(number, accept, now_ms)) {
        case BridgeAnswer::Paired:
            if (bridge->track_event) bridge->track_event("extension_paired");
            return "pairing.connected";
        case BridgeAnswer::Refused:
            return std::nullopt;
        case BridgeAnswer::Failed:
        case BridgeAnswer::NothingPending:
            return "pairing.expired";
    }
    return std::nullopt;
}

void take_created_space(WindowState& state, std::optional<CreatedSpace>& reported) {
    if (!reported) return;
    const auto space = *reported;
    reported.reset();
    // While locked the report is dropped, not postponed. Otherwise it replaces one still waiting.
    if (!state.locked) state.pending_created_space = space;
}

std::optional<Announcement> announce_created_spaces(
    WindowState& state, const ListKeyContext& ctx,
    const std::function<std::string(std::string_view key, const std::string& space,
                                    const std::string& count)>& translate) {
    if (!state.pending_created_space) return std::nullopt;
    const auto created = *state.pending_created_space;
    auto& s = state.list;
    const auto label = std::ranges::find_if(
        s.space_labels, [&](const SpaceLabel& l) { return l.space_id == created.space_id; });
    // The label has not arrived yet: the space stays pending and a later call tries again.
    if (label == s.space_labels.end()) return std::nullopt;
    state.pending_created_space.reset();
    s.category = kCategorySpace;
    s.category_space = created.space_id;
    // Runs after the category is switched, so the selection is reset for the new list.
    reset_selection(s, ctx);
    state.popup = kNoPopup;
    const char* key = created.invitations == 0   ? "spaceWindow.createdNone"
                      : created.invitations == 1 ? "spaceWindow.createdOne"
                                                 : "spaceWindow.createdMany";
    return Announcement{key, translate(key, label->name, std::to_string(created.invitations))};
}

}  // namespace kestrava::command
