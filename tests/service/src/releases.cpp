// The release feed on the HTTPS listener: both channels' "latest.json" and the archives, each an
// answer the test sets under "v1/releases/" (kept in memory, gone at restart). A file may answer
// with another status, stall, or announce a length its body does not have.
#include "state.hpp"

namespace kestrava::standin {

namespace {

constexpr std::string_view kReleasesPrefix = "v1/releases/";

HttpAnswer release_not_found() {
    HttpAnswer a;
    a.status = 404;
    a.headers.emplace_back("content-type", "application/json");
    a.body = refusal_body(not_found());
    return a;
}

}  // namespace

HttpAnswer release_answer(const Service::State& st, const std::string& path) {
    if (!path.starts_with(kReleasesPrefix)) return release_not_found();
    auto it = st.releases.find(path.substr(kReleasesPrefix.size()));
    if (it == st.releases.end()) return release_not_found();
    return it->second;
}

// {"path": "desktop/latest.json", "text": "..." or "body": base64url, "status"?, "contentType"?,
//  "stall"?, "announcedLength"?}; {"path", "remove": true} forgets the file (then 404).
Answer set_release(Ctx& c) {
    KS_TRY(body, parse_object(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body)));
    KS_TRY(path, get_text(body, "path"));
    if (path.empty() || path.front() == '/') return std::unexpected(bad_request());
    if (body.contains("remove")) {
        if (!body["remove"].is_boolean()) return std::unexpected(bad_request());
        if (body["remove"].get<bool>()) {
            c.st.releases.erase(path);
            return no_content();
        }
    }
    HttpAnswer a;
    if (body.contains("status")) {
        KS_TRY(status, get_u32(body, "status"));
        if (status < 200 || status > 599) return std::unexpected(bad_request());
        a.status = static_cast<int>(status);
    }
    std::string type = path.ends_with(".json") ? "application/json" : "application/gzip";
    if (body.contains("contentType")) {
        KS_TRY(given, get_text(body, "contentType"));
        type = std::move(given);
    }
    a.headers.emplace_back("content-type", type);
    if (body.contains("text")) {
        KS_TRY(text, get_text(body, "text"));
        a.body = std::move(text);
    } else if (body.contains("body")) {
        KS_TRY(bytes, get_bytes(body, "body"));
        a.body = std::string(bytes_text(bytes));
    }
    if (body.contains("stall")) {
        if (!body["stall"].is_boolean()) return std::unexpected(bad_request());
        a.stall = body["stall"].get<bool>();
    }
    if (body.contains("announcedLength")) {
        KS_TRY(length, get_u64(body, "announcedLength"));
        // The body then ends before or after what the head says: the connection closes after it.
        a.headers.emplace_back("content-length", std::to_string(length));
        a.close = true;
    }
    c.st.releases[path] = std::move(a);
    return no_content();
}

}  // namespace kestrava::standin
