// Launch switches, the lock, the listener and the messages on the instance socket, in process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <functional>
#include <future>
#include <thread>

#include "app_main.hpp"
#include "files/data_folder.hpp"
#include "instance/single_instance.hpp"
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
        instance::LaunchMode mode;
        int retries;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"none", {"kestrava"}, instance::LaunchMode::Normal, 0, std::nullopt},
        {"hidden", {"kestrava", "--start-hidden"}, instance::LaunchMode::Hidden, 0, std::nullopt},
        {"hidden then toggle",
         {"kestrava", "--start-hidden", "--toggle"},
         instance::LaunchMode::Toggle,
         0,
         std::nullopt},
        {"toggle then hidden",
         {"kestrava", "--toggle", "--start-hidden"},
         instance::LaunchMode::Toggle,
         0,
         std::nullopt},
        {"case matters",
         {"kestrava", "--Toggle", "--start-hidden=1"},
         instance::LaunchMode::Normal,
         0,
         std::nullopt},
        {"takes over",
         {"kestrava", "--toggle", "--takes-over"},
         instance::LaunchMode::Toggle,
         100,
         std::nullopt},
        {"link",
         {"kestrava", "kestrava://add-device?key=x", "kestrava://b"},
         instance::LaunchMode::Normal,
         0,
         "kestrava://add-device?key=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = instance::read_switches(c.args);
        EXPECT_EQ(s.mode, c.mode);
        EXPECT_EQ(s.retries, c.retries);
        ASSERT_EQ(s.url.has_value(), c.url.has_value());
        if (c.url) {
            EXPECT_EQ(s.url->view(), *c.url);
        }
    }
    EXPECT_EQ(instance::launch_mode_byte(instance::LaunchMode::Normal), 's');
    EXPECT_EQ(instance::launch_mode_byte(instance::LaunchMode::Toggle), 't');
    EXPECT_EQ(instance::launch_mode_byte(instance::LaunchMode::Hidden), 'h');
}

TEST(LinkForLog, SchemeAndHostOfACleanLinkElseAFixedWord) {
    const std::string unclear(instance::kUnclearLink);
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
        const auto shown = instance::link_for_log(c.link);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("SECRET"), std::string::npos);
    }
}

