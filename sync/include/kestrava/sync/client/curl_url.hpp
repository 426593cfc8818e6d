// An owned libcurl URL handle, shared by the service client and the site fetch.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>

namespace kestrava::sync {

struct CurlUrl {
    CURLU* u = curl_url();
    CurlUrl() = default;
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
    ~CurlUrl() { curl_url_cleanup(u); }
    // The part as text, or none when it is absent or libcurl cannot give it.
    [[nodiscard]] std::optional<std::string> get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(u, part, &out, 0) != CURLUE_OK || out == nullptr) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

}  // namespace kestrava::sync
