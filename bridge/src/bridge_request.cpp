// The strict reader of an extension's request. Two passes over the one object: the first reads
// "id" and "method" and checks the whole text, the second reads the kind's members.
#include "kestrava/bridge/bridge_request.hpp"

#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::bridge {
namespace {

using vault::JsonReader;

// How a member's value is read. members_table pairs each name with a form and read_member switches
// on it, so a new form needs a case there. Only optional_text may be null or left out; the other
// forms must be present with a value of their own shape.
enum class Form : std::uint8_t { text, secret, optional_text, texts, flag, field, options };

// One entry of a kind's table. The name is a view, so it must point at text that outlives the
// table; the entries here use string literals.
struct Member {
    std::string_view name;
    Form form;
};

using Members = std::vector<Member>;

// The members of each kind, all required except the optional texts.
Members members_table(RequestKind kind) {
    // Members shared by several kinds. item and optional_item carry the same JSON name with
    // different forms, so a kind lists one or the other, never both: the lookup by name stops at
    // the first match.
    static constexpr Member url{"url", Form::text}, item{"item", Form::text}, rp{"rpId", Form::optional_text},
        optional_item{"item", Form::optional_text}, username{"username", Form::text},
        password{"password", Form::secret}, provider{"provider", Form::text}, account{"account", Form::text},
        link{"link", Form::secret}, challenge{"challenge", Form::text}, user_name{"userName", Form::text};
    switch (kind) {
        case RequestKind::status:
        case RequestKind::show_app:
            return {};
        case RequestKind::search:
            return {{"query", Form::text}};
        case RequestKind::get_item:
        case RequestKind::copy_totp:
            return {item};
        case RequestKind::copy_field:
            return {item, {"field", Form::field}};
        case RequestKind::show_page:
        case RequestKind::suggest:
            return {url};
        case RequestKind::fill:
        case RequestKind::fill_code:
            return {item, url};
        case RequestKind::generate_password:
            return {{"options", Form::options}};
        case RequestKind::check_login:
        case RequestKind::save_login:
            return {url, username, password};
        case RequestKind::update_login:
            return {item, url, username, password};
        case RequestKind::check_sign_in:
            return {url, provider, account};
        case RequestKind::check_code:
            return {url, link};
        case RequestKind::save_code:
            return {url, link, optional_item, {"replace", Form::flag}};
        case RequestKind::save_sign_in:
            return {url, provider, account, optional_item};
        case RequestKind::passkey_find:
            return {url, rp, {"allow", Form::texts}};
        case RequestKind::passkey_sign_in:
            return {url, rp, {"credential", Form::text}, challenge};
        case RequestKind::passkey_offer:
            return {url, rp, {"exclude", Form::texts}, user_name};
        case RequestKind::passkey_create:
            // The longest list, with seven members. The reader tracks the members it has met in an
            // array of eight, so a kind that needs more than eight must enlarge that array too.
            return {
                url,       rp,           {"userId", Form::text}, user_name, {"userDisplayName", Form::text},
                challenge, optional_item};
    }
    return {};
}

// Builds the table for all kinds on the first call and then hands out references that stay valid
// for the rest of the program; the initialisation of a local static is thread-safe. The kind is
// used as an unchecked index, so it must come from a known name or a checked index, as in
// read_bridge_request.
const Members& members_of(RequestKind kind) {
    static const auto table = [] {
        std::array<Members, kRequestKinds.size()> all;
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = members_table(static_cast<RequestKind>(i));
        return all;
    }();
    return table[static_cast<std::size_t>(kind)];
}

// True when no object or array lies 128 levels deep (the outer object is level 1). The text is
// checked as JSON by the reader; this only counts brackets outside strings.
bool depth_allowed(std::string_view text) {
    // Each opening bracket adds one and is tested at once: 127 nested levels pass and the 128th is
    // refused. Brackets within strings don't count, so a long text full of "[" is no deeper than
    // an empty one.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash covers exactly the next character: \" leaves the string open, while in
            // \\" the second backslash is the covered one and the quote closes the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth >= 128) return false;
        } else if (c == '}' || c == ']') {
            // A closing bracket with no opener must not wrap the unsigned count round to a huge
            // value. Such text passes here and is left to the reader.
            if (depth > 0) --depth;
        }
    }
    return true;
}

