// The bridge's copies of the shortcut, the theme, the submit setting and the session: a change
// is stored for the bridge's threads and pushed; the same value again pushes nothing.
#include <gtest/gtest.h>

#include "bridge/bridge_status.hpp"

namespace kestrava::bridge {
namespace {

class NoService : public BridgeService {
  public:
    vault::SecretString handle_request(std::span<const std::uint8_t>) override { return {}; }
    void pairing_prompt(std::optional<PairingPromptInfo>) override {}
    bool accept_peer(int) override { return false; }
};

Bridge make_bridge() {
    auto store = std::make_shared<PairingStore>(
        "/nonexistent/extensions.json", std::vector<StoredPairing>{},
        [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
            return {};
        });
    Bridge bridge;
    bridge.hub = std::make_shared<BridgeHub>(HubLimits{}, std::make_unique<NoService>(), store);
    bridge.shared = std::make_shared<BridgeShared>();
    bridge.vault_status = 1;
    bridge.shortcut = {"Ctrl", "Shift", "\\"};
    return bridge;
}

TEST(BridgeLinkStatus, ChangesAreStoredAndPushedOnce) {
    Bridge bridge = make_bridge();
    EXPECT_TRUE(update_bridge_theme(bridge, true));
    EXPECT_TRUE(bridge.shared->light_theme.get());
    EXPECT_FALSE(update_bridge_theme(bridge, true));
    EXPECT_FALSE(update_bridge_shortcut(bridge, {"Ctrl", "Shift", "\\"}));
    EXPECT_TRUE(update_bridge_shortcut(bridge, {"Ctrl", "Shift"}));  // a shorter list is a change
    EXPECT_EQ(bridge.shared->shortcut.get(), (std::vector<std::string>{"Ctrl", "Shift"}));
    EXPECT_TRUE(update_bridge_submit_after_fill(bridge, true));
    EXPECT_FALSE(update_bridge_submit_after_fill(bridge, true));

    auto vault = std::make_shared<vault::db::SharedVault>();
    EXPECT_EQ(session_changed(bridge, 2, vault, true), SessionPush::Status);
    EXPECT_EQ(bridge.shared->vault.get(), vault);
    EXPECT_TRUE(bridge.shared->not_english.get());
    // A write while open: the items changed, the state did not.
    EXPECT_EQ(session_changed(bridge, 2, vault, false), SessionPush::ItemsChanged);
    EXPECT_EQ(session_changed(bridge, 1, nullptr, false), SessionPush::Status);
    EXPECT_EQ(bridge.shared->vault.get(), nullptr);
    EXPECT_EQ(session_changed(bridge, 1, nullptr, false), SessionPush::None);
}

}  // namespace
}  // namespace kestrava::bridge
