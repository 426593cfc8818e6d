// CallError: how every account operation fails as the windows see it, the conversion from the
// service client's SyncError, and the one translated sentence each failure reads as.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrava/sync/backup/invitations.hpp"
#include "kestrava/sync/error.hpp"

namespace kestrava::account {

// The minimum length of a new master password; the weak-password text names it.
inline constexpr int kMinPasswordLength = 10;

struct CallError {
    // Unwritable: this computer's vault file cannot be written (a read-only file); nothing of the
    // service is at fault.
    enum class Kind : std::uint8_t {
        Code,
        Offline,
        DeviceKeys,
        WeakPassword,
        WrongPassword,
        Internal,
        Unwritable
    };
    using enum Kind;
    // Why the device keys failed: no keyring runs at all, it refused or broke, or device.json
    // is there but cannot serve (account::device_file_damaged).
    enum class DeviceKeysCause : std::uint8_t { Unavailable, Failed, DeviceFile };

    Kind kind = Internal;
    std::string code;  // Code only: the service's code or the layer's own
    DeviceKeysCause cause = DeviceKeysCause::Failed;
    // Code only: how long the service asked to be left alone, when it said.
    std::optional<std::chrono::seconds> retry_after;

    static CallError of_code(std::string code) {
        return {Code, std::move(code), DeviceKeysCause::Failed, {}};
    }
    static CallError offline() { return {Offline, {}, DeviceKeysCause::Failed, {}}; }
    static CallError device_keys(DeviceKeysCause cause = DeviceKeysCause::Failed) {
        return {DeviceKeys, {}, cause, {}};
    }
    static CallError weak_password() { return {WeakPassword, {}, DeviceKeysCause::Failed, {}}; }
    static CallError wrong_password() { return {WrongPassword, {}, DeviceKeysCause::Failed, {}}; }
    static CallError internal() { return {Internal, {}, DeviceKeysCause::Failed, {}}; }
    static CallError unwritable() { return {Unwritable, {}, DeviceKeysCause::Failed, {}}; }

    // The form of diagnostic lines: "Server(unauthorized)", "Offline", "DeviceKeys(Failed)".
    [[nodiscard]] std::string diagnostic() const;
    // The same with a refused request's code in double quotes: "Server(\"last_owner\")".
    [[nodiscard]] std::string debug_form() const;

    // The wait asked for is advice about the answer, not part of what failed.
    friend bool operator==(const CallError& a, const CallError& b) {
        return a.kind == b.kind && a.code == b.code && a.cause == b.cause;
    }
};

// Api gives its code, Network "Offline", KeysChanged "keys_changed", a vault file that cannot
// be written Unwritable, anything else "invalid_response"; Network, Unwritable and the last
// write their line to standard error first.
[[nodiscard]] CallError map_sync_error(const sync::SyncError& error);

// The keyring's text; the one for a missing keyring when none runs; the device file's title
// when the file is what broke.
[[nodiscard]] std::string device_keys_message(
    CallError::DeviceKeysCause cause = CallError::DeviceKeysCause::Failed);
// The sentence of an account dialog's failure, in the current language.
[[nodiscard]] std::string describe_error(const CallError& error);
// The sentence of a sharing, keeper or recovery-banner failure, in the current language.
[[nodiscard]] std::string sharing_error_text(const CallError& error);
// The confirmation of a keeper request: for an access list, "<name> now keeps your recovery
// code / account key" with the first word of the listed name of the invited address (else its
// listed e-mail, else the address as typed); for an invitation, sent or resent to the address
// as typed.
[[nodiscard]] std::string keeper_result_text(const sync::InviteOutcome& outcome, std::string_view email,
                                             bool resent, bool recovery_code);
// The sentence of a sign-in, sign-up, unlock or recovery failure, in the current language.
[[nodiscard]] std::string describe_auth_error(const CallError& error);

}  // namespace kestrava::account
