// Launch switches, the lock, the listener and the messages on the instance socket, in process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <future>
#include <thread>

#include "lib/app_main.hpp"
#include "lib/single_instance.hpp"
#include "qt_app.hpp"
#include "startup/handlers.hpp"
#include "startup/run_app.hpp"
#include "temp_folder.hpp"

namespace kestrava::lib {
namespace {

using testing_support::mode_of;
using testing_support::TempFolder;
using testing_support::write_file;

TEST(LaunchSwitches, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        LaunchMode mode;
        int retries;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"none", {"kestrava"}, LaunchMode::Normal, 0, std::nullopt},
        {"hidden", {"kestrava", "--start-hidden"}, LaunchMode::Hidden, 0, std::nullopt},
        {"hidden then toggle",
         {"kestrava", "--start-hidden", "--toggle"},
         LaunchMode::Toggle,
         0,
         std::nullopt},
        {"toggle then hidden",
         {"kestrava", "--toggle", "--start-hidden"},
         LaunchMode::Toggle,
         0,
         std::nullopt},
        {"case matters", {"kestrava", "--Toggle", "--start-hidden=1"}, LaunchMode::Normal, 0, std::nullopt},
        {"takes over", {"kestrava", "--toggle", "--takes-over"}, LaunchMode::Toggle, 100, std::nullopt},
        {"link",
         {"kestrava", "kestrava://add-device?key=x", "kestrava://b"},
         LaunchMode::Normal,
         0,
         "kestrava://add-device?key=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = read_switches(c.args);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.retries, c.retries);
        ASSERT_EQ(s.url.has_value(), c.url.has_value());
        if (c.url) {
            EXPECT_EQ(s.url->view(), *c.url);
        }
    }
    EXPECT_EQ(launch_mode_byte(LaunchMode::Normal), 's');
    EXPECT_EQ(launch_mode_byte(LaunchMode::Toggle), 't');
    EXPECT_EQ(launch_mode_byte(LaunchMode::Hidden), 'h');
}

TEST(LinkForLog, SchemeAndHostOfACleanLinkElseAFixedWord) {
    const std::string unclear(kUnclearLink);
    struct Case {
        const char* name;
        const char* link;
        std::string shown;
    };
    const Case cases[] = {
        {"query", "kestrava://add-device?email=a%40b&key=C1-SECRET", "kestrava://add-device"},
        {"path and fragment", "kestrava://open/item/1#x", "kestrava://open"},
        {"host only", "kestrava://lock", "kestrava://lock"},
        {"no authority", "kestrava:SECRET", unclear},
        {"no authority, query", "kestrava:code?x", unclear},
        {"no scheme", "no scheme", unclear},
        {"empty", "", unclear},
        {"empty host", "kestrava:///SECRET", unclear},
        {"user information", "kestrava://ana:C1-SECRET@add-device?x", unclear},
        {"password before a path", "kestrava://user:SECRET/x@host/", unclear},
        {"password before a query", "kestrava://user:SECRET?@host/", unclear},
        {"password before a fragment", "kestrava://user:SECRET#@host/", unclear},
        {"at signs without slashes", "kestrava:C1@SECRET@code", unclear},
        {"percent in the host", "kestrava://SECRET%41/x", unclear},
        {"blank in the host", "kestrava://SECRET x", unclear},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = link_for_log(c.link);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("SECRET"), std::string::npos);
    }
}

