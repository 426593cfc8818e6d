// Routes through libcurl's URL parser, fed only the part before any query or fragment so that
// a key in a link's query never reaches the parser's own (unzeroed) copies.
#include "code_links/link_handler.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <cstring>

#include "i18n/translations.hpp"
#include "kestrava/vault/transfer/code_links.hpp"

namespace kestrava::code_links {
namespace {

// Compares without regard to ASCII case and independently of the locale. `lower` must already be
// in lower case, as only `text` is folded: "Kestrava" matches "kestrava".
bool same_ascii_letters(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Reads one part of a parsed URL, or none when the URL lacks it. libcurl allocates the text, so it
// is copied out, wiped and then freed with `curl_free`.
std::optional<std::string> link_url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    sodium_memzero(text, std::strlen(text));
    curl_free(text);
    return out;
}

struct SchemeHostPath {
    std::string scheme;
    std::string host;
    std::string path;
};

std::optional<SchemeHostPath> split_route(std::string_view text) {
    // A query or fragment starts at the first "?" or "#": neither can occur before it in the
    // scheme, host or path.
    const std::string head(text.substr(0, text.find_first_of("?#")));
    // `c_str` would end at an embedded null byte and the parser would judge only the text before
    // it, so such a link is refused whole.
    if (head.find('\0') != std::string::npos) return std::nullopt;
    CURLU* url = curl_url();
    if (url == nullptr) return std::nullopt;
    std::optional<SchemeHostPath> out;
    // Without this flag libcurl rejects schemes it has no protocol for, which includes this
    // application's own.
    if (curl_url_set(url, CURLUPART_URL, head.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        auto scheme = link_url_part(url, CURLUPART_SCHEME);
        auto host = link_url_part(url, CURLUPART_HOST);
        auto path = link_url_part(url, CURLUPART_PATH);
        if (scheme && host) out = SchemeHostPath{std::move(*scheme), std::move(*host), path.value_or("")};
    }
    curl_url_cleanup(url);
    return out;
}

}  // namespace

std::optional<AppRoute> route_of_link(std::string_view text) {
    const auto parts = split_route(text);
    if (!parts || !same_ascii_letters(parts->scheme, "kestrava")) return std::nullopt;
    std::string_view path = parts->path;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (parts->host == "open") {
        // An empty page means only "come to the front"; `handle_link_batch` tests for it. A path
        // after "open" makes the link unknown.
        if (path.empty()) return AppRoute{};
        return std::nullopt;
    }
    if (parts->host != "settings") return std::nullopt;
    if (path == "account" || path == "devices" || path == "security")
        return AppRoute{std::string(path), false};
    // Both names lead to the same page, and the flag asks for the invitations to be fetched again.
    if (path == "spaces" || path == "invitations") return AppRoute{"spaces", true};
    return std::nullopt;
}

// Looks at the scheme alone; whether the rest can be read is left to `read_code_link`, whose
// failures are counted as unreadable.
bool is_otp_link(std::string_view text) {
    const std::string_view scheme = text.substr(0, text.find(':'));
    return same_ascii_letters(scheme, "otpauth") || same_ascii_letters(scheme, "otpauth-migration");
}

// Goes through the batch twice: first for a route, then for one-time code links. The two are
// independent, so a batch holding both opens the page and adds the codes. Services that are not
// set are skipped.
void handle_link_batch(std::span<const vault::SecretString> batch, const LinkServices& services) {
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    for (const auto& text : batch) {
        const auto route = route_of_link(text.view());
        if (!route) continue;
        if (route->page.empty()) {
            call(services.bring_app_forward);
        } else {
            // The refresh is requested before the page opens, and the application is activated
            // last.
            if (route->refresh_invites) call(services.refresh_space_invites);
            if (services.open_settings_page) services.open_settings_page(route->page);
            call(services.activate_app);
        }
        // Only the first recognised route is followed; later ones in the batch are ignored, so
        // several links do not open one page after another.
        break;
    }
    std::deque<CodeLink> entries;
    std::vector<vault::DroppedCodeAccount> dropped;
    std::size_t unreadable = 0;
    for (const auto& text : batch) {
        if (!is_otp_link(text.view())) continue;
        auto read = vault::read_code_link(text.view());
        if (!read) {
            // One unreadable link is counted and the rest of the batch is still read.
            ++unreadable;
            continue;
        }
        for (auto& entry : read->entries) {
            entries.push_back(CodeLink{std::move(entry.totp), vault::SecretString(entry.issuer),
                                       vault::SecretString(entry.account)});
        }
        for (auto& account : read->dropped) dropped.push_back(std::move(account));
    }
    // Entries of all links are handed over in one call. A batch that yields none does not bring
    // the application forward here.
    if (!entries.empty()) {
        if (services.add_waiting_links) services.add_waiting_links(std::move(entries));
        call(services.bring_app_forward);
    }
    if (auto words = left_out_words(dropped, unreadable); words && services.tell_left_out)
        services.tell_left_out(*words);
}

// Words the notice about what was not taken over, or none when nothing was left out. Two dropped
// accounts and one unreadable link give the plural text with count 2, a space, then the singular
// unreadable text; `names` lists the dropped accounts only, since an unreadable link has no name
// to show.
std::optional<LeftOutWords> left_out_words(std::span<const vault::DroppedCodeAccount> dropped,
                                           std::size_t unreadable_links) {
    if (dropped.empty() && unreadable_links == 0) return std::nullopt;
    const auto counted = [](std::string_view one, std::string_view many, std::size_t count) {
        return count == 1 ? i18n::tr(one) : i18n::tr(many, {{"count", std::to_string(count)}});
    };
    LeftOutWords out;
    if (!dropped.empty()) out.line = counted("codeLink.leftOutOne", "codeLink.leftOutMany", dropped.size());
    if (unreadable_links != 0) {
        if (!out.line.empty()) out.line += ' ';
        out.line += counted("codeLink.unreadableOne", "codeLink.unreadableMany", unreadable_links);
    }
    using enum vault::CodeAccountDrop;
    for (std::size_t i = 0; i < dropped.size() && i < kNamedLeftOut; ++i) {
        const auto& account = dropped[i];
        std::string name = account.issuer;
        // Issuer "Mail" with account "ann" reads "Mail (ann)"; without an issuer it is just "ann",
        // and with neither the translated placeholder is used.
        if (!account.account.empty()) name += name.empty() ? account.account : " (" + account.account + ")";
        if (name.empty()) name = i18n::tr("codeLink.noName");
        // The last branch takes every reason not tested before it, so a new `CodeAccountDrop`
        // value needs its own case here or it is worded as a missing secret.
        const char* why = account.why == CounterBased ? "codeLink.dropCounter"
                          : account.why == Algorithm  ? "codeLink.dropAlgorithm"
                          : account.why == Digits     ? "codeLink.dropDigits"
                                                      : "codeLink.dropNoSecret";
        if (!out.names.empty()) out.names += "; ";
        out.names += i18n::tr("codeLink.droppedAccount", {{"name", name}, {"why", i18n::tr(why)}});
    }
    // Accounts past the limit are only counted: with two more than `kNamedLeftOut`, the closing
    // words carry count 2.
    if (dropped.size() > kNamedLeftOut) {
        out.names +=
            "; " + i18n::tr("codeLink.andMore", {{"count", std::to_string(dropped.size() - kNamedLeftOut)}});
    }
    return out;
}

bool handle_code_links(const std::function<std::optional<std::vector<vault::SecretString>>()>& take,
                       const LinkServices& services) {
    // No batch and an empty batch differ: the first returns false, the second runs through without
    // effect and returns true.
    auto batch = take();
    if (!batch) return false;
    handle_link_batch(*batch, services);
    return true;
}

}  // namespace kestrava::code_links
