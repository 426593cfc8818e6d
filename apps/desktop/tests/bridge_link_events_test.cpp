// The bridge's events reach the main thread in order and do what each asks; a cleared pairing
// request does not bring the application forward.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "bridge/bridge_events.hpp"
#include "qt_app.hpp"

namespace kestrava::bridge {
namespace {

// Stands in for the application: each action becomes one line in `calls`, so a test can compare
// the order as well as the content. `notice` plays the pairing request on show, which the handler
// both reads and replaces.
struct Recorder {
    std::vector<std::string> calls;
    std::optional<command::PairingRequest> notice;
    // The thread of the latest call, for checking where the pump runs the actions.
    std::thread::id thread;

    // The lambdas point back at this recorder, so it must stay in place and outlive whatever holds
    // the actions.
    BridgeEventActions actions() {
        BridgeEventActions a;
        a.record_activity = [this] { note("activity"); };
        a.copy_to_clipboard = [this](vault::SecretString text, bool concealed) {
            note("copy " + std::string(text.view()) + (concealed ? " concealed" : " plain"));
        };
        a.bring_app_forward = [this] { note("forward"); };
        a.set_requested_site = [this](const std::string& page) { note("site " + page); };
        a.notify_vault_changed = [this] { note("reread"); };
        a.request_sync = [this] { note("sync"); };
        a.pairing_notice = [this] { return notice; };
        a.set_pairing_notice = [this](std::optional<command::PairingRequest> r) {
            // The line is written before `r` is moved into `notice`, while its code and client can
            // still be read.
            note(r ? "notice " + r->code + " " + r->client : "notice cleared");
            notice = std::move(r);
        };
        return a;
    }
    void note(std::string s) {
        thread = std::this_thread::get_id();
        calls.push_back(std::move(s));
    }
};

TEST(BridgeLinkEvents, EachEventDoesWhatItAsksInOrder) {
    Recorder r;
    const auto actions = r.actions();
    handle_bridge_event(actions, event::Copy{vault::SecretString("pw"), true});
    handle_bridge_event(actions, event::ShowApp{});
    handle_bridge_event(actions, event::ShowPage{"https://example.com/login"});
    handle_bridge_event(actions, event::ShowPage{std::nullopt});
    handle_bridge_event(actions, event::ItemSaved{});
    handle_bridge_event(actions, event::Activity{});
    handle_bridge_event(actions, event::PairingPrompt{std::nullopt});  // nothing shown: nothing to do
    handle_bridge_event(actions, event::PairingPrompt{PairingPromptInfo{"042137", "Chrome", 7}});
    handle_bridge_event(actions, event::PairingPrompt{std::nullopt});
    // Nine events make eleven calls. A page gives "site" and "forward", no page just "forward", a
    // saved item "reread" and then "sync", and a new prompt "notice" and "forward". The first
    // cleared prompt adds nothing because no notice was set; the last one adds "notice cleared"
    // without a "forward".
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"copy pw concealed", "forward", "site https://example.com/login",
                                        "forward", "forward", "reread", "sync", "activity",
                                        "notice 042137 Chrome", "forward", "notice cleared"}));
}

// The client text is the extension's own, up to a frame's size: the prompt gets the name a
// pairing would store (control characters out, at most 40 characters, trimmed), markup as is.
TEST(BridgeLinkEvents, ThePromptGetsTheCleanedBrowserName) {
    struct Case {
        const char* name;
        std::string client;
        std::string shown;
    };
    // In the last case the newline and the escape byte go, but `[31m` is printable and stays. The
    // spaces are trimmed at the ends only, so the one before "Beta" is kept.
    const Case kCases[] = {
        {"markup stays text", "<b>X</b>", "<b>X</b>"},
        {"a mebibyte is cut", std::string(1 << 20, 'a'), std::string(40, 'a')},
        {"control characters and outer spaces", "  Chrome\n\x1b[31m Beta ", "Chrome[31m Beta"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        handle_bridge_event(r.actions(), event::PairingPrompt{PairingPromptInfo{"042137", c.client, 7}});
        ASSERT_TRUE(r.notice);
        // Compared inside EXPECT_TRUE so that a failure prints a size and 80 bytes rather than up
        // to a mebibyte of text.
        EXPECT_TRUE(r.notice->client == c.shown)
            << r.notice->client.size() << " bytes: " << r.notice->client.substr(0, 80);
        EXPECT_EQ(r.notice->number, 7u);
    }
}

TEST(BridgeLinkEvents, ThePumpCarriesEventsFromOtherThreadsToTheMainThreadInOrder) {
    auto& app = testing_support::qt_app();
    Recorder r;
    auto channel = std::make_shared<BridgeEventChannel>();
    // Made on the main thread, which is where its actions have to run.
    auto* pump = new BridgeEventPump(channel, r.actions(), &app);
    std::thread sender([&] {
        channel->send(event::Activity{});
        channel->send(event::Copy{vault::SecretString("a"), false});
        channel->send(event::ItemSaved{});
    });
    // All three events are in the channel before the main thread turns its event loop, so the
    // order seen below is the order of sending.
    sender.join();
    // Three events make four calls, since a saved item gives two. The limit of 100 turns lets a
    // lost event fail the comparison instead of hanging the test.
    for (int i = 0; i < 100 && r.calls.size() < 4; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(r.calls, (std::vector<std::string>{"activity", "copy a plain", "reread", "sync"}));
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    // The pump's actions point into `r`, so it has to go before `r` does.
    delete pump;

    // A closed channel drops what is sent.
    channel->close();
    EXPECT_FALSE(channel->send(event::ShowApp{}));
    EXPECT_TRUE(channel->take_all().empty());
}

TEST(BridgeLinkEvents, AFullChannelDropsNewEvents) {
    // No pump is attached, so nothing empties the channel while it fills.
    BridgeEventChannel channel;
    for (std::size_t i = 0; i < BridgeEventChannel::kCapacity; ++i)
        ASSERT_TRUE(channel.send(event::Activity{}));
    // A full channel refuses the newcomer and keeps what it already holds, as the count below
    // shows.
    EXPECT_FALSE(channel.send(event::Copy{vault::SecretString("x"), true}));
    EXPECT_EQ(channel.take_all().size(), BridgeEventChannel::kCapacity);
}

}  // namespace
}  // namespace kestrava::bridge
