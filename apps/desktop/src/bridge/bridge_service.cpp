#include "bridge/bridge_service.hpp"

#include <unistd.h>

#include <cstdio>

#include "kestrava/bridge/requests.hpp"
#include "kestrava/platform/peer_check.hpp"

namespace kestrava::bridge {

vault::SecretString AppBridgeService::handle_request(std::span<const std::uint8_t> plaintext) {
    const auto head = read_call_head(plaintext);
    if (!head) return invalid_request_failure();
    if (counts_as_activity(head->kind)) shared_->events->send(event::Activity{});
    // No dispatcher answers the extension's requests yet: every readable request fails
    // plainly rather than with a made-up result.
    return limit_reply(internal_failure(head->id), head->id);
}

void AppBridgeService::pairing_prompt(std::optional<PairingPromptInfo> pending) {
    shared_->events->send(event::PairingPrompt{std::move(pending)});
}

bool AppBridgeService::accept_peer(int socket) {
    const bool allowed = peer_allowed_ && peer_allowed_(socket);
    if (!allowed) {
        std::fwrite(kRefusedPeer.data(), 1, kRefusedPeer.size(), stderr);
        std::fflush(stderr);
    }
    return allowed;
}

std::function<bool(int)> native_host_requirement() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    platform::PeerRequirement requirement;
    if (!error) requirement.executables.push_back(self.parent_path() / "kestrava-native-host");
    return [requirement](int socket) {
        return !requirement.executables.empty() && platform::peer_meets_requirement(socket, requirement);
    };
}

}  // namespace kestrava::bridge
