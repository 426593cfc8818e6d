// Turning a crash file into the crash event: the frames' functions and source lines from each
// module's own symbol table and DWARF (elfutils' libdwfl), the images the frames point into, the
// signal as the exception. Reads the modules' files; blocks; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "kestrava/platform/crash_reports/capture.hpp"
#include "kestrava/platform/crash_reports/event.hpp"

namespace kestrava::platform::crash_reports {

struct Symbolised {
    std::vector<Frame> frames;  // oldest call first, the crashing frame last
    std::vector<DebugImage> images;
};

// A module whose file now has another build id than at the crash keeps its frames' addresses
// and image but gets no names (they would be another program's).
[[nodiscard]] Symbolised symbolise(const CrashRecord& record);

// The "fatal" event of a crash: the signal as the exception with its mechanism, the symbolised
// stack, the images, the file's tags and the crash's time.
[[nodiscard]] Event crash_event(const CrashRecord& record, std::string_view release,
                                std::string_view environment);

}  // namespace kestrava::platform::crash_reports
