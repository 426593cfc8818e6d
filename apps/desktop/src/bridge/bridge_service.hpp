// The application's side of the bridge server: the peer check (only `kestrava-native-host`
// beside this program), the pairing announcement and the answer to an opened request. Any
// bridge thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/bridge_events.hpp"
#include "bridge/refusal_log.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/hub.hpp"
#include "kestrava/bridge/owner_check.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::bridge {

inline constexpr std::string_view kRefusedPeer =
    "kestrava: refused a connection from a program that isn't the native host\n";

// One value the main thread writes and the bridge's threads read, behind its own mutex.
template <typename T>
class Guarded {
  public:
    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex lock_;
    T value_{};
};

// What the bridge's threads share with the main thread. Each value is written on the main
// thread under its own mutex, never two at once.
struct BridgeShared {
    std::filesystem::path vault_path;
    std::filesystem::path device_path;
    std::shared_ptr<BridgeEventChannel> events;
    // The open vault; null while locked.
    Guarded<std::shared_ptr<vault::db::SharedVault>> vault;
    Guarded<std::vector<std::string>> shortcut;
    Guarded<bool> light_theme;
    Guarded<bool> submit_after_fill;
    // Set when the interface is not in English.
    Guarded<bool> not_english;
    // The owner's confirmation before a passkey is used or created: one prompt at a time
    // across every connection. Without a confirmer those requests answer touch_id_failed.
    std::mutex prompt_lock;
    std::shared_ptr<OwnerConfirmer> confirmer;
    // What the extension's lists read of the vault, kept until the vault changes and then
    // updated for the items the session's publication names; emptied when it locks, so
    // nothing of the vault stays behind.
    std::shared_ptr<ListingCache> listing = make_listing_cache();
};

class AppBridgeService final : public BridgeService {
  public:
    // `peer_allowed` judges an accepted socket's peer (the platform's requirement check in the
    // application, a double in tests).
    AppBridgeService(std::shared_ptr<BridgeShared> shared, std::function<bool(int socket)> peer_allowed)
        : shared_(std::move(shared)), peer_allowed_(std::move(peer_allowed)) {}

    vault::SecretString handle_request(std::span<const std::uint8_t> plaintext) override;
    void pairing_prompt(std::optional<PairingPromptInfo> pending) override;
    // A refused peer is told on standard error, at most once a minute with a count.
    bool accept_peer(int socket) override;

  private:
    std::shared_ptr<BridgeShared> shared_;
    std::function<bool(int)> peer_allowed_;
    RefusalLog refusals_{kRefusedPeer};
};

// The requirement the native host's connections must meet: the host's executable beside this
// program's.
[[nodiscard]] std::function<bool(int socket)> native_host_requirement();

}  // namespace kestrava::bridge
