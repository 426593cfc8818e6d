// Socket paths: the length boundary, the FNV-1a short names and the home-less fallback.
#include <gtest/gtest.h>

#include <string>

#include "kestrava/platform/socket_path.hpp"

namespace kestrava::platform {
namespace {

TEST(Fnv1a, PublishedValues) {
    // Reference values of the 64-bit FNV-1a hash.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

// A folder whose joined path with "instance.sock" has exactly `total` bytes.
std::string folder_for(std::size_t total) {
    const std::size_t name_and_slash = std::string("/instance.sock").size();
    std::string folder = "/tmp/";
    folder += std::string(total - name_and_slash - folder.size(), 'd');
    return folder;
}

TEST(SocketPath, LengthBoundary) {
    const std::filesystem::path caches = "/home/u/.cache";
    struct Case {
        const char* name;
        std::size_t joined;
        bool shortened;
    };
    const Case cases[] = {{"short", 40, false},
                          {"103 bytes kept", 103, false},
                          {"104 bytes shortened", 104, true},
                          {"long", 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = folder_for(c.joined);
        const auto path = socket_path(caches, folder, "instance.sock");
        if (c.shortened) {
            char digits[17];
            std::snprintf(digits, sizeof digits, "%016llx",
                          static_cast<unsigned long long>(fnv1a_64(folder)));
            EXPECT_EQ(path.native(), "/home/u/.cache/com.tormavelink.kestrava.sockets/" +
                                         std::string(digits) + ".instance.sock");
        } else {
            EXPECT_EQ(path.native().size(), c.joined);
            EXPECT_EQ(path.native(), folder + "/instance.sock");
        }
    }
}

TEST(SocketPath, ShortNames) {
    const std::filesystem::path caches = "/c";
    // fnv1a_64("/x") gives a hash with a leading zero digit only by chance; check form instead.
    const std::string deep = folder_for(200);
    const std::string hash_bridge = socket_path(caches, deep, "bridge.sock").filename().native();
    const std::string hash_instance = socket_path(caches, deep, "instance.sock").filename().native();
    ASSERT_EQ(hash_bridge.size(), 16u + 5u);
    EXPECT_TRUE(hash_bridge.ends_with(".sock"));
    EXPECT_EQ(hash_instance, hash_bridge.substr(0, 16) + ".instance.sock");
    for (char c : hash_bridge.substr(0, 16)) EXPECT_TRUE(std::isxdigit(c) && !std::isupper(c)) << c;
    // The same folder always gives the same name; a trailing separator is a different folder.
    EXPECT_EQ(socket_path(caches, deep, "bridge.sock"), socket_path(caches, deep, "bridge.sock"));
    EXPECT_NE(socket_path(caches, deep, "bridge.sock"), socket_path(caches, deep + "/", "bridge.sock"));
}

TEST(SocketPath, ZeroPaddedHash) {
    // Find a folder whose hash starts with a zero nibble, then check the padding.
    std::string folder;
    for (int i = 0;; ++i) {
        folder = folder_for(150) + std::to_string(i);
        if ((fnv1a_64(folder) >> 60) == 0) break;
    }
    EXPECT_EQ(socket_path(std::filesystem::path("/c"), folder, "bridge.sock").filename().native()[0], '0');
}

TEST(SocketPath, NoCachesFolderKeepsLongPath) {
    const std::string folder = folder_for(150);
    EXPECT_EQ(socket_path(std::nullopt, folder, "instance.sock").native(), folder + "/instance.sock");
}

}  // namespace
}  // namespace kestrava::platform