TEST(SingleInstance, OwnerThenAnotherCopyAndModes) {
    TempFolder dir;
    const auto folder = dir / "deep" / "app";
    auto first = instance::take_single_instance(folder, 0);
    ASSERT_TRUE(std::holds_alternative<instance::Owner>(first));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(std::filesystem::is_socket(folder / "instance.sock"));
    // A second open file description conflicts even within one process.
    EXPECT_TRUE(std::holds_alternative<instance::AnotherCopy>(instance::take_single_instance(folder, 0)));
    EXPECT_TRUE(std::holds_alternative<instance::AnotherCopy>(
        instance::take_single_instance(folder, 2)));  // ~200 ms of retries

    auto& owner = std::get<instance::Owner>(first);
    std::promise<std::vector<instance::InstanceMessage>> got;
    std::thread listener([&] {
        std::vector<instance::InstanceMessage> messages;
        instance::serve_instance_socket(std::move(owner.lock), std::move(owner.listener),
                                        [&](instance::InstanceMessage m) {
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
    instance::hand_over_launch(folder, instance::LaunchMode::Toggle);
    instance::hand_over_launch(folder, instance::LaunchMode::Toggle);
    instance::hand_over_link(folder, "kestrava://add-device?key=C1");
    instance::hand_over_launch(folder, instance::LaunchMode::Hidden);
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    listener.join();
    const auto messages = future.get();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], instance::InstanceMessage(instance::LaunchMode::Toggle));
    EXPECT_EQ(messages[1], instance::InstanceMessage(instance::LaunchMode::Toggle));
    EXPECT_EQ(messages[2], instance::InstanceMessage(instance::LinkBatch{"kestrava://add-device?key=C1"}));
    EXPECT_EQ(messages[3], instance::InstanceMessage(instance::LaunchMode::Hidden));
    // The listener ended and released the lock: the next copy owns it, replacing the socket file.
    EXPECT_TRUE(std::holds_alternative<instance::Owner>(instance::take_single_instance(folder, 0)));
}

// The lock file and the socket are this user's alone whatever the file-creation mask, also
// where an earlier version left the lock file open to others.
TEST(SingleInstance, LockAndSocketAreThisUsersOnly) {
    struct Case {
        const char* name;
        mode_t earlier_lock;  // 0: no lock file yet
    };
    const Case cases[] = {{"new folder", 0}, {"lock file left 0644", 0644}, {"lock file left 0666", 0666}};
    const mode_t old_mask = ::umask(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        if (c.earlier_lock != 0) {
            write_file(dir / "instance.lock", "");
            std::filesystem::permissions(dir / "instance.lock", std::filesystem::perms(c.earlier_lock));
        }
        auto owner = instance::take_single_instance(dir.path(), 0);
        ASSERT_TRUE(std::holds_alternative<instance::Owner>(owner));
        EXPECT_EQ(mode_of(dir / "instance.lock"), 0600u);
        ASSERT_TRUE(std::filesystem::is_socket(dir / "instance.sock"));
        EXPECT_EQ(mode_of(dir / "instance.sock"), 0600u);
    }
    ::umask(old_mask);
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
    TempFolder dir;
    write_file(dir / "instance.sock", "left by a crashed copy");
    auto owner = instance::take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<instance::Owner>(owner));
    EXPECT_TRUE(std::filesystem::is_socket(dir / "instance.sock"));
}

TEST(SingleInstance, NobodyAnswers) {
    TempFolder dir;
    testing::internal::CaptureStderr();
    instance::hand_over_launch(dir.path(), instance::LaunchMode::Normal);  // 40 tries, about two seconds
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrava: another copy is running and didn't answer\n");
}

TEST(SingleInstance, ErrorsStartWithoutLock) {
    TempFolder dir;
    write_file(dir / "file", "x");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        std::holds_alternative<instance::NoLock>(instance::take_single_instance(dir / "file" / "app", 0)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrava: could not tell whether another copy is running: " + (dir / "file" / "app").string() +
                  ": Not a directory\n");

    auto too_long = instance::bind_unix_listener(std::string(200, 'x'));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), std::errc::filename_too_long);
    auto with_nul = instance::bind_unix_listener(std::string("/tmp/a\0b", 8));
    ASSERT_FALSE(with_nul);
}

TEST(InstanceChannel, DeliversOnTheMainThreadUntilDropped) {
    testing_support::qt_app();
    TempFolder dir;
    auto taken = instance::take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<instance::Owner>(taken));
    StartupHandoff handoff{std::move(std::get<instance::Owner>(taken).lock),
                           std::move(std::get<instance::Owner>(taken).listener),
                           instance::LaunchMode::Normal};
    const auto main_thread = std::this_thread::get_id();
    std::vector<instance::InstanceMessage> received;
    bool on_main = true;
    {
        QObject receiver;
        InstanceChannel channel(&receiver, [&](instance::InstanceMessage m) {
            on_main = on_main && std::this_thread::get_id() == main_thread;
            received.push_back(std::move(m));
        });
        channel.start_listener(handoff);
        EXPECT_FALSE(handoff.listener);
        instance::hand_over_launch(dir.path(), instance::LaunchMode::Hidden);
        instance::hand_over_link(dir.path(), "kestrava://x");
        QElapsedTimer timer;
        timer.start();
        while (received.size() < 2 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], instance::InstanceMessage(instance::LaunchMode::Hidden));
    EXPECT_EQ(received[1], instance::InstanceMessage(instance::LinkBatch{"kestrava://x"}));
    EXPECT_TRUE(on_main);
    // With the receiving end gone, the next message stops the listener and frees the lock.
    instance::hand_over_launch(dir.path(), instance::LaunchMode::Normal);
    QElapsedTimer timer;
    timer.start();
    bool owner = false;
    while (!owner && timer.elapsed() < 5000) {
        owner = std::holds_alternative<instance::Owner>(instance::take_single_instance(dir.path(), 0));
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
    act_on_instance_message(instance::InstanceMessage{instance::LinkBatch{vault::SecretString(url)}});
    auto batch = channel->take();
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 1u);
    EXPECT_EQ((*batch)[0].view(), url);
    EXPECT_FALSE(channel->take());
    EXPECT_EQ(instance::link_for_log(url), "kestrava://add-device");
}

}  // namespace
}  // namespace kestrava::lib

