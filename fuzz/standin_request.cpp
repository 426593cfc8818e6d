// The local service stand-in answers any request without crashing: the first bytes choose the
// method and the path, the rest is the body.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrava/standin/service.hpp"

namespace {

// Turns each input of at least two bytes into one request and hands it to a single service that
// lasts as long as the process. The service is opened on the first such input, over a new
// temporary folder, and later inputs reuse it, so whatever state it holds carries over from one
// input to the next.
kestrava::standin::Service& service() {
    static kestrava::standin::Service* s = [] {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char dir[] = "/tmp/kestrava-fuzz-standin-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        auto opened = kestrava::standin::Service::open(
            {std::filesystem::path(dir) / "state", true, [](const std::string&) {}});
        if (!opened) std::abort();
        // Gives up ownership: nothing deletes the service, so its destructor does not run at exit.
        return opened->release();
    }();
    return *s;
}

constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
constexpr const char* kPaths[] = {"v1/auth/prelogin",
                                  "v1/auth/challenges",
                                  "v1/auth/login",
                                  "v1/auth/sessions",
                                  "v1/auth/email-codes",
                                  "v1/auth/email-codes/check",
                                  "v1/account",
                                  "v1/account/recovery",
                                  "v1/account/recovery/keyset",
                                  "v1/account/recovery/complete",
                                  "v1/account/keyset",
                                  "v1/users/lookup?email=a%40b.c",
                                  "v1/items/00112233-4455-6677-8899-aabbccddeeff",
                                  "v1/items/00112233-4455-6677-8899-aabbccddeeff/rekey",
                                  "v1/places/suggest",
                                  "control/script",
                                  "control/hostile",
                                  "control/clock",
                                  "v1/x?%zz"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    kestrava::standin::HttpRequest request;
    // The remainder maps any byte to an entry: 7 gives 7 % 5 = 2, PUT. For the 19 paths, 20 gives
    // 1, the challenges path.
    request.method = kMethods[data[0] % std::size(kMethods)];
    request.target = kPaths[data[1] % std::size(kPaths)];
    // An input of exactly two bytes gives an empty body.
    request.body.assign(reinterpret_cast<const char*>(data + 2), size - 2);
    (void)service().handle(request);
    return 0;
}
