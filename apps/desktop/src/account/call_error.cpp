#include "account/call_error.hpp"

#include "i18n/translations.hpp"

namespace kestrava::account {

std::string_view call_error_name(const CallError& error) {
    switch (error.kind) {
        case CallError::Kind::WrongPassword:
            return "WrongPassword";
        case CallError::Kind::DeviceKeys:
            return "DeviceKeys";
        case CallError::Kind::Internal:
            return "Internal";
    }
    return "Internal";
}

std::string describe_auth_error(const CallError& error) {
    switch (error.kind) {
        case CallError::Kind::WrongPassword:
            return i18n::tr("errors.wrongPassword");
        case CallError::Kind::DeviceKeys:
            return i18n::tr(error.keyring_missing ? "errors.keyringMissing" : "errors.deviceKeysKeyring");
        case CallError::Kind::Internal:
            break;
    }
    return i18n::tr("errors.internal");
}

}  // namespace kestrava::account
