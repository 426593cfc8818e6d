// The account layer's failure as the windows see it, as far as the lock screen produces it
// itself, and its translated text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrava::account {

struct CallError {
    enum class Kind : std::uint8_t {
        WrongPassword,
        DeviceKeys,  // this computer's key store did not give the device secrets
        Internal,
    };
    Kind kind = Kind::Internal;
    // With DeviceKeys: no Secret Service answers on the session bus at all.
    bool keyring_missing = false;
    friend bool operator==(const CallError&, const CallError&) = default;
};

// The diagnostic form: the kind's name.
std::string_view call_error_name(const CallError& error);
// The translated text shown to the user.
std::string describe_auth_error(const CallError& error);

}  // namespace kestrava::account
