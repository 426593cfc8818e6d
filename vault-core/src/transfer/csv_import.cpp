// The CSV import: a small reader of the one CSV dialect exports use, the header names that
// give each column its role, and the conversion of one row into one item. Columns no role
// takes are kept as custom fields of their rows; the application's own export is recognised
// by its fixed columns and read back whole.
#include "kestrava/vault/transfer/csv_import.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <optional>

#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/phone/dates.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transfer/csv_export.hpp"
#include "support/ascii.hpp"
#include "transfer/csv_own_columns.hpp"

namespace kestrava::vault::transfer {
namespace {

// One record: its fields as views into the text, or into `unquoted` where a doubled quote had
// to be undone. Fields past `kept` are only counted, never held.
struct Record {
    std::vector<std::string_view> fields;
    // One slot per kept field, reused from row to row; a deque, so that growing it never moves
    // a slot an earlier field of the same record still points into.
    std::deque<SecretString> unquoted;
    std::uint64_t unnamed_values = 0;  // non-blank fields past the kept ones
};

// Reads one record at a time. Strict about form: a quoted field must close and be followed by
// a separator or a record end, a double quote may not stand inside an unquoted field, and the
// record's bytes must be UTF-8.
class CsvReader {
  public:
    enum class Next { Record, End, Unreadable, TooManyFields };

    explicit CsvReader(std::string_view in, char separator = ',')
        : in_(in), separator_(separator), stops_{separator, '\r', '\n', '"'} {}

    // Fills `record` with the next record's first `kept` fields (all of them up to the cap
    // when `kept` is SIZE_MAX).
    Next next(Record& record, std::size_t kept) {
        // Empty lines are no records.
        while (pos_ < in_.size() && (in_[pos_] == '\n' || in_[pos_] == '\r')) ++pos_;
        if (pos_ >= in_.size()) return Next::End;
        const std::size_t start = pos_;
        record.fields.clear();
        record.unnamed_values = 0;
        std::size_t count = 0;
        for (;;) {
            if (++count > kMaxCsvFields) return stop(Next::TooManyFields);
            const bool keep = count <= kept;
            std::string_view field;
            if (in_[pos_] == '"') {
                ++pos_;
                const std::size_t open = pos_;
                bool doubled = false;
                for (;;) {
                    const std::size_t quote = in_.find('"', pos_);
                    if (quote == std::string_view::npos) return stop(Next::Unreadable);
                    pos_ = quote + 1;
                    if (pos_ < in_.size() && in_[pos_] == '"') {
                        doubled = true;
                        ++pos_;
                        continue;
                    }
                    break;
                }
                field = in_.substr(open, pos_ - 1 - open);
                if (doubled && keep) field = undouble(record, count - 1, field);
                if (pos_ < in_.size() && !is_field_end(in_[pos_])) return stop(Next::Unreadable);
            } else {
                std::size_t end = in_.find_first_of(std::string_view(stops_.data(), stops_.size()), pos_);
                if (end == std::string_view::npos) end = in_.size();
                if (end < in_.size() && in_[end] == '"') return stop(Next::Unreadable);
                field = in_.substr(pos_, end - pos_);
                pos_ = end;
            }
            if (keep) {
                record.fields.push_back(field);
            } else if (!trim_white_space(field).empty()) {
                ++record.unnamed_values;
            }
            if (pos_ >= in_.size()) break;
            if (in_[pos_] == separator_) {
                ++pos_;
                if (pos_ < in_.size()) continue;
                // A separator at the very end leaves one more, empty field.
                if (count + 1 <= kept) record.fields.emplace_back();
                break;
            }
            if (in_[pos_] == '\r' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '\n') ++pos_;
            ++pos_;
            break;
        }
        if (!json_utf8_valid(in_.substr(start, pos_ - start))) return stop(Next::Unreadable);
        return Next::Record;
    }

