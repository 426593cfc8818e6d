// The browsers' native-messaging manifests: their exact text, which browsers get one, and
// that a manifest is written only when its bytes differ.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrava/platform/native_hosts.hpp"
#include "scoped_env.hpp"

namespace kestrava::platform {
namespace {

namespace fs = std::filesystem;

// Builds browser configuration folders under a temporary root and checks the native-messaging
// manifests written into them. The tests go from the manifest's text, through finding the
// installed browsers and writing to a given list, to the call that finds both the host and the
// browsers by itself. The text from native_host_manifest serves as the expected file content in
// the later tests, so its exact form is pinned down first. Each test has its own root, and each
// browser's manifest sits in a NativeMessagingHosts folder below that browser's folder.
const ExtensionIds kIds{"abcdefghijklmnopabcdefghijklmnop", "ponmlkjihgfedcbaponmlkjihgfedcba"};

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Missing parent folders are created first, so callers can name a nested path directly. The stream
// is a temporary that closes at the end of its statement, so the bytes are in the file when the
// function returns.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The configuration folder is a subfolder of the root, which leaves room beside it for a link
// target, an application folder and a home folder that a browser search must not see.
class NativeHosts : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrava-hosts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        config_ = root_ / "config";
        fs::create_directories(config_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // The browser name may hold a slash: "BraveSoftware/Brave-Browser" becomes two nested folders.
    fs::path manifest(std::string_view browser) const {
        return config_ / browser / "NativeMessagingHosts" / "com.tormavelink.kestrava.json";
    }
    fs::path root_, config_;
};

TEST_F(NativeHosts, ManifestText) {
    struct Case {
        const char* name;
        fs::path host;
        std::string expected;
        // Cases that leave this out get both ids and so two origins. The release case overrides it
        // with an empty second id, and its list then has one entry and no trailing comma.
        ExtensionIds ids = kIds;
    };
    // The comparison covers indentation, field order and the missing final newline. In the
    // escaping case the path holds a "b"\c: the quotes and the backslash each gain a backslash,
    // while é stays as plain UTF-8.
    const Case cases[] = {
        {"a release build: the published extension alone", "/opt/k/kestrava-native-host",
         "{\n"
         "  \"name\": \"com.tormavelink.kestrava\",\n"
         "  \"description\": \"Kestrava\",\n"
         "  \"path\": \"/opt/k/kestrava-native-host\",\n"
         "  \"type\": \"stdio\",\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
         "  ]\n"
         "}",
         ExtensionIds{"abcdefghijklmnopabcdefghijklmnop", std::nullopt}},
        {"a plain path", "/opt/k/kestrava-native-host",
         "{\n"
         "  \"name\": \"com.tormavelink.kestrava\",\n"
         "  \"description\": \"Kestrava\",\n"
         "  \"path\": \"/opt/k/kestrava-native-host\",\n"
         "  \"type\": \"stdio\",\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
         "    \"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/\"\n"
         "  ]\n"
         "}"},
        {"a path that needs escaping", "/home/a \"b\"\\c/é/kestrava-native-host",
         "{\n"
         "  \"name\": \"com.tormavelink.kestrava\",\n"
         "  \"description\": \"Kestrava\",\n"
         "  \"path\": \"/home/a \\\"b\\\"\\\\c/é/kestrava-native-host\",\n"
         "  \"type\": \"stdio\",\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\",\n"
         "    \"chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/\"\n"
         "  ]\n"
         "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = native_host_manifest(c.host, c.ids);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.expected);
    }
    // The bytes ff and fe never occur in valid UTF-8. Such a path gives an error and no manifest,
    // rather than a text with replaced characters that would name another file.
    auto invalid = native_host_manifest("/home/\xff\xfe/kestrava-native-host", kIds);
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().message, "path contains invalid UTF-8 characters");
}

TEST_F(NativeHosts, InstalledBrowsersInTheirOrder) {
    struct Case {
        const char* name;
        // Folders, files and expected entries are all relative to the configuration folder.
        std::vector<std::string> folders;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"none", {}, {}, {}},
        {"Brave listed after Chromium whatever the creation order",
         {"BraveSoftware/Brave-Browser", "chromium"},
         {},
         {"chromium", "BraveSoftware/Brave-Browser"}},
        {"all ten in order",
         {"vivaldi", "microsoft-edge-dev", "microsoft-edge-beta", "microsoft-edge",
          "BraveSoftware/Brave-Browser", "chromium", "google-chrome-for-testing", "google-chrome-unstable",
          "google-chrome-beta", "google-chrome"},
         {},
         {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "google-chrome-for-testing",
          "chromium", "BraveSoftware/Brave-Browser", "microsoft-edge", "microsoft-edge-beta",
          "microsoft-edge-dev", "vivaldi"}},
        {"a file by a browser's name and unknown folders are not browsers",
         {"BraveSoftware", "mozilla", "google-chrome-canary"},
         {"vivaldi"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one configuration folder, so a browser left from the case before would
        // appear in this one's result.
        fs::remove_all(config_);
        fs::create_directories(config_);
        // For Brave this also creates the BraveSoftware parent. The last case creates that parent
        // alone, which must not count as an installed browser.
        for (const auto& f : c.folders) fs::create_directories(config_ / f);
        for (const auto& f : c.files) write_text(config_ / f, "x");
        std::vector<fs::path> expected;
        for (const auto& e : c.expected) expected.push_back(config_ / e);
        // Comparing whole vectors checks the order as well as the members.
        EXPECT_EQ(installed_browser_folders(config_), expected);
    }
}

TEST_F(NativeHosts, WritesOnlyWhereTheBytesDiffer) {
    const fs::path host = "/opt/k/kestrava-native-host";
    const std::string text = *native_host_manifest(host, kIds);
    const std::vector<fs::path> browsers = {config_ / "chromium", config_ / "BraveSoftware/Brave-Browser"};
    // Neither browser folder exists yet, so this first call also shows that missing folders are
    // created on the way to the manifest.
    ASSERT_TRUE(register_native_hosts(browsers, host, kIds).has_value());
    EXPECT_EQ(read_text(manifest("chromium")), text);
    EXPECT_EQ(read_text(manifest("BraveSoftware/Brave-Browser")), text);

    // An old time stamp shows whether a file was written again.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(manifest("chromium"), old);
    // One extra newline is enough to make the bytes differ. The time must be set after this write,
    // because writing updates it.
    write_text(manifest("BraveSoftware/Brave-Browser"), text + "\n");
    fs::last_write_time(manifest("BraveSoftware/Brave-Browser"), old);
    ASSERT_TRUE(register_native_hosts(browsers, host, kIds).has_value());
    EXPECT_EQ(fs::last_write_time(manifest("chromium")), old) << "an equal manifest was rewritten";
    EXPECT_NE(fs::last_write_time(manifest("BraveSoftware/Brave-Browser")), old);
    EXPECT_EQ(read_text(manifest("BraveSoftware/Brave-Browser")), text);

    // A moved application changes the path at its next start.
    ASSERT_TRUE(register_native_hosts(browsers, "/elsewhere/kestrava-native-host", kIds).has_value());
    // The quotes in the searched text make the match cover the whole path value and not a part of
    // a longer one.
    EXPECT_NE(read_text(manifest("chromium")).find("\"/elsewhere/kestrava-native-host\""), std::string::npos);
}

// A link planted where a manifest goes is replaced by the manifest; the file it pointed at keeps
// its bytes, and a link to an endless device is not read.
TEST_F(NativeHosts, APlantedLinkIsReplacedAndItsTargetKept) {
    const fs::path host = "/opt/k/kestrava-native-host";
    const std::string text = *native_host_manifest(host, kIds);
    // The target lies outside the browser's folder, so clearing that folder between cases leaves
    // it alone.
    const fs::path target = root_ / "bashrc";
    write_text(target, "export PATH=/usr/bin\n");
    struct Case {
        const char* name;
        fs::path points_to;
    };
    const Case cases[] = {{"a link to a file of the user's", target}, {"a link to /dev/zero", "/dev/zero"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manifest from the previous case must go first, since create_symlink fails when the
        // name is already taken.
        fs::remove_all(config_ / "chromium");
        fs::create_directories(manifest("chromium").parent_path());
        // Comparing the old bytes through the second link would never finish, as /dev/zero has no
        // end.
        fs::create_symlink(c.points_to, manifest("chromium"));
        ASSERT_TRUE(register_native_hosts({config_ / "chromium"}, host, kIds).has_value());
        // is_symlink looks at the entry itself, while the read and the permission check below
        // follow links. Without this line they could be describing the link's target.
        EXPECT_FALSE(fs::is_symlink(manifest("chromium")));
        EXPECT_EQ(read_text(manifest("chromium")), text);
        EXPECT_EQ(read_text(target), "export PATH=/usr/bin\n");
        EXPECT_EQ(fs::status(manifest("chromium")).permissions() & fs::perms::others_write, fs::perms::none);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(manifest("chromium").parent_path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"com.tormavelink.kestrava.json"})
            << "no temporary file left";
    }
}

TEST_F(NativeHosts, TheFirstFailureStopsTheRest) {
    // The first browser's manifest folder is a file, so nothing can be written under it.
    write_text(config_ / "chromium" / "NativeMessagingHosts", "not a folder");
    // The second browser is fully usable, so its missing manifest at the end can only mean that
    // the first error ended the run.
    fs::create_directories(config_ / "vivaldi");
    auto result = register_native_hosts({config_ / "chromium", config_ / "vivaldi"}, "/opt/k/h", kIds);
    ASSERT_FALSE(result.has_value());
    // The message has to name the path that failed, so that the error can be traced to one
    // browser.
    EXPECT_NE(result.error().message.find((config_ / "chromium" / "NativeMessagingHosts").string()),
              std::string::npos);
    EXPECT_FALSE(fs::exists(manifest("vivaldi")));
}

TEST_F(NativeHosts, RegistersTheHostBesideTheApp) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", config_.string());
    fs::create_directories(config_ / "chromium");
    const fs::path app = root_ / "bin" / "kestrava";
    // The bin folder is created but the application file is not: its path serves just to locate
    // the host next to it.
    fs::create_directories(app.parent_path());

    auto missing = register_with_browsers(app, kIds);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "the native messaging host is missing next to the app");
    fs::create_directories(root_ / "bin" / "kestrava-native-host");
    EXPECT_FALSE(register_with_browsers(app, kIds).has_value()) << "a folder is not the host";
    // Chromium's folder was there for both failed calls, so this shows that the host is checked
    // before anything is written.
    EXPECT_FALSE(fs::exists(manifest("chromium")));

    // The folder must be removed first, because a file cannot be opened for writing under a name
    // that a folder holds.
    fs::remove(root_ / "bin" / "kestrava-native-host");
    // An empty file is enough: registration needs a file of that name and does not run it.
    write_text(root_ / "bin" / "kestrava-native-host", "");
    ASSERT_TRUE(register_with_browsers(app, kIds).has_value());
    EXPECT_EQ(read_text(manifest("chromium")),
              *native_host_manifest(root_ / "bin" / "kestrava-native-host", kIds));

    // A relative XDG_CONFIG_HOME is invalid under the XDG rules, so .config under HOME is used
    // instead. Vivaldi exists just there, so its manifest shows which folder was searched.
    env.set("XDG_CONFIG_HOME", "relative/config");
    env.set("HOME", (root_ / "home").string());
    fs::create_directories(root_ / "home" / ".config" / "vivaldi");
    ASSERT_TRUE(register_with_browsers(app, kIds).has_value());
    EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "vivaldi" / "NativeMessagingHosts" /
                           "com.tormavelink.kestrava.json"));
}

}  // namespace
}  // namespace kestrava::platform
