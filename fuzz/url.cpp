// Any text as a website address: parsing it, as written or with "https://" before it, may not
// crash, and a host the parser keeps as written must be what the converter makes of it.
#include "kestrava/vault/item/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "item/domain_names.hpp"
#include "kestrava/vault/item/titles.hpp"

using namespace kestrava::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_url(text);
    (void)parse_url_with_https(text);
    (void)site_host(text);

    // Letters of either case, digits, hyphens and dots: the host alone, near the converter's
    // skipped path.
    if (text.empty() || text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789-.") != std::string_view::npos)
        return 0;
    const auto converted = detail::uts46_to_ascii(text);
    const auto url = parse_url("https://" + std::string(text) + "/");
    if (!converted && url) std::abort();
    if (url && url->host_kind == UrlHostKind::Domain && url->host.view() != converted->view()) std::abort();
    return 0;
}
