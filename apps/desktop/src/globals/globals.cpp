// Fatal stop for a missing global.
#include "globals/globals.hpp"

namespace kestrava::app {

void stop_program(std::string_view prefix, std::string_view name, std::string_view suffix) {
    std::fprintf(stderr, "kestrava: %.*s%.*s%.*s\n", int(prefix.size()), prefix.data(), int(name.size()),
                 name.data(), int(suffix.size()), suffix.data());
    std::abort();
}

}  // namespace kestrava::app