  private:
    bool is_field_end(char c) const { return c == separator_ || c == '\n' || c == '\r'; }
    Next stop(Next why) {
        pos_ = in_.size();
        return why;
    }
    static std::string_view undouble(Record& record, std::size_t slot, std::string_view quoted) {
        if (record.unquoted.size() <= slot) record.unquoted.resize(slot + 1);
        SecretString& out = record.unquoted[slot];
        out.clear();
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            out.push_back(quoted[i]);
            if (quoted[i] == '"') ++i;  // the second of a doubled quote
        }
        return out.view();
    }

    std::string_view in_;
    char separator_;
    std::array<char, 4> stops_;  // what ends an unquoted field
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

constexpr std::array<HeaderName, 38> kHeaderNames{{
    {"name", kTitle},
    {"title", kTitle},
    {"account", kTitle},
    {"url", kSite},
    {"uri", kSite},
    {"website", kSite},
    {"loginuri", kSite},
    {"websiteaddress", kSite},
    {"user", kUsername},
    {"login", kUsername},
    {"email", kUsername},
    {"username", kUsername},
    {"emailaddress", kUsername},
    {"loginusername", kUsername},
    {"loginname", kUsername},
    {"password", kPassword},
    {"loginpassword", kPassword},
    {"pwd", kPassword},
    {"note", kNotes},
    {"notes", kNotes},
    {"extra", kNotes},
    {"comment", kNotes},
    {"comments", kNotes},
    {"otp", kCode},
    {"totp", kCode},
    {"otpauth", kCode},
    {"logintotp", kCode},
    {"fav", kFavorite},
    {"favorite", kFavorite},
    {"tags", kFolder},
    {"folder", kFolder},
    {"grouping", kFolder},
    {"type", kType},
    {"timecreated", kCreated},
    {"fields", kExtraFields},
    {"archived", kArchived},
    {"archivedat", kArchived},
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

// The role a header names, if the table knows it.
std::optional<Role> role_of(std::string_view header) {
    const std::string normalised = normalise_header(header);
    for (const HeaderName& known : kHeaderNames) {
        if (known.name == normalised) return known.role;
    }
    return std::nullopt;
}

// Whether a cell is written as column names are: a few words of letters and a few marks, a
// number only where it closes the name ("Column 2", "RfFieldsV2"). Values look otherwise: an
// address ("@", "://"), a number inside a text or standing alone, the marks passwords are made
// of, or the spacing of a sentence. Length says nothing: some exports write long names.
bool reads_as_column_name(std::string_view cell) {
    constexpr std::size_t kMostSpaces = 3;
    constexpr std::string_view kMarks = " _-./()#&'";
    const std::string_view text = trim_white_space(cell);
    if (text.empty()) return false;
    if (text.find('@') != std::string_view::npos || text.find("://") != std::string_view::npos ||
        text.find("  ") != std::string_view::npos)
        return false;
    std::size_t spaces = 0;
    bool letter = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (vault::detail::is_ascii_digit(c)) {
            if (!letter) return false;
            while (i < text.size() && vault::detail::is_ascii_digit(text[i])) ++i;
            return i == text.size();
        }
        if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letter = true;
        } else if (kMarks.find(c) == std::string_view::npos || (c == ' ' && ++spaces > kMostSpaces)) {
            return false;
        }
    }
    return letter;
}

// A column kept as custom fields: where it is, its header as the label, and whether its header
// names a secret.
struct KeptColumn {
    std::size_t column;
    std::string label;
    CustomFieldKind kind;
    SharedLabel field_label;  // the label, trimmed, that every field of the column shares
};

struct Columns {
    std::array<std::optional<std::size_t>, kRoleCount> roles;
    std::vector<KeptColumn> kept;
    // The application's own export: its fixed columns, and its extra columns read into the
    // contents of cards, identities, keys, accounts and networks.
    bool own = false;
    std::optional<std::size_t> updated;
    struct OwnCell {
        std::size_t column;
        OwnColumn member;
        std::string name;
    };
    std::vector<OwnCell> own_columns;
    std::string extra_fields_header;  // labels a value of the fields cell that names none
};

using Header = std::vector<std::string>;

Columns assign_columns(const Header& header) {
    Columns columns;
    columns.own = header.size() >= kCsvColumns.size() &&
                  std::equal(kCsvColumns.begin(), kCsvColumns.end(), header.begin());
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string& name = header[i];
        if (columns.own) {
            if (i == 11) {
                columns.updated = i;
                continue;
            }
            if (i == 10) {
                columns.roles[kCreated] = i;
                continue;
            }
            if (i >= kCsvColumns.size()) {
                if (name.starts_with("site_icon_")) continue;  // a cache, fetched again
                if (auto own = own_column(name)) {
                    columns.own_columns.push_back({i, *own, name});
                    continue;
                }
            }
        }
        bool taken = false;
        if (const std::optional<Role> role = role_of(name); role && !columns.roles[*role]) {
            columns.roles[*role] = i;
            if (*role == kExtraFields) columns.extra_fields_header = std::string(trim_white_space(name));
            taken = true;
        }
        if (!taken) {
            columns.kept.push_back({i, name,
                                    looks_secret(name) ? CustomFieldKind::Concealed : CustomFieldKind::Text,
                                    SharedLabel(trim_white_space(name))});
        }
    }
    return columns;
}

// How the first row reads. It is the header only when it reads as one: three in four of its
// cells at least are known names or written as names, and it names a user name or a password
// and a title or a site (or it holds nothing but known names). A data row whose folder is
// "Email" or whose password is "password" names a role by chance; its other cells are values.
struct FirstRow {
    bool header = false;
    bool only_names = false;  // every cell that is not blank is a known name
};

FirstRow read_first_row(const std::vector<std::string>& cells, const Columns& columns) {
    if (columns.own) return {true, true};
    std::size_t filled = 0, names = 0, name_like = 0;
    for (const std::string& cell : cells) {
        if (trim_white_space(cell).empty()) continue;
        ++filled;
        if (role_of(cell)) {
            ++names;
            ++name_like;
        } else if (reads_as_column_name(cell)) {
            ++name_like;
        }
    }
    const auto has = [&](Role role) { return columns.roles[role].has_value(); };
    FirstRow out;
    out.only_names = filled > 0 && names == filled;
    out.header = filled > 0 && 4 * name_like >= 3 * filled && (has(kUsername) || has(kPassword)) &&
                 (has(kTitle) || has(kSite) || out.only_names);
    return out;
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

// The lines of a cell, a CR before a LF dropped.
template <typename F>
void for_each_line(std::string_view text, F&& line_of) {
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
        line_of(line);
    }
}

// Each "label: value" line of the extra-fields text becomes a concealed custom field; a line
// without ": " goes on the value before it (a value of several lines), or, at the top of the
// cell, is a value of its own under the column's header.
void add_extra_fields(ImportItem& item, std::string_view text, std::string_view header) {
    std::vector<std::pair<std::string_view, SecretString>> fields;
    for_each_line(text, [&](std::string_view line) {
        const std::size_t cut = line.find(": ");
        if (cut != std::string_view::npos) {
            fields.emplace_back(line.substr(0, cut), SecretString(line.substr(cut + 2)));
        } else if (!fields.empty()) {
            fields.back().second.push_back('\n');
            fields.back().second.append(line);
        } else if (!trim_white_space(line).empty()) {
            fields.emplace_back(header, SecretString(line));
        }
    });
    for (const auto& [label, value] : fields)
        add_custom_field(item, label, value.view(), CustomFieldKind::Concealed);
}

// The fields cell of the own export: a "label: value" line per field (line ends escaped; an
// older export's further lines of a value follow its first). The cell cannot say a field's
// kind, so every field comes back concealed: a value the export wrote in the clear is never
// shown unasked.
void add_own_fields(ImportItem& item, std::string_view text) {
    std::vector<OwnFieldLine> fields;
    for_each_line(text, [&](std::string_view line) {
        if (auto field = read_own_field_line(line)) {
            fields.push_back(std::move(*field));
        } else if (!fields.empty()) {
            fields.back().value.push_back('\n');
            fields.back().value.append(line);
        }
    });
    for (const auto& field : fields)
        add_custom_field(item, field.label.view(), field.value.view(), CustomFieldKind::Concealed);
}

enum class RowOutcome { Item, Skipped };

// The type cell of the own export, as a content kind; none for "login" and anything unknown.
std::optional<ItemContentKind> own_kind(std::string_view type) {
    for (ItemContentKind kind :
         {ItemContentKind::SecureNote, ItemContentKind::CreditCard, ItemContentKind::Identity,
          ItemContentKind::ApiKey, ItemContentKind::Account, ItemContentKind::Wifi}) {
        if (type == content_kind_name(kind)) return kind;
    }
    return std::nullopt;
}

// One data row: the item it becomes, or that it is skipped.
std::expected<RowOutcome, ImportFailure> convert_row(const Record& row, const Columns& columns,
                                                     std::int64_t now, ImportResult& result,
                                                     std::size_t& fields_left) {
    auto cell = [&](std::optional<std::size_t> column) -> std::string_view {
        return column && *column < row.fields.size() ? row.fields[*column] : std::string_view{};
    };
    auto get = [&](Role role) { return cell(columns.roles[role]); };
    const std::string_view site = trim_white_space(get(kSite));
    const std::string_view username = get(kUsername);
    const std::string_view password = get(kPassword);
    const std::string_view notes = get(kNotes);
    const std::string_view code = trim_white_space(get(kCode));
    const std::string_view type = trim_white_space(get(kType));

    // A browser's own page is left out unless someone saved a sign-in for it.
    if (site.starts_with("chrome://") && trim_white_space(username).empty() &&
        trim_white_space(password).empty())
        return RowOutcome::Skipped;

    const std::optional<ItemContentKind> own_type = columns.own ? own_kind(type) : std::nullopt;
    const bool own_login = columns.own && type == "login";
    const bool note_row = (own_type && *own_type == ItemContentKind::SecureNote) ||
                          is_one_of(type, {"note", "secure_note", "securenote"}) ||
                          vault::detail::equal_ignoring_ascii_case(site, "http://sn");
    // A title or a folder is something the user wrote down: a row holding one is kept.
    bool kept_values = !trim_white_space(get(kExtraFields)).empty() ||
                       !trim_white_space(get(kTitle)).empty() || !trim_white_space(get(kFolder)).empty();
    for (const KeptColumn& kept : columns.kept)
        kept_values = kept_values || !trim_white_space(cell(kept.column)).empty();
    for (const auto& own : columns.own_columns)
        kept_values = kept_values || !trim_white_space(cell(own.column)).empty();
    bool login_data =
        !site.empty() || !trim_white_space(username).empty() || !trim_white_space(password).empty();
    if (!login_data && !own_type && !own_login) {
        if (!code.empty()) {
            login_data = true;
        } else if (!note_row && trim_white_space(notes).empty() && !kept_values) {
            return RowOutcome::Skipped;
        }
    }

    ImportItem item;
    item.title = SecretString(trim_white_space(get(kTitle)));
    item.notes = SecretString(notes);
    item.favorite = is_one_of(trim_white_space(get(kFavorite)), {"1", "x", "yes", "true"});

    const std::string_view folder = trim_white_space(get(kFolder));
    if (columns.own) {
        // The own export joins its tags by commas, escaping those inside a tag.
        for (const SecretString& tag : split_own_tags(folder)) add_tag(item, tag.view());
    } else {
        std::size_t piece_start = 0;
        for (std::size_t i = 0; i <= folder.size(); ++i) {
            if (i == folder.size() || folder[i] == ',' || folder[i] == '\\') {
                add_tag(item, folder.substr(piece_start, i - piece_start));
                piece_start = i + 1;
            }
        }
    }

    const std::string_view created = trim_white_space(get(kCreated));
    item.created = columns.own ? parse_timestamp(created) : read_decimal_i64(created);
    if (columns.own) item.updated = parse_timestamp(trim_white_space(cell(columns.updated)));

    const std::string_view archived = trim_white_space(get(kArchived));
    if (!archived.empty() && !is_one_of(archived, {"0", "no", "false"})) {
        item.archived = parse_timestamp(archived).value_or(now);
    }

    if (columns.own) {
        add_own_fields(item, get(kExtraFields));
    } else {
        add_extra_fields(item, get(kExtraFields), columns.extra_fields_header);
    }

    const bool login = own_login || (!own_type && login_data && !note_row);
    if (login) {
        Login content;
        content.username = SecretString(username);
        content.password = SecretString(password);
        if (columns.own) {
            // The own export writes each of a login's sites on a line of its own.
            for_each_line(get(kSite), [&](std::string_view line) {
                if (!trim_white_space(line).empty()) content.urls.emplace_back(trim_white_space(line));
            });
        } else if (!site.empty()) {
            content.urls.emplace_back(site);
        }
        if (!code.empty()) {
            if (auto totp = parse_totp_field(code)) {
                content.totp = std::move(*totp);
            } else {
                add_custom_field(item, "TOTP", code, CustomFieldKind::Concealed);
            }
        }
        item.content = std::move(content);
    } else if (own_type && *own_type != ItemContentKind::SecureNote) {
        item.content = empty_content(*own_type);
    } else if (note_row && !columns.own) {
        // What a note row holds beyond its notes is no part of a note: it is kept beside them.
        add_custom_field(item, "username", username, CustomFieldKind::Text);
        add_custom_field(item, "password", password, CustomFieldKind::Concealed);
        if (!vault::detail::equal_ignoring_ascii_case(site, "http://sn"))  // the mark itself, not a site
            add_custom_field(item, "url", site, CustomFieldKind::Url);
        add_custom_field(item, "TOTP", code, CustomFieldKind::Concealed);
    }
    if (columns.own) {
        // A value no member takes (another kind's column, a text that does not read) stays
        // with the item under its column's name.
        for (const auto& own : columns.own_columns) {
            const std::string_view text = cell(own.column);
            if (!set_own_column(item.content, own.member, text))
                add_custom_field(item, own.name, text, CustomFieldKind::Concealed);
        }
    }
    std::size_t kept_count = 0;
    for (const KeptColumn& kept : columns.kept)
        kept_count += trim_white_space(cell(kept.column)).empty() ? 0 : 1;
    item.fields.reserve(item.fields.size() + kept_count);  // a wide file: no slack in every row
    for (const KeptColumn& kept : columns.kept)
        add_column_field(item, kept.field_label, cell(kept.column), kept.kind);
    if (item.fields.size() > fields_left)
        return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Values));
    fields_left -= item.fields.size();

    auto finished = finish_import_item(std::move(item), now);
    if (!finished) return std::unexpected(ImportFailure(finished.error()));
    result.items.push_back(std::move(*finished));
    return RowOutcome::Item;
}

