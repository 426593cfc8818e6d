// The updater at start-up: its services wired to the session, the windows and the settings, the
// release feed and the maker's key from the build (the feed movable by the environment for
// tests), the bundle found from the running program. Main thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "globals/globals.hpp"
#include "updates/updates.hpp"

namespace kestrava::startup {

struct ReleaseSettings {
    std::string releases_url;  // base of the channel folders, ending in "/"
    std::optional<std::filesystem::path> extra_ca;
    std::string public_key;  // base64 of the minisign public key file
};

// The build's settings, with KESTRAVA_RELEASES_URL and KESTRAVA_RELEASES_CA from `env` in place of
// the built-in feed (the built-in key still decides every install).
[[nodiscard]] ReleaseSettings release_settings(
    const std::function<const char*(const char*)>& env = std::getenv);

// The services of the running application over `settings`.
[[nodiscard]] updates::UpdateServices application_update_services(globals::Globals& globals,
                                                                  const ReleaseSettings& settings);

// Points the tray's and the menus' update hooks at the `Updates` global.
void set_update_hooks(globals::Globals& globals);

// Creates the `Updates` global for the running program, sets the shell's update hooks and, unless
// unsupported, starts the watch loop.
void start_updates(globals::Globals& globals);

}  // namespace kestrava::startup
