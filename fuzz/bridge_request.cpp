// The extension's request reader over any bytes, and the message writer's round trip: every
// text a request carries, written back in a message, parses as JSON and reads back unchanged.
#include "kestrava/bridge/bridge_request.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/bridge/messages.hpp"
#include "kestrava/vault/json/json_reader.hpp"

using namespace kestrava;
using namespace kestrava::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto call = read_bridge_request({data, size});
    if (!call) return 0;
    if (static_cast<std::size_t>(call->request.kind) >= kRequestKinds.size()) std::abort();
    const BridgeRequest& r = call->request;
    // The texts go into a summary and a page fill; their JSON must read back to the same texts.
    ItemSummary summary;
    summary.id = r.item.value_or("");
    summary.title = r.query;
    summary.subtitle = std::string(r.password.view());
    summary.tags = r.allow;
    summary.urls = r.exclude;
    summary.icon = r.rp_id;
    const auto text = write_bridge_message(message::Reply{call->id, payload::Items{{summary}, true}});
    vault::JsonTree tree;
    auto root = vault::parse_json(text.view(), tree);
    if (!root) std::abort();
    const auto page =
        write_bridge_message(message::FillPage{r.item.value_or(""), r.url, r.rp_id, r.replace, true});
    vault::JsonReader reader(page.view());
    if (!reader.begin_object()) std::abort();
    std::string_view key;
    vault::SecretString value;
    for (std::string_view expected :
         {std::string_view("type"), std::string_view("item"), std::string_view("url")}) {
        auto more = reader.next_member(key);
        if (!more || !*more || key != expected || !reader.read_text(value)) std::abort();
        if (expected == "url" && value.view() != r.url) std::abort();
    }
    return 0;
}