// A count: an integer from 0 to 2^32 - 1 written without sign, fraction or exponent.
std::optional<std::uint32_t> read_count(JsonReader& reader, std::string_view text) {
    // Requiring a digit first refuses a minus sign, and with it -0, before the number is read. The
    // reader must have been made over this same text, because its positions are used below to cut
    // the number out of it.
    const int c = reader.peek();
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t start = reader.position();
    auto n = reader.read_number();
    if (!n || n->kind != vault::JsonTree::Kind::Uint || n->u > 0xFFFF'FFFFull) return std::nullopt;
    // Looks at the number as written, not at its value: 1.0 and 1e3 are refused although both are
    // whole. 4294967295 passes and 4294967296 already failed the range test above.
    if (text.substr(start, reader.position() - start).find_first_of(".eE") != std::string_view::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(n->u);
}

// Decodes through a SecretString and returns an ordinary copy. Copies moved into a BridgeRequest
// are wiped by its destructor; the two secret members don't come this way but are read directly by
// read_member.
std::optional<std::string> read_plain_text(JsonReader& reader) {
    if (reader.peek() != '"') return std::nullopt;
    vault::SecretString value;
    if (!reader.read_text(value)) return std::nullopt;
    return std::string(value.view());
}

std::optional<bool> read_flag(JsonReader& reader) {
    const int c = reader.peek();
    if (c != 't' && c != 'f') return std::nullopt;
    auto b = reader.read_boolean();
    if (!b) return std::nullopt;
    return *b;
}

// Appends in the order of the array, and an empty array is a success that adds nothing. On failure
// the elements read so far stay in the output, so the caller must drop the request, as
// read_bridge_request does.
bool read_texts(JsonReader& reader, std::vector<std::string>& out) {
    if (reader.peek() != '[' || !reader.begin_array()) return false;
    for (;;) {
        auto more = reader.next_element();
        if (!more) return false;
        if (!*more) return true;
        auto text = read_plain_text(reader);
        if (!text) return false;
        out.push_back(std::move(*text));
    }
}

// An object whose only member is `name`: null or {} for a kind without a position, else a count.
std::optional<BridgeField> read_field(JsonReader& reader, std::string_view text) {
    // The index of the name becomes the enum value, so kFieldKinds and FieldKind must keep the
    // same order.
    auto kind_named = [](std::string_view name) -> std::optional<FieldKind> {
        for (std::size_t i = 0; i < kFieldKinds.size(); ++i) {
            if (kFieldKinds[i] == name) return static_cast<FieldKind>(i);
        }
        return std::nullopt;
    };
    const int c = reader.peek();
    if (c == '"') {
        auto name = read_plain_text(reader);
        if (!name) return std::nullopt;
        auto kind = kind_named(*name);
        // A bare string has no room for a position, so a kind that needs one is refused here and
        // must come as an object holding its count.
        if (!kind || field_has_position(*kind)) return std::nullopt;
        return BridgeField{*kind, 0};
    }
    if (c != '{' || !reader.begin_object()) return std::nullopt;
    std::string_view key;
    auto more = reader.next_member(key);
    if (!more || !*more) return std::nullopt;
    auto kind = kind_named(key);
    if (!kind) return std::nullopt;
    BridgeField field{*kind, 0};
    if (field_has_position(*kind)) {
        auto position = read_count(reader, text);
        if (!position) return std::nullopt;
        field.position = *position;
    } else if (reader.peek() == 'n') {
        if (!reader.read_null()) return std::nullopt;
    } else {
        if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
        std::string_view inner;
        auto any = reader.next_member(inner);
        // A failed read and a member found both refuse: the inner object must be empty.
        if (!any || *any) return std::nullopt;
    }
    // Asks for one more member only to be sure there is none, so an object naming two kinds is
    // refused rather than settled by the first.
    auto after = reader.next_member(key);
    if (!after || *after) return std::nullopt;
    return field;
}

std::optional<GeneratorOptions> read_options(JsonReader& reader, std::string_view text) {
    GeneratorOptions options;
    // In the order of names without "length", which is not a flag: names[i] belongs to flags[i -
    // 1], so "symbols" at 4 sets flags[3]. Changing one list means changing the other.
    bool* const flags[] = {&options.lowercase, &options.uppercase, &options.digits, &options.symbols,
                           &options.avoid_ambiguous};
    static constexpr std::array<std::string_view, 6> names = {"length", "lowercase", "uppercase",
                                                              "digits", "symbols",   "avoidAmbiguous"};
    // The options come as an array in the names' order or as an object with every name once.
    const auto read_option = [&](std::size_t i) {
        if (i == 0) {
            auto length = read_count(reader, text);
            if (length) options.length = *length;
            return length.has_value();
        }
        auto flag = read_flag(reader);
        if (flag) *flags[i - 1] = *flag;
        return flag.has_value();
    };
    const int c = reader.peek();
    if (c == '[') {
        if (!reader.begin_array()) return std::nullopt;
        // Runs one turn past the last name. Turns 0 to 5 each need an element, and turn 6 needs
        // the array to end, so five or seven elements are both refused.
        for (std::size_t i = 0; i <= names.size(); ++i) {
            auto more = reader.next_element();
            if (!more) return std::nullopt;
            if (i == names.size()) return *more ? std::nullopt : std::optional(options);
            if (!*more || !read_option(i)) return std::nullopt;
        }
    }
    if (c != '{' || !reader.begin_object()) return std::nullopt;
    std::array<bool, 6> seen{};
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        std::size_t i = 0;
        while (i < names.size() && names[i] != key) ++i;
        // An unknown name is skipped, unlike in the array form, where an extra element refuses the
        // options.
        if (i == names.size()) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (seen[i]) return std::nullopt;
        seen[i] = true;
        if (!read_option(i)) return std::nullopt;
    }
    // No option falls back to its default: one missing name refuses the whole object.
    for (bool s : seen) {
        if (!s) return std::nullopt;
    }
    return options;
}

// Maps a text member to its place in the request. "item" is absent because it lands in an
// optional, which read_member handles itself. Any other Form::text name added to members_table
// needs a line here, since read_member uses the pointer without testing it.
std::string* text_target(BridgeRequest& r, std::string_view name) {
    if (name == "query") return &r.query;
    if (name == "url") return &r.url;
    if (name == "username") return &r.username;
    if (name == "provider") return &r.provider;
    if (name == "account") return &r.account;
    if (name == "credential") return &r.credential;
    if (name == "challenge") return &r.challenge;
    if (name == "userId") return &r.user_id;
    if (name == "userName") return &r.user_name;
    if (name == "userDisplayName") return &r.user_display_name;
    return nullptr;
}

// Reads one member of the kind into the request.
bool read_member(JsonReader& reader, std::string_view text, const Member& member, BridgeRequest& r) {
    switch (member.form) {
        case Form::text: {
            auto value = read_plain_text(reader);
            if (!value) return false;
            if (member.name == "item") {
                r.item = std::move(*value);
            } else {
                *text_target(r, member.name) = std::move(*value);
            }
            return true;
        }
        case Form::secret: {
            if (reader.peek() != '"') return false;
            // Read straight into the request's SecretString, with no ordinary string in between.
            // Every secret name other than "password" goes to link.
            vault::SecretString& out = member.name == "password" ? r.password : r.link;
            return reader.read_text(out).has_value();
        }
        case Form::optional_text: {
            std::optional<std::string>& out = member.name == "item" ? r.item : r.rp_id;
            // Null leaves the optional empty, just as leaving the member out does, so the two
            // can't be told apart afterwards.
            if (reader.peek() == 'n') {
                out.reset();
                return reader.read_null().has_value();
            }
            auto value = read_plain_text(reader);
            if (!value) return false;
            out = std::move(*value);
            return true;
        }
        case Form::texts:
            return read_texts(reader, member.name == "allow" ? r.allow : r.exclude);
        case Form::flag: {
            auto flag = read_flag(reader);
            if (!flag) return false;
            r.replace = *flag;
            return true;
        }
        case Form::field: {
            auto field = read_field(reader, text);
            if (!field) return false;
            r.field = *field;
            return true;
        }
        case Form::options: {
            auto options = read_options(reader, text);
            if (!options) return false;
            r.options = *options;
            return true;
        }
    }
    return false;
}

}  // namespace