namespace kestrava::lib {
namespace {

// instance.lock is never followed through a link, and one of another user is not used: the
// copy starts without the lock and says which file it refused.
TEST(SingleInstance, LockFileOfAnotherKindIsRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& lock, const std::filesystem::path& target)> place;
        std::string reason;
        bool needs_root;
    };
    const Case cases[] = {
        {"symlink",
         [](const auto& lock, const auto& target) { std::filesystem::create_symlink(target, lock); },
         "Too many levels of symbolic links", false},
        {"another user's",
         [](const auto& lock, const auto&) {
             write_file(lock, "");
             ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
         },
         "owned by another user", true},
        {"pipe", [](const auto& lock, const auto&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         "No such device or address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        TempFolder dir;
        write_file(dir / "target", "not a lock");
        c.place(dir / "instance.lock", dir / "target");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(std::holds_alternative<instance::NoLock>(instance::take_single_instance(dir.path(), 0)));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kestrava: could not tell whether another copy is running: " +
                      (dir / "instance.lock").string() + ": " + c.reason + "\n");
        EXPECT_EQ(testing_support::read_file(dir / "target"), "not a lock");
        EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
    }
}

// Idle connections do not hold up a hand-over: each connection has its own time limit.
TEST(SingleInstance, IdleConnectionsDoNotDelayAHandOver) {
    TempFolder dir;
    auto taken = instance::take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<instance::Owner>(taken));
    auto& owner = std::get<instance::Owner>(taken);
    std::promise<instance::InstanceMessage> got;
    std::thread listener([&] {
        instance::serve_instance_socket(std::move(owner.lock), std::move(owner.listener),
                                        [&](instance::InstanceMessage m) {
                                            got.set_value(std::move(m));
                                            return false;
                                        });
    });
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / "instance.sock").c_str());
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        if (i % 2 == 1) {
            ASSERT_EQ(write(fd, "u\0\0", 3), 3);  // half a link header, then nothing
        }
        idle.push_back(fd);
    }
    QElapsedTimer timer;
    timer.start();
    instance::hand_over_link(dir.path(), "kestrava://add-device?key=C1");
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_EQ(future.get(), instance::InstanceMessage(instance::LinkBatch{"kestrava://add-device?key=C1"}));
    listener.join();
    for (int fd : idle) close(fd);
}

// The data folder check: created when missing, made 0700 when it is this user's, refused with
// its name otherwise, and nothing written inside.
TEST(DataFolder, PrivateOrRefused) {
    TempFolder dir;
    ASSERT_TRUE(files::check_data_folder(dir / "new" / "app"));
    EXPECT_EQ(mode_of(dir / "new" / "app"), 0700u);
    std::filesystem::create_directory(dir / "open");
    std::filesystem::permissions(dir / "open", std::filesystem::perms(0755));
    ASSERT_TRUE(files::check_data_folder(dir / "open"));
    EXPECT_EQ(mode_of(dir / "open"), 0700u);

    write_file(dir / "file", "x");
    auto file = files::check_data_folder(dir / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(),
              "the data folder " + (dir / "file").string() +
                  " cannot be made private to this user (mode 0700), so it is not used: Not a directory");

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    std::filesystem::create_directory(dir / "theirs");
    std::filesystem::permissions(dir / "theirs", std::filesystem::perms(0755));
    ASSERT_EQ(chown((dir / "theirs").c_str(), 65534, 65534), 0);
    auto theirs = files::check_data_folder(dir / "theirs");
    ASSERT_FALSE(theirs);
    EXPECT_EQ(theirs.error(),
              "the data folder " + (dir / "theirs").string() +
                  " cannot be made private to this user (mode 0700), so it is not used: it belongs "
                  "to another user");
    EXPECT_EQ(mode_of(dir / "theirs"), 0755u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "theirs"));
}

}  // namespace
}  // namespace kestrava::lib

