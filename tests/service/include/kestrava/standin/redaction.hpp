// What the stand-in keeps of a credential it logs: a short digest in its place, which a test
// can compute from the credential it holds to match a logged request.
#pragma once

#include <string>
#include <string_view>

namespace kestrava::standin {

// "redacted:" and the first 8 bytes of the SHA-256 of `secret` in lower-case hex.
std::string redacted(std::string_view secret);

}  // namespace kestrava::standin
