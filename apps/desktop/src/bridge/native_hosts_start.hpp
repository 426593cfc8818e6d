// At start-up, tells the installed Chromium-family browsers where `kestrava-native-host` lies
// (beside this program), so that the browser extension can start it. Main thread.
#pragma once

#include "kestrava/platform/native_hosts.hpp"

namespace kestrava::bridge {

// The extension identifiers the build was configured with: the published extension and the
// project's own test extension.
[[nodiscard]] platform::ExtensionIds built_in_extension_ids();

// Writes the manifests; a failure is one line "kestrava: could not register with the browsers: "
// and its message on standard error, and start-up goes on.
void register_native_hosts_at_start();

}  // namespace kestrava::bridge
