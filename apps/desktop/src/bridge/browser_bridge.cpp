/*
 * Reads the live bridge connections for the command window and sends text to them. `connections`
 * keeps the listed connections in `snapshot_` and returns one info for each in the same order, so
 * an index given to `send` refers to the latest `connections` call. `ask_browser_popup` works
 * without that snapshot: it lists the hub's connections afresh, tries those of one browser process
 * from the most recently active on, and hands back a check for a later request.
 */
#include "bridge/browser_bridge.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "kestrava/bridge/messages.hpp"

namespace kestrava::bridge {

std::vector<command::actions::BridgeConnectionInfo> HubBrowserBridge::connections() const {
    // Cleared before the hub is tried, so a hub that has gone leaves an empty list and `send` then
    // refuses every index.
    snapshot_.clear();
    if (auto hub = hub_.lock()) snapshot_ = list_bridge_connections(*hub);
    std::vector<command::actions::BridgeConnectionInfo> out;
    out.reserve(snapshot_.size());
    for (const auto& connection : snapshot_) {
        command::actions::BridgeConnectionInfo info;
        {
            // `state` is read under `write_lock` and the request time under its own lock; the two
            // are taken one after the other, never nested.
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
        // Splits the time into whole seconds and the nanoseconds left over: 12.5 s becomes {12,
        // 500000000}.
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

std::optional<shell::PopupAsked> ask_browser_popup(const std::weak_ptr<BridgeHub>& hub, pid_t browser) {
    auto live = hub.lock();
    if (!live) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const auto last_request = [](BridgeConnection& connection) {
        std::lock_guard guard(connection.last_request_lock);
        return connection.last_request;
    };
    std::vector<std::pair<Clock::time_point, std::shared_ptr<BridgeConnection>>> sessions;
    for (auto& connection : list_bridge_connections(*live)) {
        if (!connection->browser_known || connection->browser_process != browser) continue;
        // `std::move` is only a cast here: the pair is built after both arguments are evaluated,
        // so `last_request` still reads a valid connection.
        sessions.emplace_back(last_request(*connection), std::move(connection));
    }
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    const vault::SecretString text = write_bridge_message(message::OpenPopup{});
    for (const auto& [spoke, connection] : sessions) {
        const auto asked = Clock::now();
        if (!send_to_bridge_connection(*connection, text.view())) continue;
        // Held weakly, so the returned check does not keep a closed connection alive; once it is
        // gone the check answers false.
        std::weak_ptr<BridgeConnection> weak = connection;
        return shell::PopupAsked{true, [weak, asked, last_request] {
                                     auto c = weak.lock();
                                     return c != nullptr && last_request(*c) > asked;
                                 }};
    }
    return shell::PopupAsked{};
}

}  // namespace kestrava::bridge
