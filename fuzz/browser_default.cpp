// The default browser's name comes from another program's output: reading it must never
// misbehave, and with nothing installed the list is always the four placeholders.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "onboarding/browser_detection.hpp"

namespace ko = kestrava::onboarding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    (void)ko::default_browser_of(output);
    const auto list = ko::detect_browsers({[&] { return std::optional<std::string>(output); }, ""});
    if (list != ko::initial_browsers()) std::abort();
    // A search path made of the input finds nothing it does not hold.
    (void)ko::find_on_path("google-chrome", output);
    return 0;
}
