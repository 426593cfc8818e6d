// The release feed: a channel's "latest.json" read into a Manifest, judged against the running
// version, and the stable and beta channels combined into the one release to install. The
// reading is pure; the fetches block their thread (any thread) and log through `log`.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/sync/updates/update_http.hpp"

namespace kestrava::sync::updates {

struct Artifact {
    std::string url;
    std::string signature;  // base64 of the whole minisign signature file
};

struct Manifest {
    std::string version;
    std::map<std::string, Artifact> platforms;  // a name given twice keeps the later member
};

struct Release {
    std::string version;  // canonical text of the feed's version
    std::string url;
    std::string signature;
    std::string platform;  // the feed's platform key this build was taken for ("linux-x86_64")
};

// A release newer than the running version, none, or the failure text.
using FeedOutcome = std::expected<std::optional<Release>, std::string>;

struct FeedSource {
    UpdateHttp http;              // its time-out is the feed's (30 s)
    std::string stable_folder;    // ".../v1/releases/desktop/"
    std::string beta_folder;      // ".../v1/releases/desktop-beta/"
    std::string running_version;  // "0.9.0"
};

// The manifest, or a message naming what is unreadable (outside input: never throws).
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(std::string_view body);
// Steps after the body is read: version, comparison with the running one, platform, https.
[[nodiscard]] FeedOutcome judge_feed_body(std::string_view body, std::string_view running_version,
                                          std::string_view platform);
[[nodiscard]] FeedOutcome fetch_feed_manifest(const FeedSource& source, const std::string& folder,
                                              std::string_view file_name, std::string_view platform);
// The stable channel, and with `beta` the beta channel after it; `log` receives the line for one
// failed channel when both are read.
[[nodiscard]] FeedOutcome check_release_feeds(const FeedSource& source, std::string_view platform,
                                              std::string_view file_name, bool beta,
                                              const std::function<void(const std::string&)>& log);

}  // namespace kestrava::sync::updates