namespace kestrava::lib {
namespace {

// Every link argument, of the three schemes in any case, is copied into a zeroing buffer in
// order and its bytes are overwritten in place; other arguments stay as they were.
TEST(LinkArguments, TakenIntoZeroingBuffersAndWiped) {
    std::string a0 = "kestrava", a1 = "--start-hidden", a2 = "kestrava://add-device?key=C1-ARG",
                a3 = "OTPAUTH://totp/Ex:al?secret=JBSWY3DPEHPK3PXP", a4 = "https://example.com",
                a5 = "otpauth-migration://offline?data=CgA%3D", a6 = "otpauthx://totp";
    std::vector<char*> argv{a0.data(), a1.data(), a2.data(), a3.data(),
                            a4.data(), a5.data(), a6.data(), nullptr};
    const std::size_t len2 = a2.size(), len3 = a3.size(), len5 = a5.size();
    const auto links = take_link_arguments(7, argv.data());
    EXPECT_EQ(links, (instance::LinkBatch{"kestrava://add-device?key=C1-ARG",
                                          "OTPAUTH://totp/Ex:al?secret=JBSWY3DPEHPK3PXP",
                                          "otpauth-migration://offline?data=CgA%3D"}));
    EXPECT_EQ(a2, std::string(len2, '\0'));
    EXPECT_EQ(a3, std::string(len3, '\0'));
    EXPECT_EQ(a5, std::string(len5, '\0'));
    EXPECT_EQ(a1, "--start-hidden");
    EXPECT_EQ(a4, "https://example.com");
    EXPECT_EQ(a6, "otpauthx://totp");
    std::vector<char*> none{a0.data(), a1.data(), nullptr};
    EXPECT_TRUE(take_link_arguments(2, none.data()).empty());
}

}  // namespace
}  // namespace kestrava::lib

