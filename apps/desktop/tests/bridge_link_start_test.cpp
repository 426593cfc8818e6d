// The bridge as the application starts it: the socket, the paired-extensions file written
// privately, the owner's answer through the command window's pairing prompt, the request
// service's answers and events, and a second copy that leaves the first one's socket alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "bridge/bridge_global.hpp"
#include "bridge/bridge_service.hpp"
#include "bridge/bridge_start.hpp"
#include "bridge_socket_client.hpp"
#include "command/pairing.hpp"
#include "files/private_files.hpp"
#include "kestrava/bridge/pairing_crypto.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "qt_app.hpp"
#include "qt_waits.hpp"
#include "shell/shell_state.hpp"
#include "shell/shortcuts.hpp"
#include "temp_folder.hpp"
#include "usage/track_event.hpp"

namespace kestrava::bridge {
namespace {

namespace fs = std::filesystem;

std::string b64(std::span<const std::uint8_t> b) {
    return vault::base64_encode(b);
}

// A member's text in a compact frame the application wrote.
std::string member(const std::string& json, const std::string& name) {
    // A plain text search for the name, its quotes and the colon, with no spaces between them; the
    // value runs to the next quote. From {"nonce":"AAE="} the name `nonce` gives AAE=. It suits
    // values without escaped quotes, and a missing member gives an empty text.
    const std::string key = "\"" + name + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

using Client = testing_support::BridgeSocketClient;

class BridgeLinkStart : public testing::Test {
  protected:
    // The actions hold `this` and write to `events_` without a lock, so they are expected on the
    // main thread, where the tests pump Qt's events. The socket is the same for every call,
    // whatever the data folder, which is what lets a second copy meet the first.
    BridgeStartInput input(const fs::path& data_dir) {
        BridgeStartInput in;
        in.data_dir = data_dir;
        in.socket_path = socket_;
        in.writer = [](const fs::path& path, std::string_view bytes) {
            return files::write_private_file(path, std::span<const char>(bytes.data(), bytes.size()));
        };
        // The connecting program is the test itself, so each peer is let in.
        in.peer_allowed = [](int) { return true; };
        in.actions.record_activity = [this] { events_.push_back("activity"); };
        in.actions.bring_app_forward = [this] { events_.push_back("forward"); };
        // Both notice actions work on the one PendingPairing in `globals_`; a test sees the
        // bridge's request there and answers it there.
        in.actions.pairing_notice = [this] { return globals_.get<command::PendingPairing>().request; };
        in.actions.set_pairing_notice = [this](std::optional<command::PairingRequest> r) {
            globals_.get<command::PendingPairing>().request = std::move(r);
        };
        return in;
    }
    void SetUp() override {
        testing_support::qt_app();
        // Set before a bridge starts, because the notice actions fetch it without checking that it
        // exists.
        globals_.set(command::PendingPairing{});
        socket_ = dir_ / "sockets" / "bridge.sock";
    }

    // Members are destroyed in reverse order, so the folder, declared before `globals_`, outlasts
    // the bridge kept there.
    testing_support::TempFolder dir_;
    fs::path socket_;
    globals::Globals globals_;
    std::vector<std::string> events_;
};

TEST_F(BridgeLinkStart, PairsThroughThePromptAndAnswersRequests) {
    // Neither `support` nor `sockets` exists yet, so the start has to create them, and both must
    // come out open to the owner only.
    const fs::path data = dir_ / "support" / "app";
    ASSERT_TRUE(start_bridge(globals_, input(data)));
    EXPECT_EQ(fs::status(dir_ / "support").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "sockets").permissions() & fs::perms::all, fs::perms::owner_all);

    Client c(socket_);
    // The test plays the extension. It first sends a commitment to its key and nonce and reveals
    // them only after the application's have arrived, so its key can't be picked to steer the
    // code.
    auto scalar = *draw_scalar();
    auto pub = *public_key_bytes(scalar);
    auto nonce = *draw_nonce();
    c.send(R"({"type":"pair_start","commitment":")" + b64(commitment_of(pub, nonce)) +
           R"(","client":"Chromium"})");
    auto reply = c.receive();
    ASSERT_TRUE(reply);
    const auto app_pub = *vault::base64_decode(member(*reply, "public_key"));
    const auto app_nonce = *vault::base64_decode(member(*reply, "nonce"));
    c.send(R"({"type":"pair_reveal","public_key":")" + b64(pub) + R"(","nonce":")" + b64(nonce) + "\"}");
    // Worked out from the extension's side alone: the extension's key and nonce stand before the
    // application's in each pair. The prompt must show this same code, which is how the owner can
    // compare the two.
    const auto code = pairing_code(*shared_secret(scalar, app_pub), pub, app_pub, nonce, app_nonce);

    auto& pending = globals_.get<command::PendingPairing>();
    // The request reaches `pending` only while this thread runs its events, so a plain blocking
    // wait would never see it.
    ASSERT_TRUE(testing_support::wait_with_events([&] { return pending.request.has_value(); },
                                                  std::chrono::seconds(10),
                                                  {"the pairing request on the main thread"}));
    EXPECT_EQ(pending.request->code, code.code);
    EXPECT_EQ(pending.request->client, "Chromium");
    EXPECT_EQ(events_, std::vector<std::string>{"forward"});
    // The time is given in milliseconds and stored in seconds: 1'700'000'000'000 becomes the
    // 1700000000 expected in the file below.
    EXPECT_EQ(command::answer_pairing_prompt(pending.request, true,
                                             globals_.try_get<command::PairingBridge>(), 1'700'000'000'000),
              "pairing.connected");
    auto done = c.receive();
    ASSERT_TRUE(done);
    const std::string id = member(*done, "pairing");
    // The proof is made from the pairing key and the new id, so a match shows that the application
    // arrived at the same key.
    EXPECT_EQ(member(*done, "proof"), b64(pairing_proof(code.pairing_key, id)));

    const fs::path file = dir_ / "support" / "extensions.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The whole text is compared, which also fixes the order of the members and the lack of
    // spaces.
    EXPECT_EQ(testing_support::read_file(file), R"([{"id":")" + id + R"(","key":")" +
                                                    b64(code.pairing_key.span()) +
                                                    R"(","client":"Chromium","created_at":1700000000}])");
    int entries = 0;
    // Each comparison adds 0 or 1, so everything but the data folder is counted. The pairings file
    // alone gives 1.
    for (const auto& e : fs::directory_iterator(dir_ / "support")) entries += e.path().filename() != "app";
    EXPECT_EQ(entries, 1);  // no temporary file left

    // The cleared request did not bring the application forward again.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(events_, std::vector<std::string>{"forward"});

    const auto ext_nonce = *draw_nonce();
    // The session opens on the connection that did the pairing. Its keys come from the pairing key
    // and one new nonce from each side.
    c.send(R"({"type":"hello","pairing":")" + id + R"(","nonce":")" + b64(ext_nonce) + "\"}");
    auto hello = c.receive();
    ASSERT_TRUE(hello);
    auto keys =
        derive_session_keys(code.pairing_key, ext_nonce, *vault::base64_decode(member(*hello, "nonce")));
    SessionKeys ext;
    // The derived keys are named from the application's side, so the extension swaps them: what
    // the application receives with, the extension sends with.
    ext.send_key = keys.receive_key;
    ext.receive_key = keys.send_key;
    // One `ext` serves each request and also the popup frame further down, so frames are opened in
    // the order they arrive. A failure to receive or open gives an empty text, which matches none
    // of the expected replies.
    auto ask = [&](std::string_view request) -> std::string {
        auto sealed =
            seal_next(ext, std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
        c.send(R"({"type":"sealed","data":")" + b64(*sealed) + "\"}");
        auto frame = c.receive();
        if (!frame) return {};
        auto opened = open_next(ext, *vault::base64_decode(member(*frame, "data")));
        return opened ? std::string(opened->begin(), opened->end()) : std::string();
    };
    // No vault on this computer; the default shortcut before its state exists; submitting after
    // filling on by default.
    std::string shortcut;
    for (const auto& key : shell::shortcut::shortcut_key_texts(nullptr)) {
        shortcut += (shortcut.empty() ? "\"" : ",\"") + (key == "\\" ? std::string("\\\\") : key) + "\"";
    }
    EXPECT_EQ(ask(R"({"id":9,"method":"status"})"),
              R"({"type":"reply","id":9,"result":{"kind":"status","status":"missing","shortcut":[)" +
                  shortcut + R"(],"theme":"dark","submit_after_fill":true}})");
    // No id can be read from this text, so the failure carries 0. The session survives it, as the
    // next request is answered.
    EXPECT_EQ(ask("not json"),
              R"({"type":"failure","id":0,"error":{"code":"invalid_input","field":"request"}})");
    EXPECT_EQ(ask(R"({"id":10,"method":"search","query":"x"})"),
              R"({"type":"failure","id":10,"error":{"code":"no_vault"}})");

    // The global shortcut pressed over a browser: that browser's extension opens its popup. This
    // process is the "native host", so the browser is its parent.
    const auto& hooks = shell::shell_hooks(globals_);
    ASSERT_TRUE(hooks.ask_browser_popup) << "the bridge's start wires the shortcut's browser branch";
    // The connected program is this process, and the browser is taken to be its parent. Its own id
    // therefore stands for some other program: there is a result, but nothing was delivered.
    const auto other = hooks.ask_browser_popup(::getpid());
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->delivered) << "another program in front";
    const auto asked = hooks.ask_browser_popup(::getppid());
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->delivered);
    ASSERT_TRUE(asked->spoke_since);
    // `spoke_since` is a function to be asked again later: false now, and true after the status
    // request at the end of the test.
    EXPECT_FALSE(asked->spoke_since()) << "no request since the browser was asked";
    // This frame is sent without a request, so it is received and opened directly and not through
    // ask().
    auto popup = c.receive();
    ASSERT_TRUE(popup);
    auto opened = open_next(ext, *vault::base64_decode(member(*popup, "data")));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), R"({"type":"open_popup"})");
    // The result isn't checked here, since the exact comparison that follows fails with a clearer
    // picture if an event is missing.
    testing_support::wait_with_events([&] { return events_.size() >= 2; }, std::chrono::seconds(1),
                                      {"the forward and activity events"});
    EXPECT_EQ(events_, (std::vector<std::string>{"forward", "activity"}));  // only the search counts
    // The popup, opening, asks for the status: the session spoke since it was asked.
    EXPECT_NE(ask(R"({"id":11,"method":"status"})").find("\"kind\":\"status\""), std::string::npos);
    EXPECT_TRUE(asked->spoke_since());
}

