// The extension event written by the bridge's one JSON writer, so its escaping matches.
#include "command/actions/browser_link.hpp"

#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::command::actions {

// Builds one object with its keys in a fixed order, for example
// {"type":"fill_page","item":"…","url":"…","open":null,"submit":true,"new_tab":false}.
vault::SecretString fill_page_message(const vault::ItemId& item, std::string_view url,
                                      const std::optional<std::string>& open, bool submit, bool new_tab) {
    vault::SecretString out;
    out.reserve(128);
    // The sink is bound to `out`, so the writer's text collects there and is complete only after
    // `end_object`.
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter writer(sink);
    writer.begin_object();
    writer.plain_key("type");
    writer.string("fill_page");
    writer.plain_key("item");
    writer.string(vault::item_id_text(item));
    writer.plain_key("url");
    writer.string(url);
    writer.plain_key("open");
    // The key is written even without an address, so null stays distinct from an empty string.
    if (open)
        writer.string(*open);
    else
        writer.null();
    writer.plain_key("submit");
    writer.boolean(submit);
    writer.plain_key("new_tab");
    writer.boolean(new_tab);
    writer.end_object();
    return out;
}

}  // namespace kestrava::command::actions
