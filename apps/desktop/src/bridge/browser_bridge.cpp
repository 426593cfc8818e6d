#include "bridge/browser_bridge.hpp"

#include "kestrava/bridge/messages.hpp"

namespace kestrava::bridge {

std::vector<command::actions::BridgeConnectionInfo> HubBrowserBridge::connections() const {
    snapshot_.clear();
    if (auto hub = hub_.lock()) snapshot_ = list_bridge_connections(*hub);
    std::vector<command::actions::BridgeConnectionInfo> out;
    out.reserve(snapshot_.size());
    for (const auto& connection : snapshot_) {
        command::actions::BridgeConnectionInfo info;
        {
            std::lock_guard guard(connection->write_lock);
            if (const auto* session = std::get_if<InSession>(&connection->state);
                session && session->confirmed)
                info.ready_pairing = session->pairing_id;
        }
        std::chrono::steady_clock::duration since;
        {
            std::lock_guard guard(connection->last_request_lock);
            since = connection->last_request.time_since_epoch();
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        info.last_activity = {seconds.count(),
                              std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()};
        out.push_back(std::move(info));
    }
    return out;
}

bool HubBrowserBridge::send(std::size_t index, std::string_view message) {
    if (index >= snapshot_.size()) return false;
    return send_to_bridge_connection(*snapshot_[index], message);
}

std::optional<bool> ask_browser_popup(const std::weak_ptr<BridgeHub>& hub, pid_t browser) {
    auto live = hub.lock();
    if (!live) return std::nullopt;
    const vault::SecretString text = write_bridge_message(message::OpenPopup{});
    bool taken = false;
    for (const auto& connection : list_bridge_connections(*live)) {
        if (!connection->browser_known || connection->browser_process != browser) continue;
        taken = send_to_bridge_connection(*connection, text.view()) || taken;
    }
    return taken;
}

}  // namespace kestrava::bridge
