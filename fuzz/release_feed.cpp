// The release feed and the signature text it carries, as read from the network: any bytes give a
// verdict or a failure text, a version read back from its written form is the same version, and
// a signature file that reads yields an archive check that fails without a valid signature.
#include "kestrava/sync/updates/release_feed.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/sync/updates/minisign.hpp"
#include "kestrava/sync/updates/semver.hpp"

using namespace kestrava::sync::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto verdict = judge_feed_body(text, "0.9.0", "linux-x86_64");
    if (verdict && verdict->has_value() && !(*verdict)->url.starts_with("https://")) std::abort();

    if (const auto version = parse_semver(text)) {
        const auto again = parse_semver(to_string(*version));
        if (!again || compare_versions(*again, *version) != 0 || to_string(*again) != text) std::abort();
    }
    if (const auto sig = read_minisign_signature(text)) {
        const MinisignKey key{.key_id = sig->key_id, .public_key = {}};
        if (verify_minisign(key, *sig, {data, size})) std::abort();
    }
    (void)read_minisign_key(text);
    return 0;
}
