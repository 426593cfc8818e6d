// The usage step of the start-up.
#include "usage/usage_start.hpp"

#include <cstdio>

#include "usage/usage_sender.hpp"

namespace kestrava::usage {

settings::InstallId make_install_id(const std::array<std::uint8_t, 16>& random) {
    settings::InstallId id = random;
    // The high half of byte 6 becomes 4, the version: 0xAB turns into 0x4B. In byte 8 the top two
    // bits become 10, the variant: 0xFF turns into 0xBF.
    id[6] = std::uint8_t((id[6] & 0x0F) | 0x40);
    id[8] = std::uint8_t((id[8] & 0x3F) | 0x80);
    return id;
}

std::optional<settings::InstallId> install_id_for_run(
    const std::filesystem::path& settings_path,
    const std::function<void(std::array<std::uint8_t, 16>&)>& random) {
    auto prefs = settings::load_settings(settings_path);
    // A stored identifier is returned as it is, without drawing random bytes or writing the file.
    if (prefs.installId) return prefs.installId;
    std::array<std::uint8_t, 16> bytes{};
    random(bytes);
    prefs.installId = make_install_id(bytes);
    // Saved before it is used: an unsaved identifier would differ at the next run.
    if (auto saved = settings::save_settings(prefs, settings_path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s\n", saved.error().message().c_str());
        return std::nullopt;
    }
    return prefs.installId;
}

bool start_usage_events(const UsageStart& start, std::atomic<bool>& enabled, UsageClientCell& cell) {
    bool filled = false;
    if (start.install_id) {
        if (auto client = make_usage_http_client(start.base_url)) {
            filled = cell.set(UsageClient{make_usage_sender(std::move(client)), *start.install_id,
                                          start.app_version, start.arch});
        }
    }
    enabled.store(start.enabled, std::memory_order_relaxed);
    // Must follow both the cell and the switch, since the event passes the same tests as any other
    // and is dropped if either is not ready.
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::AppOpened));
    return filled;
}

}  // namespace kestrava::usage
