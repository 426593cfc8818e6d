// SyncError: the one failure of every service request, answer check and sync step, with the
// fixed English message of each kind (never translated; diagnostic lines use it).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/error/vault_error.hpp"

namespace kestrava::sync {

using vault::Bytes;
using vault::IdBytes;
using vault::VaultError;

class SyncError {
  public:
    enum class Kind : std::uint8_t {
        Api,              // the service refused: act on status() and code()
        Network,          // the service could not be reached or the exchange broke off: offline
        InvalidResponse,  // an answer that does not read or fails a check: nothing of it is used
        WeakKdf,          // the service's key-derivation parameters are below the minimum: stop
        KeysChanged,      // a known person's keys changed and await acceptance: ask the user
        Unverified,       // a person's safety code was never compared: ask the user to compare
        Closed,           // the vault closed during a sync pass: stop quietly
        Vault,            // a vault-core failure met on the way: show its own message
    };
    using enum Kind;

    static SyncError api(std::uint16_t status, std::string code);
    static SyncError network(std::string text);
    static SyncError invalid_response() { return SyncError(InvalidResponse); }
    static SyncError weak_kdf() { return SyncError(WeakKdf); }
    static SyncError keys_changed(const IdBytes& person);
    static SyncError unverified(const IdBytes& person);
    static SyncError closed() { return SyncError(Closed); }
    static SyncError vault(VaultError error);

    Kind kind() const noexcept { return kind_; }
    std::uint16_t status() const noexcept { return status_; }
    // Api: the service's code; Network: the HTTP client's text; empty otherwise.
    const std::string& code() const noexcept { return text_; }
    const std::string& text() const noexcept { return text_; }
    const IdBytes& person() const noexcept { return person_; }
    // Vault only.
    const std::optional<VaultError>& vault_error() const noexcept { return vault_; }
    // Api only: how long the service asked to be left alone (its Retry-After), when it said.
    const std::optional<std::chrono::seconds>& retry_after() const noexcept { return retry_after_; }
    void set_retry_after(std::chrono::seconds wait) { retry_after_ = wait; }

    // True for Api with this status and code (the session renewal looks for 401 "unauthorized").
    bool is_api(std::uint16_t status, std::string_view code) const noexcept {
        return kind_ == Api && status_ == status && text_ == code;
    }

    // The message of the kind ("the server answered 401: unauthorized", ...).
    std::string message() const;
    // Vault: the vault error's own cause; none for every other kind.
    std::optional<std::string> cause() const;

    // The wait asked for is advice about the answer, not part of what failed.
    friend bool operator==(const SyncError& a, const SyncError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.text_ == b.text_ && a.person_ == b.person_ &&
               a.vault_ == b.vault_;
    }

  private:
    explicit SyncError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::uint16_t status_ = 0;
    std::string text_;
    IdBytes person_{};
    std::optional<VaultError> vault_;
    std::optional<std::chrono::seconds> retry_after_;
};

template <typename T>
using SyncResult = std::expected<T, SyncError>;

std::string sync_error_message(const SyncError& error);

// A failure of the HTTP client: whether it came from decoding a body, and its text.
struct HttpFailure {
    bool body_decoding = false;
    std::string text;
};
// InvalidResponse for a body-decoding failure, Network with the text for any other.
SyncError sync_error_from_http(const HttpFailure& failure);

// The 36-character lower-case hyphenated text of 16 bytes.
std::string uuid_text(const IdBytes& id);

}  // namespace kestrava::sync