// The events the usage client was handed, by name.
struct PairingUsage {
    // The names are guarded by a lock, so the usage client's callback may run on a thread other
    // than the test's.
    std::mutex mutex;
    std::vector<std::string> names;
};
PairingUsage& pairing_usage() {
    // The usage client is set once for the whole process and can be called after this test ends,
    // so the record it writes to has to be static.
    static PairingUsage usage;
    return usage;
}

// Accepting a pairing through the bridge the start-up made counts "extension_paired", and only
// while usage analytics are on.
TEST_F(BridgeLinkStart, AnAcceptedPairingIsCountedOnlyWhileAnalyticsAreOn) {
    // set() returns false when a client is already in place. Events would then go elsewhere, and
    // the test could not see them.
    const bool cell_is_ours = usage::usage_client().set(
        usage::UsageClient{[](sync::JsonObject document) {
                               const auto* name = document.find("event");
                               std::lock_guard lock(pairing_usage().mutex);
                               if (name != nullptr && name->as_text() != nullptr)
                                   pairing_usage().names.push_back(*name->as_text());
                           },
                           {},
                           "0.9.0",
                           "x86_64"});
    if (!cell_is_ours) GTEST_SKIP() << "another test of this process set the usage client first";
    // Each round has its own globals, data folder and socket, so the second start doesn't depend
    // on the first having let go of its socket.
    for (const bool analytics : {false, true}) {
        SCOPED_TRACE(analytics ? "analytics on" : "analytics off");
        usage::usage_analytics_enabled = analytics;
        {
            std::lock_guard lock(pairing_usage().mutex);
            pairing_usage().names.clear();
        }
        globals::Globals globals;
        globals.set(command::PendingPairing{});
        auto in = input(dir_ / (analytics ? "on" : "off") / "app");
        // input() ties these actions to the fixture's `globals_`. Without replacing them the
        // request would land there, and the loop below would wait for nothing.
        in.actions.pairing_notice = [&globals] { return globals.get<command::PendingPairing>().request; };
        in.actions.set_pairing_notice = [&globals](std::optional<command::PairingRequest> r) {
            globals.get<command::PendingPairing>().request = std::move(r);
        };
        in.socket_path = dir_ / "sockets" / (analytics ? "on.sock" : "off.sock");
        ASSERT_TRUE(start_bridge(globals, in));

        Client c(*in.socket_path);
        auto scalar = *draw_scalar();
        auto pub = *public_key_bytes(scalar);
        auto nonce = *draw_nonce();
        c.send(R"({"type":"pair_start","commitment":")" + b64(commitment_of(pub, nonce)) +
               R"(","client":"Brave"})");
        ASSERT_TRUE(c.receive());
        c.send(R"({"type":"pair_reveal","public_key":")" + b64(pub) + R"(","nonce":")" + b64(nonce) + "\"}");
        auto& pending = globals.get<command::PendingPairing>();
        // At most 2000 rounds with a pause of 5 ms each, so about ten seconds before the check
        // below fails.
        for (int i = 0; i < 2000 && !pending.request; ++i) {
            QCoreApplication::processEvents();
            ::usleep(5000);
        }
        ASSERT_TRUE(pending.request);
        EXPECT_EQ(command::answer_pairing_prompt(
                      pending.request, true, globals.try_get<command::PairingBridge>(), 1'700'000'000'000),
                  "pairing.connected");
        // No events are pumped after the answer, so the pairing has to be counted by the time
        // answer_pairing_prompt() returns.
        std::lock_guard lock(pairing_usage().mutex);
        EXPECT_EQ(pairing_usage().names,
                  analytics ? std::vector<std::string>{"extension_paired"} : std::vector<std::string>{});
    }
    // The flag belongs to the whole process, so it is put back to off for the tests that follow.
    usage::usage_analytics_enabled = false;
}

