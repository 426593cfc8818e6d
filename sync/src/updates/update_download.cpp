// The archive download and its checks, in the order that keeps a bad archive off the disk.
#include "kestrava/sync/updates/update_download.hpp"

#include "kestrava/sync/updates/minisign.hpp"

namespace kestrava::sync::updates {
namespace {

// Downloads an update into memory, checks its signature and signed name, and hands the same bytes
// to the install step. download_and_verify_update drives this, and verify_update_archive does the
// checks on what the Release from the feed claims. Key and signature both arrive as base64 around
// a text, which is decoded here and refused unless it is UTF-8.
std::expected<std::string, std::string> decode_file_text(std::string_view base64) {
    auto text = decode_base64(base64);
    if (!text || !is_utf8(*text)) return std::unexpected(std::string("unreadable signature"));
    return std::move(*text);
}

// The rest of the first tab-separated piece that begins with "file:".
std::optional<std::string> signed_file_name(std::string_view comment) {
    // In "timestamp:1<tab>file:x" the first piece doesn't match and is dropped with its tab, and
    // the second yields "x". A bare "file:" yields an empty name, which the caller's prefix check
    // refuses.
    while (true) {
        const auto tab = comment.find('\t');
        const std::string_view piece = comment.substr(0, tab);
        if (piece.starts_with("file:")) return std::string(piece.substr(5));
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace

std::expected<void, std::string> verify_update_archive(const Release& release, std::string_view public_key,
                                                       std::span<const std::uint8_t> archive) {
    auto key_text = decode_file_text(public_key);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = read_minisign_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto sig_text = decode_file_text(release.signature);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig = read_minisign_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());
    if (auto ok = verify_minisign(*key, *sig, archive); !ok) {
        return std::unexpected("the update's signature doesn't match: " + ok.error());
    }
    // The comment is read only after verify_minisign has accepted the signature; before that, the
    // name in it is just text that came with the feed.
    const auto name = signed_file_name(sig->trusted_comment);
    if (!name) return std::unexpected(std::string("the update's signature names no file"));
    // The closing underscore keeps versions apart: a file signed for 1.2.30 doesn't begin with
    // "Kestrava_1.2.3_". This check also stops an older, properly signed archive from being
    // offered under a newer version.
    const std::string expected_start = "Kestrava_" + release.version + "_";
    if (!name->starts_with(expected_start)) {
        return std::unexpected("the update is signed as " + *name + ", not as version " + release.version);
    }
    // Every build of a version is signed by the same key: only the name tells this platform's
    // archive from another machine's or from the debug symbols.
    if (*name != expected_start + release.platform + ".tar.gz") {
        return std::unexpected("the update is signed as " + *name + ", not as the " + release.platform +
                               " build");
    }
    return {};
}

std::expected<void, std::string> download_and_verify_update(const DownloadSource& source,
                                                            const Release& release,
                                                            const InstallStep& install) {
    auto body = http_get(source.http, release.url, source.max_bytes);
    if (!body) {
        if (body.error().kind == GetFailure::Kind::TooBig) {
            return std::unexpected(std::string("the update is too big to be one"));
        }
        return std::unexpected(body.error().text);
    }
    // This is a view into `body`, not a copy, so `body` must live until install returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body->data()),
                                              body->size());
    // The install step runs only when each check has passed; its own error is returned unchanged.
    if (auto ok = verify_update_archive(release, source.public_key, bytes); !ok) return ok;
    return install(bytes);
}

}  // namespace kestrava::sync::updates
