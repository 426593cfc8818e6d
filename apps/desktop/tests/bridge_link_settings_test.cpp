// The settings window's bridge side: the submit-after-fill switch announced once to a connected
// extension (and not at all when the bridge already has that value), and removing a paired
// extension, which ends its live connection and drops it from extensions.json.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "bridge/bridge_global.hpp"
#include "bridge/paired_extensions.hpp"
#include "bridge/settings_actions.hpp"
#include "files/private_files.hpp"
#include "settings/settings_pages.hpp"
#include "settings_switch_support.hpp"

namespace kestrava::settings {
namespace {

// accept_peer() refuses everyone, which doesn't matter here: SessionPeer puts its connections
// straight into the hub's list.
class NoBridgeService : public bridge::BridgeService {
  public:
    vault::SecretString handle_request(std::span<const std::uint8_t>) override { return {}; }
    void pairing_prompt(std::optional<bridge::PairingPromptInfo>) override {}
    bool accept_peer(int) override { return false; }
};

// The extension's end of one connection in a confirmed session.
class SessionPeer {
  public:
    // Skips pairing and the hello exchange by setting the session state directly. The connection
    // is given fds[0], and this object keeps and closes only fds[1]. The state is complete before
    // the connection joins the list under `list_lock`, so code that walks the list under that lock
    // can't meet a half-made session.
    SessionPeer(bridge::BridgeHub& hub, const std::string& pairing_id, std::uint32_t number) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        fd_ = fds[1];
        auto connection = std::make_shared<bridge::BridgeConnection>(number, fds[0], hub.pairings);
        bridge::InSession session;
        session.pairing_id = pairing_id;
        session.confirmed = true;
        connection->state = std::move(session);
        std::lock_guard guard(hub.list_lock);
        hub.connections.push_back(std::move(connection));
    }
    ~SessionPeer() { ::close(fd_); }

    // Frames that arrive within `wait_ms`, read until the stream is quiet or ends.
    int frames(int wait_ms = 300) {
        // The wait starts again for each frame, so `wait_ms` is the length of silence that ends
        // the count and not a limit on the whole call. A test that expects 0 frames therefore
        // spends the full 300 ms here.
        int n = 0;
        while (true) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) != 1) return n;
            // A frame is a four-byte length in the machine's own byte order, then that many bytes.
            // The body has to be read, though it isn't looked at, or the next length would be
            // taken from the middle of it.
            std::uint32_t size = 0;
            if (!read_exactly(&size, 4)) return n;
            std::string body(size, '\0');
            if (!read_exactly(body.data(), size)) return n;
            ++n;
        }
    }
    // True when the application closed its end.
    bool ended(int wait_ms = 2000) {
        // poll() wakes for data as well as for a closed stream, so recv() decides: 0 means the
        // other end closed, while a waiting byte gives 1 and the answer is false.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) != 1) return false;
        char c;
        return ::recv(fd_, &c, 1, MSG_DONTWAIT) == 0;
    }

  private:
    // A stream may hand over fewer bytes than asked for, so this loops until `n` have come. An end
    // or an error on the way gives false.
    bool read_exactly(void* out, std::size_t n) {
        auto* bytes = static_cast<char*>(out);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::recv(fd_, bytes + done, n - done, 0);
            if (got <= 0) return false;
            done += std::size_t(got);
        }
        return true;
    }
    int fd_ = -1;
};

// The pairings all get the same key value; the tests tell them apart by id.
bridge::StoredPairing stored(std::string id, std::string client, std::uint64_t created) {
    bridge::StoredPairing p;
    p.id = std::move(id);
    p.client = std::move(client);
    p.key = vault::SecretBytes(32, 1);
    p.created_at = created;
    return p;
}