// A data folder named inside a folder that exists already (such as /tmp or the home folder)
// leaves that folder's mode as it was; the paired extensions file is private by itself.
TEST_F(BridgeLinkStart, AnExistingParentOfTheDataFolderKeepsItsMode) {
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    // Open to everyone with the sticky bit, as /tmp is. Were the start to narrow an existing
    // parent as it does a new one, the mode would become 0700.
    fs::permissions(shared, fs::perms(01777));
    ASSERT_TRUE(start_bridge(globals_, input(shared / "app")));
    // perms::all covers only the 0777 bits, so the sticky bit is added to the mask to be compared
    // too.
    EXPECT_EQ(fs::status(shared).permissions() & (fs::perms::all | fs::perms::sticky_bit), fs::perms(01777));
    EXPECT_EQ(fs::status(dir_ / "sockets").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BridgeLinkStart, ASecondCopyLeavesTheFirstOnesSocketAlone) {
    ASSERT_TRUE(start_bridge(globals_, input(dir_ / "one" / "app")));
    globals::Globals other;
    other.set(command::PendingPairing{});
    testing::internal::CaptureStderr();
    // The data folders differ but the socket path is the same, so the socket alone tells the
    // second copy that another is serving.
    EXPECT_FALSE(start_bridge(other, input(dir_ / "two" / "app")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kOtherCopy);
    EXPECT_FALSE(other.has<Bridge>());

    Client c(socket_);
    // No pairing has the id "x". That the refusal comes back at all shows that the first copy
    // still answers on its socket.
    c.send(R"({"type":"hello","pairing":"x","nonce":")" + b64(*draw_nonce()) + "\"}");
    EXPECT_EQ(c.receive(), R"({"type":"unknown_pairing"})");
}

TEST(BridgeLinkService, RefusedPeerIsToldOnStandardError) {
    auto shared = std::make_shared<BridgeShared>();
    shared->events = std::make_shared<BridgeEventChannel>();
    AppBridgeService service(shared, [](int) { return false; });
    testing::internal::CaptureStderr();
    // The check passed in refuses without looking at its argument, so -1 will do where a real
    // connection would have a descriptor.
    EXPECT_FALSE(service.accept_peer(-1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRefusedPeer);
    // A program that keeps connecting writes no more lines within the minute.
    testing::internal::CaptureStderr();
    // The refusal above has already written this minute's line, so these thousand are only
    // counted.
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(service.accept_peer(-1));
    const std::string more = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(more.begin(), more.end(), '\n'), 0) << more.substr(0, 200);
}

TEST(BridgeLinkService, RefusalsAreToldOnceAMinuteWithTheirCount) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    auto now = start;
    // The log reads the time through this function, so moving `now` covers 500 seconds without
    // waiting.
    RefusalLog log("kestrava: refused\n", [&] { return now; });
    struct Step {
        std::chrono::seconds at;
        std::optional<std::string> line;
    };
    // The line at 0s opens a minute in which 1s and 59s are held back. At 60s the minute is over,
    // and the line counts those two and itself: 3. The refusal at 61s is held back in turn and
    // makes 2 with the one at 300s. Nothing is held back before 500s, so that line carries no
    // count.
    const Step kSteps[] = {
        {0s, "kestrava: refused\n"},   {1s, std::nullopt},
        {59s, std::nullopt},           {60s, "kestrava: refused (3 times since the last such line)\n"},
        {61s, std::nullopt},           {300s, "kestrava: refused (2 times since the last such line)\n"},
        {500s, "kestrava: refused\n"},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.at.count());
        now = start + step.at;
        EXPECT_EQ(log.refused(), step.line);
    }
}

}  // namespace
}  // namespace kestrava::bridge
