// The paired extensions as the onboarding reads them: creation times in milliseconds (the
// largest value when the product overflows), the bridge's order, nothing without a bridge, and
// the kinds the browser step marks "Installed".
#include <gtest/gtest.h>

#include <limits>

#include "bridge/bridge_global.hpp"
#include "bridge/paired_extensions.hpp"
#include "onboarding/onboarding.hpp"

namespace kestrava::bridge {
namespace {

// The hub is built with a service, but this test only reads stored pairings, so the answers here
// carry no meaning.
class QuietService : public BridgeService {
  public:
    vault::SecretString handle_request(std::span<const std::uint8_t>) override { return {}; }
    void pairing_prompt(std::optional<PairingPromptInfo>) override {}
    bool accept_peer(int) override { return false; }
};

TEST(PairedKinds, CopiesTimesAndKinds) {
    globals::Globals globals;
    EXPECT_TRUE(paired_extensions(globals).empty()) << "no bridge: no pairings";

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::vector<StoredPairing> stored;
    stored.push_back({"p1", "Brave", {}, 1700000000});
    // Stored times are in seconds and are multiplied by 1000. The largest value is
    // 18446744073709551615, so 18446744073709551 seconds still fit (p3, giving
    // 18446744073709551000), while one second more gives 18446744073709552000, which is too large
    // (p2).
    stored.push_back({"p2", "Google Chrome", {}, kMax / 1000 + 1});
    stored.push_back({"p3", "brave nightly", {}, kMax / 1000});
    // The pairings are handed over in memory, and the writer reports success without touching the
    // disk, so the folder need not exist.
    auto store = std::make_shared<PairingStore>(
        "/nonexistent/extensions.json", std::move(stored),
        [](const std::filesystem::path&, std::string_view) -> std::expected<void, std::error_code> {
            return {};
        });
    Bridge bridge;
    bridge.hub = std::make_shared<BridgeHub>(HubLimits{}, std::make_unique<QuietService>(), store);
    globals.set(std::move(bridge));

    const auto copies = paired_extensions(globals);
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].id, "p1");
    EXPECT_EQ(copies[0].created_ms, 1700000000000u);
    EXPECT_EQ(copies[1].created_ms, kMax) << "an overflowing product is the largest value";
    EXPECT_EQ(copies[2].created_ms, kMax / 1000 * 1000);

    std::vector<std::string> clients;
    for (const auto& c : copies) clients.push_back(c.client);
    // One kind comes back for each client, in the same order and with repeats kept: "Brave" and
    // "brave nightly" both give Brave, so neither case nor a longer name prevents the match.
    EXPECT_EQ(
        onboarding::paired_browser_kinds(clients),
        (std::vector<BrowserChoice>{BrowserChoice::Brave, BrowserChoice::Chrome, BrowserChoice::Brave}));
}

}  // namespace
}  // namespace kestrava::bridge
