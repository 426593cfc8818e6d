/*
 * Answers requests on the bridge's threads and leaves what belongs to the main thread to the event
 * channel. A request is parsed, answered from values copied out of the shared record, written as a
 * reply and checked for size; only then is its follow-up queued. The same class passes pairing
 * prompts on as events and decides whether a connecting program may talk to the bridge at all.
 */
#include "bridge/bridge_service.hpp"

#include <unistd.h>

#include <cstdio>

#include "command/search_fold.hpp"
#include "kestrava/bridge/bridge_request.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/requests.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "usage/track_event.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::bridge {

namespace {

// The main thread's part of an answered request.
void follow(BridgeEventChannel& events, FollowUpAction action) {
    // An alternative not named here queues nothing. The result of `send` is not looked at, so a
    // full or closed channel loses the action while the extension still gets its answer.
    std::visit(
        [&](auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, follow_up::Copy>) {
                events.send(event::Copy{std::move(a.text), a.concealed});
            } else if constexpr (std::is_same_v<T, follow_up::ShowApp>) {
                events.send(event::ShowApp{});
            } else if constexpr (std::is_same_v<T, follow_up::ShowPage>) {
                events.send(event::ShowPage{std::move(a.page)});
            } else if constexpr (std::is_same_v<T, follow_up::Saved>) {
                events.send(event::ItemSaved{});
            }
        },
        action);
}

}  // namespace

vault::SecretString AppBridgeService::handle_request(std::span<const std::uint8_t> plaintext) {
    const auto call = read_bridge_request(plaintext);
    if (!call) return invalid_request_failure();
    // Counted before the request is answered, so one that then fails counts as well.
    if (counts_as_activity(static_cast<std::size_t>(call->request.kind)))
        shared_->events->send(event::Activity{});
    // Read afresh for the first step and again after an owner's prompt: the vault may have
    // locked or changed while the owner was asked.
    const auto context = [this] {
        // Each value is copied under its own mutex, so together they are not one snapshot. The
        // copied vault pointer keeps the vault object alive for this step even if the main thread
        // clears the shared one meanwhile.
        DispatchContext c;
        c.shortcut = shared_->shortcut.get();
        c.vault = shared_->vault.get();
        c.has_local_vault = window::has_local_vault(shared_->vault_path, shared_->device_path);
        c.light_theme = shared_->light_theme.get();
        c.submit_after_fill = shared_->submit_after_fill.get();
        c.fold = [](std::string_view text) { return command::fold_for_search(text); };
        c.filled = [](vault::ItemContentKind kind) {
            usage::track_event(usage::UsageEvent::extension_filled(static_cast<std::uint8_t>(kind)));
        };
        c.listing = shared_->listing;
        return c;
    };
    DispatchOutcome outcome = answer_bridge_request(context, call->request, shared_->prompt_lock,
                                                    shared_->confirmer.get(), shared_->not_english.get());
    // Moved out before the reply is written, and held back until the reply's size is known.
    FollowUpAction action = std::move(outcome.follow_up);
    vault::SecretString reply = write_bridge_message(answer_message(call->id, outcome));
    // An answer too long to send becomes "internal", and a failure has no follow-up (a copy's
    // text is zeroed as it is dropped).
    if (reply.size() > kMaxReply) return limit_reply(std::move(reply), call->id);
    follow(*shared_->events, std::move(action));
    return reply;
}

void AppBridgeService::pairing_prompt(std::optional<PairingPromptInfo> pending) {
    shared_->events->send(event::PairingPrompt{std::move(pending)});
}

bool AppBridgeService::accept_peer(int socket) {
    // Without a check function every peer is refused.
    const bool allowed = peer_allowed_ && peer_allowed_(socket);
    if (!allowed) {
        if (const auto line = refusals_.refused()) {
            std::fwrite(line->data(), 1, line->size(), stderr);
            std::fflush(stderr);
        }
    }
    return allowed;
}

std::function<bool(int)> native_host_requirement() {
    std::error_code error;
    // Read once, when the check is made, and used for every later connection. A program at
    // /opt/app/kestrava accepts only /opt/app/kestrava-native-host.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    platform::PeerRequirement requirement;
    if (!error) requirement.executables.push_back(self.parent_path() / "kestrava-native-host");
    // If the link could not be read the list is empty, and every connection is refused without
    // asking the platform.
    return [requirement](int socket) {
        return !requirement.executables.empty() && platform::peer_meets_requirement(socket, requirement);
    };
}

}  // namespace kestrava::bridge
