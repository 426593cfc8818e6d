/*
 * Works out what the import window does next from its state record: what a dismissal means, what
 * an import leaves behind, where the items go, and how they split into batches. Only picking a
 * destination changes the state passed in.
 */
#include "transfer/import_steps.hpp"

#include "i18n/translations.hpp"

namespace kestrava::transfer {

DismissEffect dismiss_effect(const ImportWindowState& state) {
    // The order matters: an open menu takes the dismissal first, and stoppable is tested before
    // busy, or a reading with both flags set could not be stopped.
    if (state.menu_open) return DismissEffect::CloseMenu;
    if (state.stoppable) return DismissEffect::StopReading;
    if (state.busy || std::holds_alternative<StepImporting>(state.step) ||
        std::holds_alternative<StepIcons>(state.step))
        return DismissEffect::Nothing;
    return DismissEffect::CloseWindow;
}

LeftBehind left_behind_of(const ImportPreview& preview) {
    LeftBehind out;
    out.archived = preview.archived;
    out.attachments = preview.attachments;
    out.unsupported_passkeys = preview.unsupported_passkeys;
    out.unnamed_values = preview.unnamed_values;
    out.other_account_keys = preview.other_account_keys;
    out.kept_columns = preview.kept_columns;
    return out;
}

std::string destination_name(const ImportWindowState& state) {
    if (state.destination) {
        for (const auto& space : state.spaces)
            if (space.id == *state.destination) return space.name;
    }
    // Also reached when the chosen id is no longer among the spaces.
    return i18n::tr("form.personal");
}

void pick_destination(ImportWindowState& state, std::size_t position) {
    if (position >= 1 && position <= state.spaces.size())
        state.destination = state.spaces[position - 1].id;
    else
        state.destination.reset();
    state.menu_open = false;
}

std::vector<BatchRange> import_batches(std::size_t n) {
    std::vector<BatchRange> out;
    // Rounds up, so 60 items reserve (60 + 24) / 25 = 3 ranges: 0-25, 25-50 and 50-60; none for n
    // = 0.
    out.reserve((n + kImportBatchSize - 1) / kImportBatchSize);
    for (std::size_t begin = 0; begin < n; begin += kImportBatchSize)
        out.push_back({begin, std::min(begin + kImportBatchSize, n)});
    return out;
}

}  // namespace kestrava::transfer
