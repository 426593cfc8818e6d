// A failure of reading JSON: a message and where reading stopped.
#pragma once

#include <cstddef>
#include <string>

namespace kestrava::vault {

struct JsonError {
    std::string message;
    std::size_t line = 0;    // from 1; 0 when no position is known
    std::size_t column = 0;  // bytes from the start of the line

    // The message, then " at line L column C" when a position is known.
    std::string to_string() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// A failure of writing JSON (the writer's own fault, never the data's).
struct JsonWriteError {
    std::string message;
    friend bool operator==(const JsonWriteError&, const JsonWriteError&) = default;
};

}  // namespace kestrava::vault
