// Authenticator links: libcurl's URL parser (foreign schemes allowed) splits what comes before
// the query, the query is decoded here; the single link's settings come from the one-time-code
// field reader, the migration payload is walked field by field. The query, the payload, the
// "data" text and secrets of dropped accounts live in zeroing buffers.
#include "kestrava/vault/transfer/code_links.hpp"

#include <curl/curl.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <variant>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/protobuf/protobuf_fields.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"
#include "support/percent_decode.hpp"

namespace kestrava::vault {
namespace {

constexpr std::uint32_t kMigrationPeriod = 30;

// Ill-formed UTF-8 replaced by U+FFFD, one per maximal ill-formed part.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto n = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, n, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

std::string trimmed_text(std::string_view bytes) {
    return std::string(trim_white_space(lossy_utf8(bytes)));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// "Issuer:account" split at the first colon, both sides trimmed; no colon gives no issuer.
struct NameParts {
    std::string issuer;
    std::string account;
};
NameParts split_name(std::string_view name) {
    const std::string text = lossy_utf8(name);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return {{}, std::string(trim_white_space(text))};
    return {std::string(trim_white_space(std::string_view(text).substr(0, colon))),
            std::string(trim_white_space(std::string_view(text).substr(colon + 1)))};
}

// The scheme (lower case), path and query of a link as written; none when it is not a URL.
struct LinkParts {
    std::string scheme;
    std::string host;  // lower case
    SecretString path;
    SecretString query;
};

std::optional<SecretString> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    SecretString out(text);
    sodium_memzero(text, std::strlen(text));
    curl_free(text);
    return out;
}

// libcurl's parser reads only the part before the query or fragment: the query carries the
// secret, and the parser's own copies are freed without being wiped. The query is taken here,
// into a wiping buffer, and decoded by the caller.
std::optional<LinkParts> split_link(std::string_view text) {
    const std::string_view link = trim_white_space(text);
    const std::size_t head_end = std::min(link.find_first_of("?#"), link.size());
    const SecretString head(link.substr(0, head_end));  // NUL-terminated for the parser
    if (head.view().find('\0') != std::string_view::npos) return std::nullopt;
    CURLU* url = curl_url();
    if (url == nullptr) return std::nullopt;
    std::optional<LinkParts> out;
    if (curl_url_set(url, CURLUPART_URL, head.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) ==
        CURLUE_OK) {
        if (auto scheme = url_part(url, CURLUPART_SCHEME)) {
            out.emplace();
            for (const char c : scheme->view()) out->scheme.push_back(detail::ascii_lower(c));
            if (auto host = url_part(url, CURLUPART_HOST))
                for (const char c : host->view()) out->host.push_back(detail::ascii_lower(c));
            if (auto path = url_part(url, CURLUPART_PATH)) out->path = std::move(*path);
        }
    }
    curl_url_cleanup(url);
    if (out && head_end < link.size() && link[head_end] == '?') {
        const std::string_view rest = link.substr(head_end + 1);
        out->query = SecretString(rest.substr(0, rest.find('#')));
    }
    return out;
}

// The decoded value of the first query parameter whose decoded name `wanted` accepts.
template <typename Wanted>
std::optional<SecretString> query_value(std::string_view query, Wanted&& wanted) {
    std::optional<SecretString> found;
    detail::for_each_query_parameter(query, [&](SecretString& name, SecretString& value) {
        if (!wanted(lossy_utf8(name.view()))) return true;
        found = std::move(value);
        return false;
    });
    return found;
}

std::optional<CodeLinkRead> single_link(std::string_view text, const LinkParts& parts) {
    auto totp = parse_otpauth_uri(trim_white_space(text));
    if (!totp && parts.host != "hotp") return std::nullopt;
    std::string_view path = parts.path.view();
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    NameParts label = split_name(detail::percent_decode(path, false).view());
    const auto issuer = query_value(parts.query.view(), [](std::string_view name) {
        return detail::equal_ignoring_ascii_case(name, "issuer");
    });
    std::string issuer_text = issuer ? trimmed_text(issuer->view()) : std::string();
    std::string issuer_name = issuer_text.empty() ? std::move(label.issuer) : std::move(issuer_text);
    CodeLinkRead out;
    if (!totp) {
        out.dropped.push_back(
            {std::move(issuer_name), std::move(label.account), CodeAccountDrop::CounterBased});
    } else {
        out.entries.push_back({std::move(issuer_name), std::move(label.account), std::move(*totp)});
    }
    return out;
}

// One account of the payload, or what is left out of it.
std::variant<CodeLinkEntry, DroppedCodeAccount> read_account(std::span<const std::uint8_t> bytes) {
    ProtobufCursor cursor{bytes};
    SecretBytes secret;
    std::string_view name, issuer;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint8_t digits = 6;
    bool hotp = false;
    // An algorithm or digit count not known here drops the account whatever follows; the rest
    // is read only for its names.
    std::optional<CodeAccountDrop> dropped;
    while (const auto field = next_protobuf_field(cursor)) {
        if (const auto* slice = std::get_if<std::span<const std::uint8_t>>(&field->value)) {
            if (field->number == 1)
                secret.assign(slice->begin(), slice->end());
            else if (field->number == 2)
                name = as_text(*slice);
            else if (field->number == 3)
                issuer = as_text(*slice);
            continue;
        }
        const std::uint64_t value = std::get<std::uint64_t>(field->value);
        if (dropped) continue;
        if (field->number == 4) {
            if (value <= 1)
                algorithm = TotpAlgorithm::Sha1;
            else if (value == 2)
                algorithm = TotpAlgorithm::Sha256;
            else if (value == 3)
                algorithm = TotpAlgorithm::Sha512;
            else
                dropped = CodeAccountDrop::Algorithm;  // MD5 or unknown
        } else if (field->number == 5) {
            if (value <= 1)
                digits = 6;
            else if (value == 2)
                digits = 8;
            else
                dropped = CodeAccountDrop::Digits;
        } else if (field->number == 6) {
            hotp = value == 1;
        }
    }
    NameParts parts = split_name(name);
    std::string issuer_text = trimmed_text(issuer);
    std::string issuer_name = issuer_text.empty() ? std::move(parts.issuer) : std::move(issuer_text);
    if (!dropped && hotp) dropped = CodeAccountDrop::CounterBased;
    if (!dropped && secret.empty()) dropped = CodeAccountDrop::NoSecret;
    if (!dropped) {
        auto totp = check_totp_record(std::move(secret), algorithm, digits, kMigrationPeriod);
        if (totp) return CodeLinkEntry{std::move(issuer_name), std::move(parts.account), std::move(*totp)};
        dropped = CodeAccountDrop::NoSecret;
    }
    return DroppedCodeAccount{std::move(issuer_name), std::move(parts.account), *dropped};
}

std::optional<CodeLinkRead> migration_link(const LinkParts& parts) {
    const auto data = query_value(parts.query.view(), [](std::string_view name) { return name == "data"; });
    if (!data) return std::nullopt;
    const auto payload = base64_decode(trim_white_space(data->view()));
    if (!payload) return std::nullopt;
    CodeLinkRead out;
    ProtobufCursor cursor{*payload};
    while (const auto field = next_protobuf_field(cursor)) {
        const auto* account = std::get_if<std::span<const std::uint8_t>>(&field->value);
        if (field->number != 1 || account == nullptr) continue;
        auto read = read_account(*account);
        if (auto* entry = std::get_if<CodeLinkEntry>(&read)) {
            out.entries.push_back(std::move(*entry));
        } else {
            out.dropped.push_back(std::get<DroppedCodeAccount>(std::move(read)));
        }
    }
    return out;
}

}  // namespace

std::optional<CodeLinkRead> read_code_link(std::string_view text) {
    const auto parts = split_link(text);
    if (!parts) return std::nullopt;
    if (parts->scheme == "otpauth") return single_link(text, *parts);
    if (parts->scheme == "otpauth-migration") return migration_link(*parts);
    return std::nullopt;
}

std::vector<CodeLinkEntry> import_otpauth_migration(std::string_view text) {
    auto read = read_code_link(text);
    return read ? std::move(read->entries) : std::vector<CodeLinkEntry>{};
}

}  // namespace kestrava::vault