namespace kestrava::lib {
namespace {

int socket_fd_for(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

instance::LinkBatch links_of(std::size_t count, std::size_t bytes_each) {
    instance::LinkBatch links;
    for (std::size_t i = 0; i < count; ++i) {
        std::string link = "otpauth://totp/n" + std::to_string(i) + "?secret=";
        link.resize(bytes_each, 'A');
        links.emplace_back(link);
    }
    return links;
}

// The bounds of one batch, on the sending side: each refusal is one line that names the bound
// and shows the links only as scheme and host.
TEST(LinkBatches, BoundsOnTheSendingSide) {
    instance::LinkBatch over_bytes = links_of(16, instance::kMaxLinkBytes);  // exactly 1 MiB
    const auto at_limit = instance::check_batch(over_bytes);
    over_bytes.emplace_back("k");
    struct Case {
        const char* name;
        instance::LinkBatch links;
        std::optional<instance::BatchRefusal> refused;
    };
    const Case cases[] = {
        {"one link", links_of(1, 40), std::nullopt},
        {"64 links", links_of(64, 100), std::nullopt},
        {"65 links", links_of(65, 100), instance::BatchRefusal::TooManyLinks},
        {"a link of 64 KiB", links_of(1, instance::kMaxLinkBytes), std::nullopt},
        {"a link of 64 KiB + 1", links_of(1, instance::kMaxLinkBytes + 1),
         instance::BatchRefusal::LinkTooLong},
        {"1 MiB + 1 in all", over_bytes, instance::BatchRefusal::TooManyBytes},
        {"no link", {}, instance::BatchRefusal::Empty},
        {"an empty link", instance::LinkBatch{"kestrava://open", ""}, instance::BatchRefusal::Empty},
    };
    EXPECT_EQ(at_limit, std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(instance::check_batch(c.links), c.refused);
        const auto message = instance::batch_message(c.links);
        EXPECT_EQ(message.has_value(), !c.refused);
    }
    TempFolder dir;  // nobody listens: a refused batch is not even tried (no two seconds of retries)
    instance::LinkBatch too_many = links_of(63, 60);
    too_many.emplace_back("kestrava://settings/spaces?x=SECRET");
    too_many.emplace_back("otpauth://totp/Ex:al?secret=SECRETSECRET");
    testing::internal::CaptureStderr();
    QElapsedTimer timer;
    timer.start();
    instance::hand_over_links(dir.path(), too_many);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_LT(timer.elapsed(), 500);
    std::string expected = "kestrava: the links were not opened (more than 64 links):";
    for (int i = 0; i < 63; ++i) expected += i == 0 ? " otpauth://totp" : ", otpauth://totp";
    expected += ", kestrava://settings, otpauth://totp\n";
    EXPECT_EQ(refused, expected);
}

// A raw peer on the socket: sends the bytes, then waits until the listener hangs up.
void send_raw(const std::filesystem::path& socket, const vault::SecretString& bytes) {
    int fd = socket_fd_for(socket);
    ASSERT_GE(fd, 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.view().data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;  // refused part-way: the listener hung up
        done += static_cast<std::size_t>(n);
    }
    char c = 0;
    (void)::recv(fd, &c, 1, 0);
    ::close(fd);
}

vault::SecretString raw_batch(std::uint32_t count, const instance::LinkBatch& links) {
    vault::SecretString out("b");
    const auto put = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    put(count);
    for (const auto& l : links) {
        put(static_cast<std::uint32_t>(l.size()));
        out += l.view();
    }
    return out;
}

// The receiving side: a batch arrives whole, 'u' is a batch of one, and a batch beyond the
// bounds (65 links, 1 MiB + 1 byte of links) is refused with one line each while the listener
// keeps serving.
TEST(LinkBatches, ArriveWholeOrAreRefusedAndServingGoesOn) {
    TempFolder dir;
    auto taken = instance::take_single_instance(dir.path(), 0);
    ASSERT_TRUE(std::holds_alternative<instance::Owner>(taken));
    auto& owner = std::get<instance::Owner>(taken);
    std::promise<std::vector<instance::InstanceMessage>> got;
    testing::internal::CaptureStderr();
    std::thread listener([&] {
        std::vector<instance::InstanceMessage> messages;
        instance::serve_instance_socket(std::move(owner.lock), std::move(owner.listener),
                                        [&](instance::InstanceMessage m) {
                                            messages.push_back(std::move(m));
                                            if (messages.size() < 3) return true;
                                            got.set_value(messages);
                                            return false;
                                        });
    });
    const auto socket = instance::instance_socket_path(dir.path());
    const instance::LinkBatch two{"otpauth://totp/Ex:al?secret=JBSWY3DPEHPK3PXP",
                                  "otpauth://totp/Ex:bo?secret=JBSWY3DPEHPK3PXP"};
    instance::hand_over_links(dir.path(), two);
    instance::LinkBatch over_bytes = links_of(16, instance::kMaxLinkBytes);
    over_bytes.emplace_back("k");
    send_raw(socket, raw_batch(65, links_of(65, 20)));
    send_raw(socket, raw_batch(17, over_bytes));
    send_raw(socket, raw_batch(2, instance::LinkBatch{"kestrava://open", ""}));
    instance::hand_over_link(dir.path(), "kestrava://open");
    const auto full = links_of(64, instance::kMaxBatchBytes / 64);  // every bound reached, none passed
    instance::hand_over_links(dir.path(), full);
    auto future = got.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    listener.join();
    const std::string log = testing::internal::GetCapturedStderr();
    const auto messages = future.get();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], instance::InstanceMessage(two));
    EXPECT_EQ(messages[1], instance::InstanceMessage(instance::LinkBatch{"kestrava://open"}));
    EXPECT_EQ(messages[2], instance::InstanceMessage(full));
    EXPECT_EQ(log,
              "kestrava: the links of a later copy were not opened (more than 64 links)\n"
              "kestrava: the links of a later copy were not opened (more than 1 MiB of links)\n"
              "kestrava: the links of a later copy were not opened (an empty link)\n");
}

}  // namespace
}  // namespace kestrava::lib
