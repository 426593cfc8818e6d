// A real `kestrava` start registers the native-messaging host with the browsers it finds, beside
// its own executable, and goes on starting when the host is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app_process.hpp"
#include "bridge/native_hosts_start.hpp"
#include "temp_folder.hpp"

namespace kestrava::bridge {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::wait_until;
using testing_support::write_file;

class NativeHostsAtStart : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms(0700));
        fs::create_directories(dir_ / "config");
    }
    void TearDown() override { stop(); }

    // Starts `program` with its folders under the test's folder; standard error goes to a log.
    void start(const fs::path& program) {
        log_ = dir_ / ("log" + std::to_string(++starts_));
        pid_ = testing_support::start_program(
            program,
            {"KESTRAVA_APP_DATA_DIR=" + (dir_ / "data").string(), "HOME=" + dir_.path().string(),
             "XDG_CONFIG_HOME=" + (dir_ / "config").string(), "XDG_DATA_HOME=" + (dir_ / "share").string(),
             "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
             "QT_QPA_PLATFORM=offscreen"},
            log_);
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    fs::path manifest(std::string_view browser) const {
        return dir_ / "config" / browser / "NativeMessagingHosts" / "com.tormavelink.kestrava.json";
    }

    testing_support::TempFolder dir_;
    fs::path log_;
    int starts_ = 0;
    pid_t pid_ = -1;
};

TEST_F(NativeHostsAtStart, WritesAManifestForEachBrowserFoundOnlyWhenItDiffers) {
    fs::create_directories(dir_ / "config" / "chromium");
    fs::create_directories(dir_ / "config" / "BraveSoftware" / "Brave-Browser");
    const fs::path host = fs::canonical(KESTRAVA_APP_BINARY).parent_path() / "kestrava-native-host";
    ASSERT_TRUE(fs::is_regular_file(host)) << "the build puts the host beside kestrava";
    const auto text = platform::native_host_manifest(host, built_in_extension_ids());
    ASSERT_TRUE(text.has_value());

    start(KESTRAVA_APP_BINARY);
    ASSERT_TRUE(wait_until([&] {
        return read_file(manifest("chromium")) == *text &&
               read_file(manifest("BraveSoftware/Brave-Browser")) == *text;
    })) << read_file(log_);
    stop();
    EXPECT_LE(fs::last_write_time(manifest("chromium")),
              fs::last_write_time(manifest("BraveSoftware/Brave-Browser")));
    // No other browser got one (the autostart entry beside them is the shell's).
    std::size_t manifests = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "config")) {
        manifests += entry.path().parent_path().filename() == "NativeMessagingHosts";
    }
    EXPECT_EQ(manifests, 2u);

    // At the next start an equal manifest stays as it is, one with a trailing line break is
    // written again; Chromium comes first, so it was visited once Brave's is rewritten.
    const auto old = fs::file_time_type::clock::now() - 48h;
    fs::last_write_time(manifest("chromium"), old);
    write_file(manifest("BraveSoftware/Brave-Browser"), *text + "\n");
    start(KESTRAVA_APP_BINARY);
    ASSERT_TRUE(wait_until([&] { return read_file(manifest("BraveSoftware/Brave-Browser")) == *text; }))
        << read_file(log_);
    EXPECT_EQ(fs::last_write_time(manifest("chromium")), old);
}

TEST_F(NativeHostsAtStart, AMissingHostIsReportedAndStartUpGoesOn) {
    fs::create_directories(dir_ / "config" / "chromium");
    fs::create_directories(dir_ / "bin");
    // A second name for the same program, in a folder without the host.
    std::error_code ec;
    fs::create_hard_link(KESTRAVA_APP_BINARY, dir_ / "bin" / "kestrava", ec);
    if (ec) GTEST_SKIP() << "no hard link to the program here: " << ec.message();
    start(dir_ / "bin" / "kestrava");
    const std::string line =
        "kestrava: could not register with the browsers: the native messaging host is missing next to the "
        "app\n";
    ASSERT_TRUE(wait_until([&] { return read_file(log_).find(line) != std::string::npos; }))
        << read_file(log_);
    // Still running a while after the line, with nothing registered.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(running()) << read_file(log_);
    EXPECT_FALSE(fs::exists(dir_ / "config" / "chromium" / "NativeMessagingHosts"));
}

}  // namespace
}  // namespace kestrava::bridge
