// Writing settings.json member by member: the object writer that save_settings fills and the
// four member writers of the lock policy's record (booleans, passwordEvery, installId,
// pinned). Each member stands on its own line, indented two spaces per open level.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "settings/prefs.hpp"

namespace kestrava::settings {

enum class JsonWriteError : std::uint8_t {
    // A member was written while no object was open; a programming error, nothing appended.
    OutsideObject,
};
std::string_view json_write_error_message(JsonWriteError error);

struct ObjectWriter {
    std::string out;
    std::string_view indent_unit = "  ";
    std::size_t depth = 0;  // open objects; 1 inside the settings object
    bool first_member = true;
    bool has_members = false;
};

// "{" and one level deeper; the next member is the first.
void begin_object(ObjectWriter& w);
// A line feed and the outer indentation before "}" when the object has members; OutsideObject
// when none is open.
[[nodiscard]] std::expected<void, JsonWriteError> end_object(ObjectWriter& w);

// One member whose value is already JSON text.
[[nodiscard]] std::expected<void, JsonWriteError> write_member(ObjectWriter& w, std::string_view name,
                                                               std::string_view json_value);
[[nodiscard]] std::expected<void, JsonWriteError> write_bool_member(ObjectWriter& w, std::string_view name,
                                                                    bool value);
[[nodiscard]] std::expected<void, JsonWriteError> write_password_every(ObjectWriter& w, PasswordEvery value);
[[nodiscard]] std::expected<void, JsonWriteError> write_install_id(ObjectWriter& w,
                                                                   const std::optional<InstallId>& id);
[[nodiscard]] std::expected<void, JsonWriteError> write_pinned(ObjectWriter& w, bool value);

}  // namespace kestrava::settings
