// The application global of the transfer windows: which are open, and how many import runs
// are still writing (while any is, the Import action opens no window). Main thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrava::transfer {

// A window is named by a non-zero identifier the view layer hands out; 0 names none.
struct OpenWindows {
    static constexpr std::string_view kGlobalName = "kestrava::transfer::OpenWindows";
    std::uint64_t import_window = 0;
    std::uint64_t export_window = 0;
    std::uint64_t import_runs = 0;
};

// Whether a request for the import window may build one now: a vault is open and no run of a
// closed window still writes.
[[nodiscard]] inline bool may_open_import_window(const OpenWindows& windows, bool vault_open) {
    return vault_open && windows.import_runs == 0;
}

}  // namespace kestrava::transfer
