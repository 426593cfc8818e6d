// The CSV import: a small reader of the one CSV dialect exports use, the header names that
// give each column its role, and the conversion of one row into one item.
#include "kestrava/vault/transfer/csv_import.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"

namespace kestrava::vault::transfer {
namespace {

using Row = SecretVector<SecretString>;

// Reads one record at a time. Strict about form: a quoted field must close and be followed by
// a separator or a record end, a double quote may not stand inside an unquoted field, and the
// record's bytes must be UTF-8.
class CsvReader {
public:
    enum class Next { Record, End, Unreadable };

    explicit CsvReader(std::string_view in) : in_(in) {}

    // Fills `fields` with the next record's fields, reusing its texts.
    Next next(Row& fields) {
        // Empty lines are no records.
        while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
        if (pos_ >= in_.size()) return Next::End;
        const std::size_t start = pos_;
        std::size_t count = 0;
        for (;;) {
            if (count == fields.size()) fields.emplace_back();
            SecretString& field = fields[count++];
            field.clear();
            if (in_[pos_] == '"') {
                ++pos_;
                for (;;) {
                    const std::size_t quote = in_.find('"', pos_);
                    if (quote == std::string_view::npos) return unreadable();
                    field.append(in_.substr(pos_, quote - pos_));
                    pos_ = quote + 1;
                    if (pos_ < in_.size() && in_[pos_] == '"') {
                        field.push_back('"');
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (pos_ < in_.size() && !is_field_end(in_[pos_])) return unreadable();
            } else {
                std::size_t end = in_.find_first_of(",\r\n\"", pos_);
                if (end == std::string_view::npos) end = in_.size();
                if (end < in_.size() && in_[end] == '"') return unreadable();
                field.append(in_.substr(pos_, end - pos_));
                pos_ = end;
            }
            if (pos_ >= in_.size()) break;
            if (in_[pos_] == ',') {
                ++pos_;
                if (pos_ < in_.size()) continue;
                // A separator at the very end leaves one more, empty field.
                if (count == fields.size()) fields.emplace_back();
                fields[count++].clear();
                break;
            }
            if (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n') ++pos_;
            ++pos_;
            break;
        }
        fields.resize(count);
        if (!json_utf8_valid(in_.substr(start, pos_ - start))) return unreadable();
        return Next::Record;
    }

private:
    static bool is_field_end(char c) { return c == ',' || c == '\n' || c == '\r'; }
    Next unreadable() {
        pos_ = in_.size();
        return Next::Unreadable;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
};

enum Role : std::size_t {
    kTitle,
    kSite,
    kUsername,
    kPassword,
    kNotes,
    kCode,
    kFavorite,
    kFolder,
    kType,
    kCreated,
    kExtraFields,
    kArchived,
    kRoleCount,
};

struct HeaderName {
    std::string_view name;
    Role role;
};

constexpr std::array<HeaderName, 35> kHeaderNames{{
    {"name", kTitle},          {"title", kTitle},
    {"url", kSite},            {"uri", kSite},
    {"website", kSite},        {"loginuri", kSite},
    {"websiteaddress", kSite}, {"user", kUsername},
    {"login", kUsername},      {"email", kUsername},
    {"username", kUsername},   {"emailaddress", kUsername},
    {"loginusername", kUsername}, {"password", kPassword},
    {"loginpassword", kPassword}, {"note", kNotes},
    {"notes", kNotes},         {"extra", kNotes},
    {"comment", kNotes},       {"comments", kNotes},
    {"otp", kCode},            {"totp", kCode},
    {"otpauth", kCode},        {"logintotp", kCode},
    {"fav", kFavorite},        {"favorite", kFavorite},
    {"tags", kFolder},         {"folder", kFolder},
    {"grouping", kFolder},     {"type", kType},
    {"timecreated", kCreated}, {"fields", kExtraFields},
    {"archived", kArchived},   {"archivedat", kArchived},
    {"archiveddate", kArchived},
}};

// ASCII letters (lowered) and digits only: "Login URI", "login_uri" and "LOGINURI" agree.
std::string normalise_header(std::string_view header) {
    std::string out;
    for (char c : header) {
        const char lower = vault::detail::ascii_lower(c);
        if ((lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9')) out.push_back(lower);
    }
    return out;
}

using Columns = std::array<std::optional<std::size_t>, kRoleCount>;

Columns assign_roles(const Row& header) {
    Columns columns;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string name = normalise_header(header[i].view());
        for (const HeaderName& known : kHeaderNames) {
            if (known.name == name) {
                if (!columns[known.role]) columns[known.role] = i;
                break;
            }
        }
    }
    return columns;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (vault::detail::equal_ignoring_ascii_case(text, w)) return true;
    }
    return false;
}

std::optional<std::int64_t> read_decimal_i64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Each "label: value" line of the extra-fields text becomes a concealed custom field.
void add_extra_fields(ImportItem& item, std::string_view text) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
        const std::size_t cut = line.find(": ");
        if (cut == std::string_view::npos) continue;
        add_custom_field(item, line.substr(0, cut), line.substr(cut + 2), CustomFieldKind::Concealed);
    }
}

enum class RowOutcome { Item, Skipped };

// One data row: the item it becomes, or that it is skipped.
std::expected<RowOutcome, VaultError> convert_row(const Row& row, const Columns& columns, std::int64_t now,
                                                  ImportResult& result) {
    auto get = [&](Role role) -> std::string_view {
        const auto& column = columns[role];
        return column && *column < row.size() ? row[*column].view() : std::string_view{};
    };
    const std::string_view site = trim_white_space(get(kSite));
    const std::string_view username = get(kUsername);
    const std::string_view password = get(kPassword);
    const std::string_view notes = get(kNotes);
    const std::string_view code = trim_white_space(get(kCode));

    if (site.starts_with("chrome://")) return RowOutcome::Skipped;

    const bool note_row = vault::detail::equal_ignoring_ascii_case(trim_white_space(get(kType)), "note") ||
                          vault::detail::equal_ignoring_ascii_case(site, "http://sn");
    bool login_data = !site.empty() || !trim_white_space(username).empty() || !trim_white_space(password).empty();
    if (!login_data) {
        if (!code.empty()) {
            login_data = true;
        } else if (!note_row && trim_white_space(notes).empty()) {
            return RowOutcome::Skipped;
        }
    }

    ImportItem item;
    item.title = SecretString(trim_white_space(get(kTitle)));
    item.notes = SecretString(notes);
    item.favorite = is_one_of(trim_white_space(get(kFavorite)), {"1", "x", "yes", "true"});

    const std::string_view folder = trim_white_space(get(kFolder));
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == ',' || folder[i] == '\\') {
            add_tag(item, folder.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }

    item.created = read_decimal_i64(trim_white_space(get(kCreated)));

    const std::string_view archived = trim_white_space(get(kArchived));
    if (!archived.empty() && !is_one_of(archived, {"0", "no", "false"})) {
        item.archived = parse_timestamp(archived).value_or(now);
    }

    add_extra_fields(item, get(kExtraFields));

    if (login_data && !note_row) {
        Login login;
        login.username = SecretString(username);
        login.password = SecretString(password);
        if (!site.empty()) login.urls.emplace_back(site);
        if (!code.empty()) {
            if (auto totp = parse_totp_field(code)) {
                login.totp = std::move(*totp);
            } else {
                add_custom_field(item, "TOTP", code, CustomFieldKind::Concealed);
            }
        }
        item.content = std::move(login);
    }

    auto finished = finish_import_item(std::move(item), now);
    if (!finished) return std::unexpected(finished.error());
    result.items.push_back(std::move(*finished));
    return RowOutcome::Item;
}

}  // namespace

std::expected<ImportResult, ImportFailure> import_csv(std::string_view text) {
    return import_csv(text, current_time_millis());
}

std::expected<ImportResult, ImportFailure> import_csv(std::string_view text, std::int64_t now) {
    CsvReader reader(text);
    Row row;
    if (reader.next(row) != CsvReader::Next::Record) return std::unexpected(ImportError::Unrecognized);
    const Columns columns = assign_roles(row);
    if (!columns[kPassword] && !columns[kUsername]) return std::unexpected(ImportError::Unrecognized);

    ImportResult result;
    result.source = ImportSource::Csv;
    for (;;) {
        const CsvReader::Next next = reader.next(row);
        if (next == CsvReader::Next::End) break;
        if (next == CsvReader::Next::Unreadable) return std::unexpected(ImportError::Invalid);
        auto outcome = convert_row(row, columns, now, result);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == RowOutcome::Skipped) ++result.skipped_rows;
    }
    return result;
}

}  // namespace kestrava::vault::transfer
