// The ticket request, its answer and the socket address derived from it.
#include <curl/curl.h>

#include "client/loopback.hpp"
#include "kestrava/sync/client/curl_url.hpp"
#include "kestrava/sync/signals/signals.hpp"

namespace kestrava::sync {

wire::Read read_json(wire::JsonReader& r, SignalsTicketJson& o) {
    using T = SignalsTicketJson;
    // Both fields are required, so an answer lacking either is a failed read.
    return wire::read_fields(r, o, wire::required("url", &T::url), wire::required("ticket", &T::ticket));
}

SyncResult<SignalsTicketJson> request_signals_ticket(const ServiceClient& client, std::string_view token) {
    auto request = authorized_request(client, Method::Post, "v1/signals/ticket", token);
    if (!request) return std::unexpected(std::move(request.error()));
    auto answer = judge_exchange(perform(*request));
    if (!answer) return std::unexpected(std::move(answer.error()));
    // A 204 is a success without a body, so it cannot carry a ticket.
    if (answer->status == 204) return std::unexpected(SyncError::invalid_response());
    return wire::read_answer<SignalsTicketJson>(
        answer->body, [](wire::JsonReader& r, SignalsTicketJson& out) { return read_json(r, out); });
}

SyncResult<SocketAddress> signals_socket_address(std::string_view url) {
    // ws and wss are not schemes every libcurl knows; parse them as any other.
    constexpr unsigned kFlags = CURLU_NON_SUPPORT_SCHEME;
    const std::string text(url);
    CurlUrl u;
    // c_str() ends at the first NUL, so a URL containing one would be parsed only in part; it is
    // refused instead.
    if (u.u == nullptr || text.find('\0') != std::string::npos ||
        curl_url_set(u.u, CURLUPART_URL, text.c_str(), kFlags) != CURLUE_OK) {
        return std::unexpected(SyncError::invalid_response());
    }
    // A relative URL is resolved against the one already set, so "listen" replaces the last path
    // segment: "/v1/signals/ticket" becomes "/v1/signals/listen". Setting the query and fragment
    // to null removes them.
    if (curl_url_set(u.u, CURLUPART_URL, "listen", kFlags) != CURLUE_OK ||
        curl_url_set(u.u, CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
        curl_url_set(u.u, CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
        return std::unexpected(SyncError::invalid_response());
    }
    const auto scheme = u.get(CURLUPART_SCHEME);
    auto host = u.get(CURLUPART_HOST);
    auto path = u.get(CURLUPART_PATH);
    if (!scheme || !host || host->empty() || !path) return std::unexpected(SyncError::invalid_response());

    SocketAddress out;
    out.tls = *scheme == "https" || *scheme == "wss";
    // Every scheme other than https and wss counts as unencrypted and is accepted only for a
    // loopback host.
    if (!out.tls && !is_loopback_host(*host)) return std::unexpected(SyncError::invalid_response());
    const char* new_scheme = out.tls ? "wss" : "ws";
    if (curl_url_set(u.u, CURLUPART_SCHEME, new_scheme, kFlags) != CURLUE_OK) {
        return std::unexpected(SyncError::invalid_response());
    }
    // Read after the path and scheme were changed, so the stored URL agrees with the other fields.
    auto whole = u.get(CURLUPART_URL);
    if (!whole) return std::unexpected(SyncError::invalid_response());
    out.url = std::move(*whole);
    // libcurl returns IPv6 hosts in brackets, but resolving and certificate checks need the bare
    // address: "[::1]" has 5 characters, of which the middle 3 are kept.
    if (host->size() > 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    out.host = std::move(*host);
    // A URL without an explicit port gets the default of its scheme.
    out.port = u.get(CURLUPART_PORT).value_or(out.tls ? "443" : "80");
    out.target = std::move(*path);
    return out;
}

}  // namespace kestrava::sync
