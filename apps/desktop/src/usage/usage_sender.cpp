// Sending usage events on the api pool.
#include "usage/usage_sender.hpp"

#include <QtConcurrent/QtConcurrentRun>

#include "account/server.hpp"
#include "settings/stores.hpp"

namespace kestrava::usage {

// The total limit covers the whole request, so a dead server holds a pool thread for about ten
// seconds at most.
std::optional<sync::ServiceClient> make_usage_http_client(std::string_view base_url) {
    sync::HttpSettings limits;
    limits.connect_timeout = std::chrono::seconds(10);
    limits.stall_timeout = std::chrono::seconds(10);
    limits.total_timeout = std::chrono::seconds(10);
    auto client = sync::ServiceClient::create(base_url, "0.0.0", limits);
    if (!client) return std::nullopt;
    return std::move(*client);
}

void send_usage_event(const sync::ServiceClient& client, const sync::JsonObject& document) {
    (void)sync::post_usage_event(client, document);
}

// The returned function owns the client. Each call copies it into its task, so a task still
// running does not depend on the sender's lifetime.
UsageSender make_usage_sender(std::optional<sync::ServiceClient> client) {
    return [client = std::move(client)](sync::JsonObject document) {
        // Leaves before queueing, so without a client no pool task is made.
        if (!client) return;
        // The future is dropped: nobody waits for the answer.
        (void)QtConcurrent::run(&settings::stores::api_pool(),
                                [client = *client, document = std::move(document)] {
                                    settings::stores::name_api_thread();
                                    // Nothing reads the future, so an exception has no one to
                                    // reach and ends here.
                                    try {
                                        send_usage_event(client, document);
                                    } catch (...) {
                                        // A lost event is never the user's concern.
                                    }
                                    // Placed after the catch so that it runs whether the post
                                    // returned or threw.
                                    account::release_thread_crypto_state();
                                });
    };
}

}  // namespace kestrava::usage
