// A .1pux archive into an ImportResult: the document taken out of the zip, read into records,
// indexed, and every entry that is not archived converted in document order.
#include "kestrava/vault/transfer/onepux.hpp"
#include "transfer/onepux/zip_entry.hpp"

namespace kestrava::vault::transfer::onepux {

// Drives the import from archive bytes to finished items, with overloads that fill in the clock
// and the context and end in one function for the archive and one for the document text. The text
// is read into records completely before anything is converted, because the index is built over
// the entries of all vaults. Conversion then moves the entries out one by one. A failure or a stop
// at any stage gives up the whole result, not just the entry at hand.
std::expected<ImportResult, ImportFailure> parse_1pux_export(std::span<const std::uint8_t> archive) {
    return parse_1pux_export(archive, current_time_millis());
}

std::expected<ImportResult, ImportFailure> parse_1pux_export(std::span<const std::uint8_t> archive,
                                                             std::int64_t now) {
    return parse_1pux_export(archive, ImportContext{.now = now, .stop = {}});
}

std::expected<ImportResult, ImportFailure> parse_1pux_export(std::span<const std::uint8_t> archive,
                                                             const ImportContext& context) {
    auto entry = detail::read_export_data_entry(archive, kMaxExportDataBytes);
    if (!entry) return std::unexpected(entry.error());
    // The inflated document is wiped by its buffer whichever way this returns.
    return import_export_data(entry->data.text(), entry->attachments, context);
}

std::expected<ImportResult, ImportFailure> import_export_data(std::string_view text,
                                                              std::uint64_t attachments, std::int64_t now) {
    return import_export_data(text, attachments, ImportContext{.now = now, .stop = {}});
}

std::expected<ImportResult, ImportFailure> import_export_data(std::string_view text,
                                                              std::uint64_t attachments,
                                                              const ImportContext& context) {
    const std::int64_t now = context.now;
    auto document = read_export_data(text, context);
    if (!document) return std::unexpected(std::move(document.error()));

    // Vaults of all accounts go into one list, in document order; the account they came from is
    // not kept.
    std::vector<Vault> vaults;
    std::size_t slots = 0;
    for (Account& account : document->accounts) {
        for (Vault& vault : account.vaults) {
            // Counted before the move empties the vault. Archived entries are included, so this is
            // an upper bound for the reservation.
            slots += vault.items.size();
            vaults.push_back(std::move(vault));
        }
    }
    // Must come before the loop below, which moves the entries away.
    const EntryIndex index = build_1pux_entry_index(vaults);
    // A single vault's name tells the items nothing apart, so the name is passed on only when
    // there are several.
    const bool named = vaults.size() > 1;

    ImportResult result;
    result.source = ImportSource::OnePassword;
    result.attachments = attachments;
    result.items.reserve(slots);
    for (Vault& vault : vaults) {
        for (auto& entry : vault.items) {
            if (!entry) continue;
            if (entry->state == "archived") {
                ++result.archived;
                continue;
            }
            // Asked at 0, 256, 512 and so on converted items, which keeps the cost of asking low.
            if ((result.items.size() & 255) == 0 && context.stopped())
                return std::unexpected(ImportStopped{});
            std::optional<std::string_view> name;
            if (named) name = vault.attrs.name.view();
            // Field values are indices into document->values, so the document has to live until
            // the last entry is converted.
            auto item = convert_1pux_items(std::move(*entry), document->values, name, index, now);
            if (!item) return std::unexpected(item.error());
            result.items.push_back(std::move(*item));
        }
    }
    return result;
}

}  // namespace kestrava::vault::transfer::onepux
