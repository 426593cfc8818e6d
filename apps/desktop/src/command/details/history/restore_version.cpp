/*
 * Carries out the action of the selected history row. A previous password is read from the vault
 * again and handed to the clipboard; a version is merged with the stored copy and saved while the
 * vault stays open for that one callback. After a write attempt the vault change is announced
 * whether or not it succeeded, a failure is logged, and a sync is requested only after a
 * successful save.
 */
#include "command/details/history/restore_version.hpp"

#include <algorithm>
#include <limits>

#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::command::details::history {

namespace {

// Fills the toast's hint only; changing it does not change when the clipboard is cleared.
constexpr auto kClearSeconds = "90";

// Stays at the largest value, because adding one there would overflow a signed integer, which is
// undefined.
std::int64_t plus_one(std::int64_t t) {
    return t == std::numeric_limits<std::int64_t>::max() ? t : t + 1;
}

std::optional<HistoryEvent> copy_previous_password(const HistoryState& state, std::size_t index,
                                                   const RestoreServices& services) {
    const auto text = read_previous_password(services.vault, state.item_id, index);
    if (!text) return std::nullopt;
    if (services.copy_secret) services.copy_secret(*text);
    std::optional<std::string> hint;
    // A missing callback counts as clearing being on, so the hint is shown.
    if (!services.clipboard_clearing || services.clipboard_clearing())
        hint = i18n::tr("details.clearsIn", {{"seconds", kClearSeconds}});
    return HistoryToast{i18n::tr("details.copied.password"), std::move(hint)};
}

vault::db::VaultResult<void> write_restored(vault::db::OpenVault& open, const vault::Item& version,
                                            std::int64_t now) {
    // The trash is checked first and reported as item not found, so a restore cannot write over an
    // item that was trashed while the history was open.
    const auto trashed = vault::db::read_trashed_at(open, version.id);
    if (!trashed) return std::unexpected(trashed.error());
    if (trashed->has_value()) return std::unexpected(vault::VaultError::item_not_found(version.id));
    const auto stored = vault::db::read_item(open, version.id);
    if (!stored) return std::unexpected(stored.error());
    return vault::db::save_item(open, restored_copy(version, *stored, now));
}

}  // namespace

vault::Item restored_copy(const vault::Item& version, const vault::Item& stored, std::int64_t now_ms) {
    vault::Item out = version;
    out.archived_at = stored.archived_at;
    out.favorite = stored.favorite;
    // Keeps the time strictly rising even when the clock is behind. With 5000 stored and a clock
    // at 4000 the result is 5001; with a clock at 9000 it is 9000. Only a stored time at the
    // largest value stays equal.
    out.updated_at = std::max(now_ms, plus_one(stored.updated_at));
    auto* login = std::get_if<vault::Login>(&out.content);
    const auto* kept = std::get_if<vault::Login>(&stored.content);
    // Both copies must be logins. A version counter of 3 with 8 stored becomes 8; a passkey that
    // is no longer stored keeps the version's own counter.
    if (login != nullptr && kept != nullptr)
        for (auto& passkey : login->passkeys)
            for (const auto& current : kept->passkeys)
                if (current.credential_id == passkey.credential_id)
                    passkey.sign_count = std::max(passkey.sign_count, current.sign_count);
    return out;
}

std::optional<HistoryEvent> restore_version(const HistoryState& state, const RestoreServices& services) {
    const auto row = selected_row(state);
    if (!row || row->kind == HistoryRow::Kind::Current) return std::nullopt;
    if (row->kind == HistoryRow::Kind::PreviousPassword)
        return copy_previous_password(state, row->index, services);
    // The rows are derived from the state, but the permission, the loaded list and the index are
    // tested again before the version is read.
    if (!state.can_restore || state.versions_state != VersionsState::Loaded ||
        row->index >= state.versions.size())
        return std::nullopt;
    const vault::Item version = state.versions[row->index].item;
    if (services.vault == nullptr || !services.vault->holds_unlocked()) return std::nullopt;
    const std::int64_t now = services.now_ms ? services.now_ms() : vault::current_time_millis();
    const auto result = services.vault->with_unlocked(
        [&](vault::db::OpenVault& open) { return write_restored(open, version, now); });
    if (services.notify_vault_changed) services.notify_vault_changed();
    if (!result) {
        if (services.log)
            services.log("kestrava: could not restore the version: " + result.error().message());
        return std::nullopt;
    }
    if (services.request_sync) services.request_sync();
    return HistoryRestored{};
}

}  // namespace kestrava::command::details::history