TEST(SingleInstance, OwnerThenAnotherCopyAndModes) {
    TempFolder dir;
    const auto folder = dir / "deep" / "app";
    auto first = take_single_instance(folder, 0);
    ASSERT_TRUE(std::holds_alternative<Owner>(first));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(folder / "instance.sock"));
    // A second open file description conflicts even within one process.
    EXPECT_TRUE(std::holds_alternative<AnotherCopy>(take_single_instance(folder, 0)));
    EXPECT_TRUE(std::holds_alternative<AnotherCopy>(take_single_instance(folder, 2)));  // ~200 ms of retries

    auto& owner = std::get<Owner>(first);
    std::promise<std::vector<InstanceMessage>> got;
    std::thread listener([&] {
        std::vector<InstanceMessage> messages;
        serve_instance_socket(std::move(owner.lock), std::move(owner.listener), [&](InstanceMessage m) {
            messages.push_back(std::move(m));
            if (messages.size() < 4) return true;
            got.set_value(messages);
            return false;  // the receiving end is gone: stop serving
        });
    });
    // A stranger that sends an unknown byte is dropped without effect.
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (folder / "instance.sock").c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }
    hand_over_launch(folder, LaunchMode::Toggle);
    hand_over_launch(folder, LaunchMode::Toggle);
    hand_over_link(folder, "kestrava://add-device?key=C1");
    hand_over_launch(folder, LaunchMode::Hidden);
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    listener.join();
    const auto messages = future.get();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], InstanceMessage(LaunchMode::Toggle));
    EXPECT_EQ(messages[1], InstanceMessage(LaunchMode::Toggle));
    EXPECT_EQ(messages[2], InstanceMessage(vault::SecretString("kestrava://add-device?key=C1")));
    EXPECT_EQ(messages[3], InstanceMessage(LaunchMode::Hidden));
    // The listener ended and released the lock: the next copy owns it, replacing the socket file.
    EXPECT_TRUE(std::holds_alternative<Owner>(take_single_instance(folder, 0)));
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
    TempFolder dir;
    write_file(dir / "instance.sock", "left by a crashed copy");
    auto owner = take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<Owner>(owner));
    EXPECT_TRUE(std::filesystem::is_socket(dir / "instance.sock"));
}

TEST(SingleInstance, NobodyAnswers) {
    TempFolder dir;
    testing::internal::CaptureStderr();
    hand_over_launch(dir.path(), LaunchMode::Normal);  // 40 tries, about two seconds
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrava: another copy is running and didn't answer\n");
}

TEST(SingleInstance, ErrorsStartWithoutLock) {
    TempFolder dir;
    write_file(dir / "file", "x");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(std::holds_alternative<NoLock>(take_single_instance(dir / "file" / "app", 0)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrava: could not tell whether another copy is running: " + (dir / "file" / "app").string() +
                  ": Not a directory\n");

    auto too_long = bind_unix_listener(std::string(200, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), std::errc::filename_too_long);
    auto with_nul = bind_unix_listener(std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(with_nul);
}

TEST(InstanceChannel, DeliversOnTheMainThreadUntilDropped) {
    testing_support::qt_app();
    TempFolder dir;
    auto taken = take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<Owner>(taken));
    StartupHandoff handoff{std::move(std::get<Owner>(taken).lock), std::move(std::get<Owner>(taken).listener),
                           LaunchMode::Normal};
    const auto main_thread = std::this_thread::get_id();
    std::vector<InstanceMessage> received;
    bool on_main = true;
    {
        QObject receiver;
        InstanceChannel channel(&receiver, [&](InstanceMessage m) {
            on_main = on_main && std::this_thread::get_id() == main_thread;
            received.push_back(std::move(m));
        });
        channel.start_listener(handoff);
        EXPECT_FALSE(handoff.listener);
        hand_over_launch(dir.path(), LaunchMode::Hidden);
        hand_over_link(dir.path(), "kestrava://x");
        QElapsedTimer timer;
        timer.start();
        while (received.size() < 2 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], InstanceMessage(LaunchMode::Hidden));
    EXPECT_EQ(received[1], InstanceMessage(vault::SecretString("kestrava://x")));
    EXPECT_TRUE(on_main);
    // With the receiving end gone, the next message stops the listener and frees the lock.
    hand_over_launch(dir.path(), LaunchMode::Normal);
    QElapsedTimer timer;
    timer.start();
    bool owner = false;
    while (!owner && timer.elapsed() < 5000) {
        owner = std::holds_alternative<Owner>(take_single_instance(dir.path(), 0));
        if (!owner) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(owner);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 2u);
}

}  // namespace
}  // namespace kestrava::lib

namespace kestrava::lib {
namespace {

// A link handed over by a later copy waits whole in the opened-URLs channel, while the
// diagnostic line keeps only its scheme and host.
TEST(InstanceMessages, LinkGoesIntoTheOpenedUrlsChannel) {
    auto& globals = startup::application_globals();
    auto channel = std::make_shared<startup::OpenedUrls>();
    globals.set(startup::OpenedUrlsChannel{channel});
    const std::string url = "kestrava://add-device?key=C1-ABCDEF";
    act_on_instance_message(InstanceMessage{vault::SecretString(url)});
    auto batch = channel->take();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0].view(), url);
    EXPECT_FALSE(channel->take());
    EXPECT_EQ(link_for_log(url), "kestrava://add-device");
}

}  // namespace
}  // namespace kestrava::lib