// Wipes the ordinary strings, also when a half-read request is dropped after a failure. password
// and link are SecretString and aren't listed; a new ordinary text member has to be added here.
BridgeRequest::~BridgeRequest() {
    for (std::string* text : {&query, &url, &username, &provider, &account, &credential, &challenge, &user_id,
                              &user_name, &user_display_name})
        vault::wipe_text(*text);
    if (item) vault::wipe_text(*item);
    if (rp_id) vault::wipe_text(*rp_id);
    for (auto* texts : {&allow, &exclude})
        for (auto& t : *texts) vault::wipe_text(t);
}

// "id" and "method" may stand anywhere in the object, even after the kind's own members, so the
// kind must be known before those can be judged. Any failure gives none, never a partly filled
// call.
std::optional<BridgeCall> read_bridge_request(std::span<const std::uint8_t> plaintext) {
    const std::string_view text(reinterpret_cast<const char*>(plaintext.data()), plaintext.size());
    if (!depth_allowed(text)) return std::nullopt;
    JsonReader reader(text);
    if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
    // Taken just inside the opening brace, so that the second pass starts again at the first
    // member.
    const JsonReader::Mark members_start = reader.mark();

    std::optional<std::uint32_t> id;
    std::optional<RequestKind> kind;
    bool method_seen = false;
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        if (key == "id") {
            if (id) return std::nullopt;
            id = read_count(reader, text);
            if (!id) return std::nullopt;
        } else if (key == "method") {
            if (method_seen) return std::nullopt;
            method_seen = true;
            if (reader.peek() == '"') {
                auto name = read_plain_text(reader);
                if (!name) return std::nullopt;
                for (std::size_t i = 0; i < kRequestKinds.size(); ++i) {
                    // An unknown name leaves kind empty and is refused below. An index does the
                    // same when it is out of range; 8 and "fill" choose the same kind.
                    if (kRequestKinds[i] == *name) kind = static_cast<RequestKind>(i);
                }
            } else if (auto index = read_count(reader, text); index && *index < kRequestKinds.size()) {
                kind = static_cast<RequestKind>(*index);
            }
            if (!kind) return std::nullopt;
        } else if (!reader.skip_value()) {
            return std::nullopt;
        }
    }
    // Settles the whole text before any member is stored: the object must be closed with nothing
    // after it, and both "id" and "method" must have been found.
    if (!reader.finish() || !id || !kind) return std::nullopt;

    BridgeCall call{*id, {}};
    call.request.kind = *kind;
    const Members& members = members_of(*kind);
    // A kind without members is complete already; whatever else its object held was skipped in the
    // first pass.
    if (members.empty()) return call;

    reader.rewind(members_start);
    std::array<bool, 8> seen{};
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        // Counts along with the search, so on a match it is the member's place in the table and
        // its slot in seen.
        std::size_t i = 0;
        const Member* member = nullptr;
        for (const Member& m : members) {
            if (m.name == key) {
                member = &m;
                break;
            }
            ++i;
        }
        // "id" and "method" come by again in this pass and are skipped here along with unknown
        // names.
        if (!member) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        // A repeated member refuses the request, even if its first value was null. Repeats of
        // unknown names are not noticed.
        if (seen[i]) return std::nullopt;
        seen[i] = true;
        if (!read_member(reader, text, *member, call.request)) return std::nullopt;
    }
    std::size_t i = 0;
    for (const Member& m : members) {
        // The index moves on for every member, whether seen or not, to stay in step with the
        // table. A save_code without "item" passes; one without "replace" is refused.
        if (!seen[i++] && m.form != Form::optional_text) return std::nullopt;
    }
    return call;
}

}  // namespace kestrava::bridge