// The header names a refusal may show: a few, each cut short, never more than names.
std::vector<std::string> shown_columns(const Header& header) {
    constexpr std::size_t kShown = 12, kLength = 40;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < header.size() && out.size() < kShown; ++i) {
        std::string_view name = trim_white_space(header[i]);
        if (name.empty()) continue;
        std::size_t cut = std::min(name.size(), kLength);
        while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        out.emplace_back(name.substr(0, cut));
    }
    return out;
}

// The separator of a file whose first row reads as a header only when split at semicolons or
// tabs (a spreadsheet's export in a language that writes decimal commas).
std::optional<CsvSeparator> other_separator(std::string_view text) {
    for (const auto& [mark, separator] :
         {std::pair{';', CsvSeparator::Semicolon}, std::pair{'\t', CsvSeparator::Tab}}) {
        CsvReader reader(text, mark);
        Record record;
        if (reader.next(record, SIZE_MAX) != CsvReader::Next::Record || record.fields.size() < 2) continue;
        const Header header(record.fields.begin(), record.fields.end());
        if (read_first_row(header, assign_columns(header)).header) return separator;
    }
    return std::nullopt;
}

}  // namespace

std::expected<ImportResult, ImportFailure> import_csv(std::string_view text) {
    return import_csv(text, ImportContext{.now = current_time_millis(), .stop = {}});
}

