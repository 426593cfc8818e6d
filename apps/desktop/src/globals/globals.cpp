// Fatal stop for a missing global.
#include "globals/globals.hpp"

#include "crash/panic_hook.hpp"

namespace kestrava::globals {

void stop_program(std::string_view prefix, std::string_view name, std::string_view suffix,
                  const std::source_location& where) {
    std::string line(prefix);
    line.append(name).append(suffix);
    crash::panic(line, where);
}

}  // namespace kestrava::globals
