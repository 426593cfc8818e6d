/*
 * Finds this program's own path and hands it, with the extension identifiers fixed at build time,
 * to the platform's registration with the browsers. A failure is printed and not passed on to the
 * caller.
 */
#include "bridge/native_hosts_start.hpp"

#include <cstdio>
#include <filesystem>

// Settings of the build (apps/desktop/CMakeLists.txt); a test build adds the test extension.
#if !defined(KESTRAVA_EXTENSION_ID)
#error "the build sets the extension identifiers"
#endif

namespace kestrava::bridge {

platform::ExtensionIds built_in_extension_ids() {
#ifdef KESTRAVA_TEST_EXTENSION_ID
    return {KESTRAVA_EXTENSION_ID, KESTRAVA_TEST_EXTENSION_ID};
#else
    return {KESTRAVA_EXTENSION_ID, std::nullopt};
#endif
}

void register_native_hosts_at_start() {
    std::error_code ec;
    // The error-code overload keeps a failed read from throwing during start-up; an empty path is
    // then passed on.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto registered =
        platform::register_with_browsers(ec ? std::filesystem::path() : self, built_in_extension_ids());
    if (!registered) {
        std::fprintf(stderr, "kestrava: could not register with the browsers: %s\n",
                     registered.error().message.c_str());
    }
}

}  // namespace kestrava::bridge
