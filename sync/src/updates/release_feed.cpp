// Reading and combining the release channels.
#include "kestrava/sync/updates/release_feed.hpp"

#include <nlohmann/json.hpp>

#include "kestrava/sync/updates/semver.hpp"

namespace kestrava::sync::updates {
namespace {

// Fetches one or two release feeds and boils them down to one answer: a newer release, no release
// (an empty optional) or an error text. check_release_feeds has fetch_feed_manifest download each
// channel's feed, capped at 1 MiB, and judge_feed_body weigh it against the running version after
// read_manifest has checked its shape. Nothing is kept between calls.
constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;

// `where` is glued to the end of the error text, so it brings its own leading space. An empty text
// passes here.
std::expected<std::string, std::string> text_member(const nlohmann::json& object, const char* key,
                                                    const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected("missing \"" + std::string(key) + "\"" + where);
    if (!it->is_string()) return std::unexpected("\"" + std::string(key) + "\"" + where + " is not a text");
    return it->get<std::string>();
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return std::unexpected(std::string("the feed is not an object"));
    Manifest m;
    auto version = text_member(doc, "version", "");
    if (!version) return std::unexpected(version.error());
    m.version = std::move(*version);
    const auto platforms = doc.find("platforms");
    if (platforms == doc.end()) return std::unexpected(std::string("missing \"platforms\""));
    if (!platforms->is_object()) return std::unexpected(std::string("\"platforms\" is not an object"));
    // Each platform entry has to be complete, not just the one this machine needs: a single entry
    // without a signature makes the whole feed unreadable.
    for (const auto& [name, value] : platforms->items()) {
        const std::string where = " of platform \"" + name + "\"";
        if (!value.is_object()) return std::unexpected("platform \"" + name + "\" is not an object");
        auto url = text_member(value, "url", where);
        if (!url) return std::unexpected(url.error());
        auto signature = text_member(value, "signature", where);
        if (!signature) return std::unexpected(signature.error());
        m.platforms[name] = Artifact{std::move(*url), std::move(*signature)};
    }
    return m;
}

FeedOutcome judge_feed_body(std::string_view body, std::string_view running_version,
                            std::string_view platform) {
    auto manifest = read_manifest(body);
    if (!manifest) return std::unexpected("unreadable feed: " + manifest.error());
    auto version = parse_semver(manifest->version);
    if (!version) return std::unexpected("unreadable version in the feed: " + version.error());
    auto running = parse_semver(running_version);
    if (!running) return std::unexpected("unreadable running version: " + running.error());
    // An equal or older version is a success without a release, settled before the platform
    // lookup, so an old feed that lacks this platform is no error. With 1.4.0 running, 1.4.0-rc.1
    // ends here and 1.4.1 goes on.
    if (compare_versions(*version, *running) <= 0) return std::optional<Release>{};
    const auto it = manifest->platforms.find(std::string(platform));
    if (it == manifest->platforms.end())
        return std::unexpected("the feed has no " + std::string(platform) + " build");
    if (!it->second.url.starts_with("https://"))
        return std::unexpected(std::string("the update isn't served over https"));
    // The version is written back from its parsed form; verify_update_archive later builds the
    // expected signed file name from this text.
    return std::optional<Release>{
        Release{to_string(*version), it->second.url, it->second.signature, std::string(platform)}};
}

FeedOutcome fetch_feed_manifest(const FeedSource& source, const std::string& folder,
                                std::string_view file_name, std::string_view platform) {
    // Folder and file name are joined as they are, so the folder must end with its own slash.
    auto body = http_get(source.http, folder + std::string(file_name), kMaxFeedBytes);
    if (!body) return std::unexpected(body.error().text);
    return judge_feed_body(*body, source.running_version, platform);
}

FeedOutcome check_release_feeds(const FeedSource& source, std::string_view platform,
                                std::string_view file_name, bool beta,
                                const std::function<void(const std::string&)>& log) {
    FeedOutcome stable = fetch_feed_manifest(source, source.stable_folder, file_name, platform);
    if (!beta) return stable;
    FeedOutcome preview = fetch_feed_manifest(source, source.beta_folder, file_name, platform);
    // When both channels fail, the stable error is returned and nothing is logged; when one fails,
    // its error goes to the log and the other's outcome stands, even if that is "no release".
    if (!stable && !preview) return stable;
    if (!stable || !preview) {
        log("kestrava: one update feed couldn't be read: " + (stable ? preview : stable).error());
        return stable ? stable : preview;
    }
    if (!stable->has_value()) return preview;
    if (!preview->has_value()) return stable;
    const auto a = parse_semver((*stable)->version);
    const auto b = parse_semver((*preview)->version);
    // A tie goes to stable. Stable 1.5.0 beats beta 1.5.0-beta.3, while beta 1.6.0-beta.1 beats
    // stable 1.5.0.
    return a && b && compare_versions(*b, *a) > 0 ? preview : stable;
}

}  // namespace kestrava::sync::updates
