// Putting one foreign record together into a vault item, shared by every import reader.
#include "kestrava/vault/transfer/import_common.hpp"

#include <algorithm>

#include "crypto/random_source.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault::transfer {

// Takes a record from a reader's loose ImportItem to a finished vault Item, and puts import errors
// into words. A reader fills the ImportItem through the add_ helpers and keep_previous_passwords,
// which drop blank values, then hands it over to finish_import_item. That call draws the
// identifier, derives a missing title, cleans the notes and fills in missing times.
// keep_previous_passwords looks at the content to see whether it is a Login, so the content has to
// be set before it is called.
std::string_view import_error_message(ImportError e) noexcept {
    switch (e) {
        case ImportError::Unrecognized:
            return "the file is not an export of a supported format";
        case ImportError::Encrypted:
            return "the export is password-protected";
        case ImportError::Invalid:
            return "the file is damaged or incomplete";
        case ImportError::TooLarge:
            return "the file is too large";
        case ImportError::WrongPassword:
            return "wrong backup password";
        case ImportError::NewerVersion:
            return "the backup was made by a newer version";
        case ImportError::Unreadable:
            return "the file could not be read";
    }
    return "";
}

// A failure that holds no refusal, such as a stopped import, has no error code and gives nullopt.
std::optional<ImportError> import_error_of(const ImportFailure& failure) noexcept {
    if (const auto* refusal = std::get_if<ImportRefusal>(&failure)) return refusal->error;
    return std::nullopt;
}

void add_tag(ImportItem& item, std::string_view text) {
    const std::string_view tag = trim_white_space(text);
    if (tag.empty()) return;
    // Compared after trimming and by exact bytes: " work " repeats "work", while "Work" is a
    // second tag.
    if (std::ranges::any_of(item.tags, [&](const SecretString& t) { return t.view() == tag; })) return;
    item.tags.emplace_back(tag);
}

void add_custom_field(ImportItem& item, std::string_view label, std::string_view value,
                      CustomFieldKind kind) {
    // Trimming only decides whether there is a value at all; what is stored keeps its outer white
    // space, which may belong to a password. The label is stored trimmed.
    if (trim_white_space(value).empty()) return;
    item.fields.push_back(CustomField{.label = trim_white_space(label), .value = value, .kind = kind});
}

void add_column_field(ImportItem& item, const SharedLabel& label, std::string_view value,
                      CustomFieldKind kind) {
    if (trim_white_space(value).empty()) return;
    // The shared label is stored as given, without the trimming that add_custom_field does.
    item.fields.push_back(CustomField{.label = label, .value = value, .kind = kind});
}

void keep_previous_passwords(ImportItem& item, SecretVector<PreviousPassword> previous) {
    // Newest first, so the cut below drops the oldest from the history. The stable sort leaves
    // passwords with equal times in the order they came.
    std::ranges::stable_sort(previous, [](const PreviousPassword& a, const PreviousPassword& b) {
        return a.replaced_at > b.replaced_at;
    });
    auto* login = std::get_if<Login>(&item.content);
    std::size_t kept = 0;
    if (login != nullptr) {
        // Stays 0 when the content is not a Login, and then the loop below turns the whole history
        // into fields.
        kept = std::min(previous.size(), kMaxPreviousPasswords);
        login->previous_passwords.assign(std::make_move_iterator(previous.begin()),
                                         std::make_move_iterator(previous.begin() + std::ptrdiff_t(kept)));
    }
    // Starts at `kept` because the entries before it have been moved from. The fields carry the
    // password but not its replacement time.
    for (std::size_t i = kept; i < previous.size(); ++i)
        add_custom_field(item, "previous password", previous[i].password.view(), CustomFieldKind::Concealed);
}

std::optional<std::string> site_host(std::string_view text) {
    auto url = parse_url(text);
    if (!url) {
        SecretString with_scheme("https://");
        with_scheme.append(text);
        url = parse_url(with_scheme.view());
    }
    // An empty host ("foo://") names no site.
    if (!url || url->host_kind == UrlHostKind::None || url->host.empty()) return std::nullopt;
    return std::string(url->host.view());
}

namespace {

SecretString import_title(const ImportItem& item) {
    if (!item.title.empty()) return item.title;
    const auto* login = std::get_if<Login>(&item.content);
    if (login == nullptr) return {};
    // Only the first address is tried; if it names no site, the username becomes the title, even
    // when that is empty.
    if (!login->urls.empty()) {
        if (auto host = site_host(login->urls.front().view())) return SecretString(*host);
    }
    return login->username;
}

SecretString import_notes(std::string_view notes) {
    SecretString out;
    // The output is never longer than the input, so this one reservation is enough.
    out.reserve(notes.size());
    // Line ends of every convention become one line feed each: CR LF, a lone CR, and CRs
    // doubled in front of a LF by a text-mode copy of a CR LF file (CR CR LF).
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i] != '\r') {
            out.push_back(notes[i]);
            continue;
        }
        // `run` ends just past the CRs. In "a\r\r\nb" it stops at the LF, index 3: one line feed
        // is written and the scan goes on at "b".
        std::size_t run = i;
        while (run < notes.size() && notes[run] == '\r') ++run;
        if (run < notes.size() && notes[run] == '\n') {
            out.push_back('\n');
            i = run;
        } else {
            for (; i < run; ++i) out.push_back('\n');
            // Undoes the coming ++i, so the character after the lone CRs is not skipped.
            --i;
        }
    }
    // Only the end is trimmed; indentation at the start of the notes stays.
    const std::size_t kept = trim_white_space_end(out.view()).size();
    return SecretString(out.view().substr(0, kept));
}

}  // namespace

std::expected<Item, VaultError> finish_import_item(ImportItem item) {
    return finish_import_item(std::move(item), current_time_millis());
}

std::expected<Item, VaultError> finish_import_item(ImportItem item, std::int64_t now) {
    ItemId id;
    if (!vault::detail::crypto_random(id.bytes.data(), id.bytes.size()))
        return std::unexpected(VaultError::Random);
    // Marks the random bytes as a version 4 UUID: the high half of byte 6 becomes 4 (0xAB turns
    // into 0x4B), and the top two bits of byte 8 become binary 10 (0xFF turns into 0xBF).
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);

    // Has to run before item.content is moved below, since the fallback title reads the login's
    // addresses and username.
    SecretString title = import_title(item);
    Item out{
        .id = id,
        .title = std::move(title),
        .content = std::move(item.content),
        .notes = import_notes(item.notes.view()),
        .tags = std::move(item.tags),
        .favorite = item.favorite,
        .fields = std::move(item.fields),
        .created_at = item.created.value_or(now),
        .updated_at = item.updated.value_or(item.created.value_or(now)),
        .archived_at = item.archived,
        .site_icon = std::nullopt,
    };
    return out;
}

}  // namespace kestrava::vault::transfer
