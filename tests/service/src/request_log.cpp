// The bounded, redacted request log.
#include "request_log.hpp"

#include <strings.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "kestrava/standin/redaction.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/support/sha256.hpp"

namespace kestrava::standin {

// Keeps a bounded list of requests in which credentials and codes are replaced by marks, and
// counts requests by kind. Adding one counts it, stores a redacted copy with the time, and then
// drops the oldest entries until both limits hold or one entry is left. A mark is made from a
// digest of the secret, so equal secrets get equal marks and can still be matched. The counts do
// not shrink when entries are dropped; only clear resets them.
std::string redacted(std::string_view secret) {
    const auto digest =
        vault::sha256(std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size()));
    return "redacted:" + vault::hex_encode(std::span(digest).first(8));
}

namespace {

bool is_name(std::string_view name, std::string_view want) {
    // The lengths are compared first because strncasecmp is given one length for both views, which
    // need not end in a null.
    return name.size() == want.size() && strncasecmp(name.data(), want.data(), want.size()) == 0;
}

std::string redacted_header(std::string_view name, std::string_view value) {
    if (is_name(name, "cookie")) return redacted(value);
    if (!is_name(name, "authorization") && !is_name(name, "proxy-authorization")) return std::string(value);
    // The scheme stays readable; the credential after it does not.
    const auto space = value.find(' ');
    if (space == std::string_view::npos) return redacted(value);
    // With "Bearer abc" the space is at 6, so "Bearer " stays as it is and only abc is replaced.
    return std::string(value.substr(0, space + 1)) + redacted(value.substr(space + 1));
}

// Every `"code": "..."` member of a JSON text with its string replaced; anything that does not
// read as such a member is left as it is.
std::string redacted_codes(std::string body) {
    constexpr std::string_view kKey = "\"code\"";
    auto blank = [&](std::size_t i) {
        while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
            ++i;
        return i;
    };
    for (std::size_t at = body.find(kKey); at != std::string::npos; at = body.find(kKey, at + 1)) {
        std::size_t i = blank(at + kKey.size());
        if (i >= body.size() || body[i] != ':') continue;
        i = blank(i + 1);
        if (i >= body.size() || body[i] != '"') continue;
        // Steps two places over a backslash, so an escaped quote inside the string does not end
        // it.
        std::size_t end = i + 1;
        while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
        if (end >= body.size()) break;
        // Parsing decodes the escapes, so the mark is that of the code itself, however it was
        // written. Exceptions are off: a bad literal comes back as a discarded value, which is not
        // a string.
        const auto literal =
            nlohmann::json::parse(body.begin() + static_cast<std::ptrdiff_t>(i),
                                  body.begin() + static_cast<std::ptrdiff_t>(end + 1), nullptr, false);
        if (!literal.is_string()) continue;
        const std::string mark = "\"" + redacted(literal.get<std::string>()) + "\"";
        body.replace(i, end + 1 - i, mark);
        // Left on the mark's closing quote, as the loop searches on from the place after it.
        at = i + mark.size() - 1;
    }
    return body;
}

// Must give an entry the same size when it is added and when it is dropped, or bytes_ drifts.
std::size_t size_of(const LoggedRequest& r) {
    std::size_t n = sizeof r + r.method.size() + r.target.size() + r.body.size();
    for (const auto& [name, value] : r.headers) n += sizeof name + name.size() + sizeof value + value.size();
    return n;
}

}  // namespace

LoggedRequest redact(const HttpRequest& request) {
    LoggedRequest out{request.method, request.target, {}, redacted_codes(request.body)};
    out.headers.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers)
        out.headers.emplace_back(name, redacted_header(name, value));
    return out;
}

std::string request_kind(const HttpRequest& request) {
    const std::string_view target = request.target;
    std::string_view path = target.substr(0, target.find('?'));
    std::string out = request.method + " ";
    bool first = true;
    while (!path.empty() || first) {
        const auto slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        if (!first) out += '/';
        first = false;
        // Judged by length and dashes alone; the other characters are not checked.
        const bool uuid = segment.size() == 36 && segment[8] == '-' && segment[13] == '-' &&
                          segment[18] == '-' && segment[23] == '-';
        out += uuid ? std::string_view("{id}") : segment;
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return out;
}

void RequestLog::add(const HttpRequest& request) {
    ++counts_[request_kind(request)];
    entries_.push_back(redact(request));
    entries_.back().at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
    bytes_ += size_of(entries_.back());
    while (entries_.size() > 1 && (entries_.size() > kRequestLogEntries || bytes_ > kRequestLogBytes)) {
        bytes_ -= size_of(entries_.front());
        entries_.pop_front();
    }
}

void RequestLog::clear() {
    entries_.clear();
    counts_.clear();
    bytes_ = 0;
}

}  // namespace kestrava::standin
