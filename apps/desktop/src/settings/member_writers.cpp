// The settings object writer.
#include "settings/member_writers.hpp"

#include "files/json_members.hpp"

namespace kestrava::settings {

// Builds indented JSON by appending to the one string inside an ObjectWriter. begin_object must
// come first; the typed writers turn their value into JSON text and pass it to write_member, and
// end_object closes the level. The depth gives the indentation and also guards the order: at zero,
// writing or closing returns an error and appends nothing.
std::string_view json_write_error_message(JsonWriteError error) {
    switch (error) {
        case JsonWriteError::OutsideObject:
            return "a member was written outside an object";
    }
    return "a member was written outside an object";
}

void begin_object(ObjectWriter& w) {
    w.out += '{';
    ++w.depth;
    w.first_member = true;
    w.has_members = false;
}

std::expected<void, JsonWriteError> end_object(ObjectWriter& w) {
    if (w.depth == 0) return std::unexpected(JsonWriteError::OutsideObject);
    // Lowered before indenting, so the brace lines up with the outer level. An object without
    // members skips the line feed and closes as "{}".
    --w.depth;
    if (w.has_members) {
        w.out += '\n';
        for (std::size_t i = 0; i < w.depth; ++i) w.out += w.indent_unit;
    }
    w.out += '}';
    return {};
}

std::expected<void, JsonWriteError> write_member(ObjectWriter& w, std::string_view name,
                                                 std::string_view json_value) {
    if (w.depth == 0) return std::unexpected(JsonWriteError::OutsideObject);
    // The comma goes before each later member, so none is left trailing at the end.
    w.out += w.first_member ? "\n" : ",\n";
    for (std::size_t i = 0; i < w.depth; ++i) w.out += w.indent_unit;
    w.out += files::json_string(name);
    w.first_member = false;
    w.out += ": ";
    // Appended as it stands, unlike the name: strings must already be quoted and escaped.
    w.out += json_value;
    w.has_members = true;
    return {};
}

std::expected<void, JsonWriteError> write_bool_member(ObjectWriter& w, std::string_view name, bool value) {
    return write_member(w, name, value ? "true" : "false");
}

std::expected<void, JsonWriteError> write_password_every(ObjectWriter& w, PasswordEvery value) {
    return write_member(w, "passwordEvery", files::json_string(password_every_text(value)));
}

std::expected<void, JsonWriteError> write_install_id(ObjectWriter& w, const std::optional<InstallId>& id) {
    // No id is written as null, which read_settings_text reads back as no id.
    return write_member(w, "installId", id ? files::json_string(uuid_text(*id)) : std::string("null"));
}

std::expected<void, JsonWriteError> write_pinned(ObjectWriter& w, bool value) {
    return write_bool_member(w, "pinned", value);
}

}  // namespace kestrava::settings