std::expected<ImportResult, ImportFailure> import_csv(std::string_view text, std::int64_t now) {
    return import_csv(text, ImportContext{.now = now, .stop = {}});
}

std::expected<ImportResult, ImportFailure> import_csv(std::string_view text, const ImportContext& context) {
    CsvReader reader(text);
    Record record;
    const CsvReader::Next first = reader.next(record, SIZE_MAX);
    if (first == CsvReader::Next::TooManyFields)
        return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Fields));
    if (first != CsvReader::Next::Record) {
        // Quoted cells of another separator do not read with commas at all.
        ImportRefusal refusal(ImportError::Unrecognized);
        if (first == CsvReader::Next::Unreadable)
            refusal.separator = other_separator(text).value_or(CsvSeparator::Comma);
        return std::unexpected(std::move(refusal));
    }
    const Header header(record.fields.begin(), record.fields.end());
    const Columns columns = assign_columns(header);
    if (const FirstRow first_row = read_first_row(header, columns); !first_row.header) {
        // A first row that does not read as a header may be a data row (its cells values, a
        // password among them): only a row of nothing but known names is ever shown.
        ImportRefusal refusal(ImportError::Unrecognized);
        if (const auto separator = other_separator(text)) {
            refusal.separator = *separator;
        } else if (first_row.only_names) {
            refusal.columns = shown_columns(header);
        } else {
            refusal.no_header = true;
        }
        return std::unexpected(std::move(refusal));
    }

    ImportResult result;
    result.source = ImportSource::Csv;
    std::vector<bool> kept_used(columns.kept.size(), false);
    std::size_t fields_left = import_field_budget(text.size());
    std::size_t rows = 0;
    for (;;) {
        const CsvReader::Next next = reader.next(record, header.size());
        if (next == CsvReader::Next::End) break;
        if (next == CsvReader::Next::Unreadable) return std::unexpected(ImportError::Invalid);
        if (next == CsvReader::Next::TooManyFields)
            return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Fields));
        if (++rows > kMaxCsvRows)
            return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Rows));
        if ((rows & 1023) == 0 && context.stopped()) return std::unexpected(ImportStopped{});
        result.unnamed_values += record.unnamed_values;
        for (std::size_t k = 0; k < columns.kept.size(); ++k) {
            const std::size_t column = columns.kept[k].column;
            if (column < record.fields.size() && !trim_white_space(record.fields[column]).empty())
                kept_used[k] = true;
        }
        auto outcome = convert_row(record, columns, context.now, result, fields_left);
        if (!outcome) return std::unexpected(std::move(outcome.error()));
        if (*outcome == RowOutcome::Skipped) ++result.skipped_rows;
        if (result.items.size() > kMaxImportItems)
            return std::unexpected(ImportRefusal(ImportError::TooLarge, ImportLimit::Items));
    }
    // Only the columns that held a value on some row are named as kept.
    for (std::size_t k = 0; k < columns.kept.size(); ++k) {
        if (kept_used[k]) result.kept_columns.push_back(columns.kept[k].label);
    }
    return result;
}

}  // namespace kestrava::vault::transfer
