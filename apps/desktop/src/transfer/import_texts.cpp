/*
 * Turns failures and counts into lines for the import window, looking each text up through
 * i18n::tr. A refused file passes through a chain of tests that runs from the most telling detail
 * down to the plain text of its error kind. The notes about columns are built by one helper for
 * both the preview and the done page, with a flag choosing the tense. Lines whose count is zero
 * are left out, so an empty list means there is nothing to tell.
 */
#include "transfer/import_texts.hpp"

#include <algorithm>

#include "i18n/translations.hpp"

namespace kestrava::transfer {

std::string_view import_error_key(vault::transfer::ImportError error) {
    using enum vault::transfer::ImportError;
    // Without a default label the compiler can warn when a new enumerator has no key; a value
    // outside the enumeration falls through to the internal error.
    switch (error) {
        case Unrecognized:
            return "errors.importUnrecognized";
        case Encrypted:
            return "errors.importEncrypted";
        case Invalid:
            return "errors.importInvalid";
        case TooLarge:
            return "errors.importTooLarge";
        case WrongPassword:
            return "errors.importWrongPassword";
        case NewerVersion:
            return "errors.importNewerVersion";
        case Unreadable:
            return "errors.importUnreadable";
    }
    return "errors.internal";
}

std::string import_error_text(vault::transfer::ImportError error) {
    return i18n::tr(import_error_key(error));
}

std::string internal_error_text() {
    return i18n::tr("errors.internal");
}

// The first matching test wins, so a refusal that carries several details shows just one of them.
// Each test also checks the error kind, so a detail set beside another kind is ignored.
std::string import_failure_text(const ReadFailed& failed) {
    if (!failed.error) return internal_error_text();
    using vault::transfer::ImportLimit;
    // With no limit named, TooLarge skips the switch and ends at the general text below.
    if (*failed.error == ImportError::TooLarge && failed.limit != ImportLimit::None) {
        switch (failed.limit) {
            case ImportLimit::Items:
                return i18n::tr("errors.importTooManyItems",
                                {{"count", std::to_string(vault::transfer::kMaxImportItems)}});
            case ImportLimit::Rows:
                return i18n::tr("errors.importTooManyRows",
                                {{"count", std::to_string(vault::transfer::kMaxCsvRows)}});
            case ImportLimit::Fields:
                return i18n::tr("errors.importTooManyFields",
                                {{"count", std::to_string(vault::transfer::kMaxCsvFields)}});
            // None cannot get here past the condition above; it is listed so that the switch
            // covers the whole enumeration.
            case ImportLimit::Values:
            case ImportLimit::None:
                return i18n::tr("errors.importTooManyValues");
        }
    }
    // Encoding comes before the tests on separator, header and columns, since those describe a CSV
    // whose text could be read at all.
    if (*failed.error == ImportError::Unrecognized && failed.encoding == TextEncoding::Utf16)
        return i18n::tr("errors.importUtf16");
    if (*failed.error == ImportError::Unrecognized && failed.encoding == TextEncoding::SingleByte)
        return i18n::tr("errors.importNotUtf8");
    // A wrong separator is told before a missing header or missing columns: it explains why the
    // header did not read, and naming it tells the user more.
    if (*failed.error == ImportError::Unrecognized &&
        failed.separator == vault::transfer::CsvSeparator::Semicolon)
        return i18n::tr("errors.importSemicolons");
    if (*failed.error == ImportError::Unrecognized && failed.separator == vault::transfer::CsvSeparator::Tab)
        return i18n::tr("errors.importTabs");
    if (*failed.error == ImportError::Unrecognized && failed.no_header)
        return i18n::tr("errors.importNoHeaderRow");
    // Last of the details: the header was read, so its names can be shown to the user, joined by
    // commas.
    if (*failed.error == ImportError::Unrecognized && !failed.columns.empty()) {
        std::string names;
        for (const auto& name : failed.columns) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        return i18n::tr("errors.importNoLoginColumns", {{"columns", names}});
    }
    return import_error_text(*failed.error);
}

namespace {

// A name cut to kKeptColumnNameLength bytes, never inside a character.
std::string_view cut_name(std::string_view name) {
    if (name.size() <= kKeptColumnNameLength) return name;
    // The name is longer than the cap here, so name[cut] is in range. Stepping back over
    // continuation bytes lands on the first byte of a character, which is then left out whole:
    // with 39 ASCII bytes before a two-byte character, byte 40 is a continuation, so cut drops to
    // 39.
    std::size_t cut = kKeptColumnNameLength;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// A few names, each cut short, then how many more: a file of a thousand columns, or of columns
// with very long names, must not push the window's buttons off the screen.
std::string joined_names(const std::vector<std::string>& names) {
    std::string out;
    // With 11 names, 8 are shown and the remaining 3 are only counted; with 8 or fewer nothing is
    // added after them.
    const std::size_t shown = std::min(names.size(), kNamedKeptColumns);
    for (std::size_t i = 0; i < shown; ++i) {
        if (!out.empty()) out += ", ";
        // A column without a name shows as a dash, so that it still counts visibly among those
        // listed; this also keeps `out` from staying empty, which the comma test relies on.
        if (names[i].empty()) {
            out += "\u2014";
        } else {
            out += cut_name(names[i]);
        }
    }
    if (shown < names.size())
        out += " " + i18n::tr("importWindow.andMore", {{"count", std::to_string(names.size() - shown)}});
    return out;
}

// `done` changes only the line on unnamed values, which has its own wording after the import; the
// kept columns read the same in both places.
std::vector<std::string> kept_columns_notes(const std::vector<std::string>& kept_columns,
                                            std::uint64_t unnamed_values, bool done) {
    std::vector<std::string> out;
    if (!kept_columns.empty()) {
        out.push_back(
            count_text("importWindow.keptColumnsOne", "importWindow.keptColumnsMany", kept_columns.size()) +
            " " + joined_names(kept_columns));
    }
    if (unnamed_values != 0)
        out.push_back(done ? count_text("importWindow.unnamedValuesLeftOne",
                                        "importWindow.unnamedValuesLeftMany", unnamed_values)
                           : count_text("importWindow.unnamedValuesOne", "importWindow.unnamedValuesMany",
                                        unnamed_values));
    return out;
}

}  // namespace

// The preview comes before the import, hence false for `done`.
std::vector<std::string> column_notes(const std::vector<std::string>& kept_columns,
                                      std::uint64_t unnamed_values) {
    return kept_columns_notes(kept_columns, unnamed_values, false);
}

// Said after the import: what it left out, in the past tense.
std::vector<std::string> left_behind_lines(const LeftBehind& left) {
    // Each count is tested first, because count_text would give a line for 0 as well.
    std::vector<std::string> out;
    if (left.archived != 0)
        out.push_back(
            count_text("importWindow.archivedLeftOne", "importWindow.archivedLeftMany", left.archived));
    if (left.attachments != 0)
        out.push_back(count_text("importWindow.attachmentsLeftOne", "importWindow.attachmentsLeftMany",
                                 left.attachments));
    if (left.unsupported_passkeys != 0)
        out.push_back(count_text("importWindow.unsupportedPasskeysLeftOne",
                                 "importWindow.unsupportedPasskeysLeftMany", left.unsupported_passkeys));
    if (left.other_account_keys != 0)
        out.push_back(count_text("importWindow.otherAccountKeysLeftOne",
                                 "importWindow.otherAccountKeysLeftMany", left.other_account_keys));
    // Kept columns and unnamed values share the preview's helper, here with `done` set, and come
    // last.
    for (auto& line : kept_columns_notes(left.kept_columns, left.unnamed_values, true))
        out.push_back(std::move(line));
    return out;
}

std::string count_text(std::string_view one, std::string_view many, std::uint64_t count) {
    // No count is passed here, so the singular text has to carry its number in its own words.
    if (count == 1) return i18n::tr(one);
    const std::string n = std::to_string(count);
    return i18n::tr(many, {{"count", n}});
}

}  // namespace kestrava::transfer