class BridgeSettingsTest : public testing_support::SettingsSwitchTest {
  protected:
    // The base class is set up first, and the bridge is then placed in its `globals`.
    void SetUp() override {
        SettingsSwitchTest::SetUp();
        pairings_path = folder.path() / "extensions.json";
        auto writer = [](const std::filesystem::path& path, std::string_view bytes) {
            return files::write_private_file(path, std::span<const char>(bytes.data(), bytes.size()));
        };
        std::vector<bridge::StoredPairing> list;
        list.push_back(stored("pairing-a", "Edge Arc", 1'760'000'000));
        list.push_back(stored("pairing-b", "Chromium", 1'760'100'000));
        // The list goes to disk and is loaded back from there, so the store and the file start out
        // equal and the removal test can read the same path again.
        ASSERT_TRUE(writer(pairings_path, bridge::serialise_pairings(list).view()));
        auto store = std::make_shared<bridge::PairingStore>(pairings_path,
                                                            bridge::load_pairings(pairings_path), writer);
        bridge::Bridge b;
        b.hub = std::make_shared<bridge::BridgeHub>(bridge::HubLimits{}, std::make_unique<NoBridgeService>(),
                                                    store);
        b.shared = std::make_shared<bridge::BridgeShared>();
        b.vault_status = 2;
        b.submit_after_fill = true;
        // The switch is held twice, in the bridge itself and in its shared part. Both start as
        // true so that flipping it to false is a real change.
        b.shared->submit_after_fill.set(true);
        globals->set(std::move(b));
    }
    bridge::Bridge& the_bridge() { return globals->get<bridge::Bridge>(); }

    std::filesystem::path pairings_path;
};

TEST_F(BridgeSettingsTest, SubmitAfterFillIsWrittenThenAnnouncedOnceOnlyWhenItChanges) {
    SessionPeer peer(*the_bridge().hub, "pairing-a", 1);
    // Taking the present settings and altering one member means that the comparison also catches a
    // flip that disturbs another setting.
    auto expected = settings_json();
    expected["submitAfterFill"] = false;
    flip(kSubmitAfterFillSwitch, false);
    EXPECT_EQ(settings_json(), expected);
    EXPECT_FALSE(window.switches[kSubmitAfterFillSwitch]);
    EXPECT_FALSE(the_bridge().submit_after_fill);
    EXPECT_FALSE(the_bridge().shared->submit_after_fill.get());
    EXPECT_EQ(peer.frames(), 1);

    // The bridge already holds the new value: the file changes, nothing is sent.
    the_bridge().submit_after_fill = true;
    // Both copies are set by hand, which leaves only the file and the window behind.
    the_bridge().shared->submit_after_fill.set(true);
    flip(kSubmitAfterFillSwitch, true);
    EXPECT_TRUE(settings_json()["submitAfterFill"].get<bool>());
    EXPECT_TRUE(window.switches[kSubmitAfterFillSwitch]);
    EXPECT_EQ(peer.frames(), 0);

    // A refused write sends nothing either.
    {
        testing_support::StderrPipe err;
        // The refusal is confined to this block, which ends before the checks.
        testing_support::RefusedWrites refused(data);
        flip(kSubmitAfterFillSwitch, false);
    }
    EXPECT_EQ(window.failed_switch, kSubmitAfterFillSwitch);
    // flip() asked for false, yet the bridge keeps true: its value may change only after the file
    // was written.
    EXPECT_TRUE(the_bridge().submit_after_fill);
    EXPECT_EQ(peer.frames(), 0);
}

TEST_F(BridgeSettingsTest, RemovingAnExtensionEndsItsConnectionAndDropsItFromTheFile) {
    SessionPeer removed(*the_bridge().hub, "pairing-a", 1);
    SessionPeer kept(*the_bridge().hub, "pairing-b", 2);
    // Rows follow the order of the file, so row 0 is pairing-a, the one whose connection is
    // `removed`.
    window.paired_extensions = paired_extension_rows(bridge::paired_extensions(*globals));
    ASSERT_EQ(window.paired_extensions.size(), 2u);
    EXPECT_EQ(window.paired_extensions[0].kind, BrowserKind::Edge);  // "edge" wins over "arc"
    EXPECT_EQ(browser_name(window.paired_extensions[0].kind), "Microsoft Edge");
    // The menu is open on the row about to go. Left open, its index 0 would point at pairing-b,
    // which moves up.
    window.open_menu = OpenMenu{kExtensionMenu, std::size_t(0)};

    // The window works with a row number but the bridge with an id, so the callback receives the
    // id of row 0.
    remove_paired_extension(
        window, 0, [this](const std::string& id) { bridge::forget_paired_extension(*globals, id); },
        services);
    EXPECT_TRUE(removed.ended());
    // Showing that a connection stays open costs the whole wait, hence 100 ms in place of the
    // default two seconds.
    EXPECT_FALSE(kept.ended(100));
    // Read from disk and not from the store, so this proves that the removal was written.
    const auto left = bridge::load_pairings(pairings_path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, "pairing-b");
    ASSERT_EQ(window.paired_extensions.size(), 1u);
    EXPECT_EQ(window.paired_extensions[0].id, "pairing-b");
    EXPECT_FALSE(window.open_menu.has_value());
}

}  // namespace
}  // namespace kestrava::settings
