// The key map's rows. The order of rows and batches is part of the map.
#include "keymap/default_bindings.hpp"

#include <array>

namespace kestrava::keymap {

namespace {

// Turns the fixed table of shortcuts into BindingSpec rows and hands them to KeyMap::bind one
// batch at a time. Row order carries meaning: among rows that match at the same depth
// KeyMap::resolve takes the later one, and keystroke_for reports the last. Several actions appear
// both for a view and for its "> Input" form, because a focused text input keeps its editing keys
// unless such a row names them. The keystroke and context views point at string literals, and the
// map copies the texts while binding.
template <typename T, typename... Args>
BindingSpec row(std::string_view keystroke, std::optional<std::string_view> context, Args&&... args) {
    return BindingSpec{keystroke, std::make_unique<T>(std::forward<Args>(args)...), context};
}

// BindingSpec owns its action through a unique_ptr and cannot be copied, which rules out an
// initializer list; the fold pushes the rows from left to right and so keeps their written order.
template <typename... Rows>
std::vector<BindingSpec> batch(Rows&&... rows) {
    std::vector<BindingSpec> out;
    (out.push_back(std::forward<Rows>(rows)), ...);
    return out;
}

constexpr std::string_view kCW = "CommandWindow";
constexpr std::string_view kCWInput = "CommandWindow > Input";

}  // namespace

std::expected<void, KeymapError> bind_quit(KeyMap& map) {
    return map.bind(batch(row<Quit>("cmd-q", std::nullopt)));
}

// text_input_owns does not list cmd-v, so this bare row also matches, at depth 1, when the chain
// is Input, CodeField, and the paste resolves to PasteCode.
std::expected<void, KeymapError> bind_code_field(KeyMap& map) {
    return map.bind(batch(row<code_field::PasteCode>("cmd-v", "CodeField")));
}

std::expected<void, KeymapError> bind_keys(KeyMap& map) {
    using namespace command_window;
    std::vector<std::vector<BindingSpec>> batches;

    // Enter is bound twice: with the chain CommandMenu, CommandWindow the first row matches at
    // depth 0 and beats the second at depth 1, whatever their order. A text input keeps none of
    // these keys, so no Input rows are needed.
    batches.push_back(batch(row<SelectPrevious>("up", kCW), row<SelectNext>("down", kCW),
                            row<Dismiss>("escape", kCW), row<GeneratePassword>("cmd-g", kCW),
                            row<CreateItem>("cmd-n", kCW), row<LockVault>("cmd-l", kCW),
                            row<OpenSettings>("cmd-,", kCW), row<item_details::OpenActions>("cmd-k", kCW),
                            row<Confirm>("enter", "CommandMenu"), row<Confirm>("enter", kCW)));

    std::vector<BindingSpec> list_editing;
    constexpr std::array<std::pair<std::string_view, bool>, 2> kDeletes = {
        {{"delete", true}, {"cmd-backspace", false}}};
    // Delete, cmd-backspace and the shifted arrows stay with a focused text input, so the bare
    // rows alone would not fire from an input in the command window. Two contexts with five rows
    // each give ten rows.
    for (std::string_view context : {kCW, kCWInput}) {
        for (const auto& [keystroke, forward] : kDeletes)
            list_editing.push_back(row<Delete>(keystroke, context, forward));
        list_editing.push_back(row<ToggleArchive>("ctrl-cmd-a", context));
        list_editing.push_back(row<Extend>("shift-up", context, false));
        list_editing.push_back(row<Extend>("shift-down", context, true));
    }
    batches.push_back(std::move(list_editing));

    batches.push_back(batch(row<move_to_space::Confirm>("enter", "MoveToSpace"),
                            row<move_to_space::GoBack>("left", "MoveToSpace")));

    constexpr std::array<std::string_view, 9> kDigits = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
    std::vector<BindingSpec> choose;
    // The action carries the digit itself, so n starts at 1 and its key is at n - 1: n = 3 binds
    // "3" to Choose(3). These are bare rows, so a digit typed into a text input stays text.
    for (size_t n = 1; n <= kDigits.size(); ++n)
        choose.push_back(row<move_to_space::Choose>(kDigits[n - 1], "MoveToSpace", n));
    batches.push_back(std::move(choose));

    // Cmd-e, cmd-d and cmd-p are listed for both contexts; keystroke_for compares the context name
    // exactly, so a menu of either finds its text only through a row of its own.
    batches.push_back(batch(
        row<item_details::CopySelected>("enter", "ItemDetails"),
        row<item_details::CopyField>("cmd-c", "ItemDetails"),
        row<item_details::ToggleReveal>("space", "ItemDetails"),
        row<item_details::GoBack>("left", "ItemDetails"),
        row<item_details::OpenActions>("cmd-k", "ItemDetails"),
        row<item_details::Edit>("cmd-e", "ItemDetails"), row<item_details::Fill>("cmd-enter", "ItemDetails"),
        row<item_details::ToggleFavorite>("cmd-d", "ItemDetails"),
        row<item_details::TogglePin>("cmd-p", "ItemDetails"), row<item_details::Edit>("cmd-e", kCW),
        row<item_details::ToggleFavorite>("cmd-d", kCW), row<item_details::TogglePin>("cmd-p", kCW)));

    batches.push_back(
        batch(row<item_share::Share>("cmd-i", "ItemDetails"), row<item_share::Share>("cmd-i", "ItemShare"),
              row<item_share::Share>("cmd-i", kCW), row<item_share::PickLevel>("tab", "ItemShare"),
              row<item_share::PickLevel>("tab", "ItemShare > Input")));

    batches.push_back(batch(row<item_history::Confirm>("enter", "ItemHistory"),
                            row<item_history::ToggleReveal>("space", "ItemHistory"),
                            row<item_history::GoBack>("left", "ItemHistory")));

    batches.push_back(batch(row<new_item::Choose1>("1", "NewItem"), row<new_item::Choose2>("2", "NewItem"),
                            row<new_item::Choose3>("3", "NewItem"), row<new_item::Choose4>("4", "NewItem"),
                            row<new_item::Choose5>("5", "NewItem"), row<new_item::Choose6>("6", "NewItem"),
                            row<Confirm>("enter", "NewItem")));

    // Tab, shift-tab and cmd-enter are kept by inputs and need the Input rows here. Plain enter is
    // not kept, so Submit also matches from a focused field of the form.
    batches.push_back(batch(
        row<item_form::NextField>("tab", "ItemForm > Input"),
        row<item_form::PreviousField>("shift-tab", "ItemForm > Input"),
        row<item_form::NextField>("tab", "ItemForm"), row<item_form::PreviousField>("shift-tab", "ItemForm"),
        row<item_form::Save>("cmd-enter", "ItemForm > Input"), row<item_form::Save>("cmd-enter", "ItemForm"),
        row<item_form::Generate>("cmd-g", "ItemForm"), row<item_form::OpenActions>("cmd-k", "ItemForm"),
        row<item_form::TogglePin>("cmd-p", "ItemForm"),
        row<item_form::TogglePin>("cmd-p", "ItemForm > Input"), row<item_form::Submit>("enter", "ItemForm")));

    batches.push_back(batch(row<security_list::Confirm>("enter", "SecurityList"),
                            row<security_list::ToggleIgnored>("cmd-backspace", "SecurityList"),
                            row<security_list::GoBack>("left", "SecurityList")));

    batches.push_back(batch(
        row<generator::CopyPassword>("enter", "Generator"), row<generator::Another>("cmd-g", "Generator"),
        row<generator::SaveAsLogin>("cmd-enter", "Generator"),
        row<generator::SaveAsLogin>("cmd-enter", "Generator > Input"),
        row<generator::TogglePin>("cmd-p", "Generator"), row<generator::NextField>("tab", "Generator"),
        row<generator::PreviousField>("shift-tab", "Generator"),
        row<generator::NextField>("tab", "Generator > Input"),
        row<generator::PreviousField>("shift-tab", "Generator > Input")));

    constexpr std::array<std::pair<std::string_view, JumpTarget>, 6> kJumps = {
        {{"pageup", JumpTarget::PageUp},
         {"pagedown", JumpTarget::PageDown},
         {"home", JumpTarget::First},
         {"end", JumpTarget::Last},
         {"cmd-up", JumpTarget::First},
         {"cmd-down", JumpTarget::Last}}};
    std::vector<BindingSpec> jumps;
    // Home and cmd-up share one target, as do end and cmd-down. Text inputs keep all six keys,
    // hence the second row for each.
    for (const auto& [keystroke, to] : kJumps) {
        jumps.push_back(row<Jump>(keystroke, kCW, false, to));
        jumps.push_back(row<Jump>(keystroke, kCWInput, false, to));
    }
    batches.push_back(std::move(jumps));

    constexpr std::array<std::string_view, 10> kSpaceKeys = {"cmd-0", "cmd-1", "cmd-2", "cmd-3", "cmd-4",
                                                             "cmd-5", "cmd-6", "cmd-7", "cmd-8", "cmd-9"};
    std::vector<BindingSpec> spaces;
    // Here the index is the digit, from "cmd-0" with 0 to "cmd-9" with 9. With cmd held a digit is
    // not typing, so the rows work from an input too.
    for (std::uint8_t d = 0; d < kSpaceKeys.size(); ++d)
        spaces.push_back(row<ChooseSpace>(kSpaceKeys[d], kCW, d));
    batches.push_back(std::move(spaces));

    // bind is all or nothing for a single batch only: if the fourth one fails, the first three
    // stay in the map and the rest are not tried.
    for (auto& b : batches) {
        if (auto bound = map.bind(std::move(b)); !bound) return bound;
    }
    return {};
}

std::expected<void, KeymapError> bind_window_keys(KeyMap& map) {
    std::vector<std::vector<BindingSpec>> batches;
    batches.push_back(batch(row<settings_window::Dismiss>("escape", "SettingsWindow"),
                            row<settings_window::CloseWindow>("cmd-w", "SettingsWindow")));
    batches.push_back(batch(row<transfer_window::Dismiss>("escape", "TransferWindow"),
                            row<transfer_window::CloseWindow>("cmd-w", "TransferWindow")));
    batches.push_back(batch(row<feedback_window::SendFeedback>("cmd-enter", "TransferWindow"),
                            row<feedback_window::SendFeedback>("cmd-enter", "TransferWindow > Input")));
    batches.push_back(batch(row<locked::CloseHelp>("escape", "Locked")));
    // Rows without a context rank below any contextual match, so cmd-w in a chain with
    // SettingsWindow picks settings_window::CloseWindow although this batch is bound later.
    batches.push_back(batch(row<OpenSettings>("cmd-,", std::nullopt), row<LockVault>("cmd-l", std::nullopt),
                            row<CloseWindow>("cmd-w", std::nullopt), row<Hide>("cmd-h", std::nullopt),
                            row<HideOthers>("alt-cmd-h", std::nullopt),
                            row<Minimize>("cmd-m", std::nullopt)));
    for (auto& b : batches) {
        if (auto bound = map.bind(std::move(b)); !bound) return bound;
    }
    return {};
}

std::expected<void, KeymapError> bind_all(KeyMap& map) {
    if (auto r = bind_quit(map); !r) return r;
    if (auto r = bind_code_field(map); !r) return r;
    if (auto r = bind_keys(map); !r) return r;
    return bind_window_keys(map);
}

}  // namespace kestrava::keymap
