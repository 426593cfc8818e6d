// The two JSON texts of an item: the stored text, written in two passes into one buffer of
// exactly its size, and the content text, made from a tree with favorite and archived_at
// swap-removed.
#include <new>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::vault {
namespace {

template <typename Sink>
class ItemWriter {
public:
    explicit ItemWriter(Sink& sink) : w_(sink) {}

    void item(const Item& it) {
        w_.begin_object();
        w_.key("id");
        char id[36];
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0, o = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) id[o++] = '-';
            id[o++] = kHex[it.id.bytes[i] >> 4];
            id[o++] = kHex[it.id.bytes[i] & 0xf];
        }
        w_.string(std::string_view(id, sizeof id));
        w_.key("title");
        w_.string(it.title);
        w_.key("content");
        content(it.content);
        w_.key("notes");
        w_.string(it.notes);
        w_.key("tags");
        w_.begin_array();
        for (const auto& t : it.tags) w_.string(t);
        w_.end_array();
        w_.key("favorite");
        w_.boolean(it.favorite);
        w_.key("fields");
        w_.begin_array();
        for (const auto& f : it.fields) {
            w_.begin_object();
            w_.key("label");
            w_.string(f.label);
            w_.key("value");
            w_.string(f.value);
            w_.key("kind");
            w_.string(custom_field_kind_name(f.kind));
            w_.end_object();
        }
        w_.end_array();
        w_.key("created_at");
        w_.sint(it.created_at);
        w_.key("updated_at");
        w_.sint(it.updated_at);
        if (it.archived_at) {
            w_.key("archived_at");
            w_.sint(*it.archived_at);
        }
        if (it.site_icon) {
            const SiteIcon& icon = *it.site_icon;
            w_.key("site_icon");
            w_.begin_object();
            w_.key("site");
            w_.string(icon.site);
            w_.key("media_type");
            w_.string(icon.media_type);
            w_.key("data");
            w_.bytes(icon.data);
            if (icon.name) {
                w_.key("name");
                w_.string(*icon.name);
            }
            if (icon.fetched_at) {
                w_.key("fetched_at");
                w_.sint(*icon.fetched_at);
            }
            if (icon.tile) {
                w_.key("tile");
                w_.uint(*icon.tile);
            }
            w_.end_object();
        }
        w_.end_object();
    }

private:
    void text(std::string_view key, std::string_view value) {
        w_.key(key);
        w_.string(value);
    }

    void content(const ItemContent& c) {
        w_.begin_object();
        w_.key("kind");
        w_.string(content_kind_name(content_kind(c)));
        std::visit([this](const auto& record) { this->record(record); }, c);
        w_.end_object();
    }

    void record(const Login& l) {
        text("username", l.username);
        text("password", l.password);
        w_.key("urls");
        w_.begin_array();
        for (const auto& u : l.urls) w_.string(u);
        w_.end_array();
        w_.key("totp");
        if (l.totp) {
            w_.begin_object();
            w_.key("secret");
            w_.bytes(l.totp->secret);
            text("algorithm", totp_algorithm_name(l.totp->algorithm));
            w_.key("digits");
            w_.uint(l.totp->digits);
            w_.key("period");
            w_.uint(l.totp->period);
            w_.end_object();
        } else {
            w_.null();
        }
        w_.key("passkeys");
        w_.begin_array();
        for (const auto& p : l.passkeys) {
            w_.begin_object();
            w_.key("credential_id");
            w_.bytes(p.credential_id);
            text("rp_id", p.rp_id);
            w_.key("user_handle");
            w_.bytes(p.user_handle);
            text("user_name", p.user_name);
            text("user_display_name", p.user_display_name);
            w_.key("private_key");
            w_.bytes(p.private_key);
            w_.key("sign_count");
            w_.uint(p.sign_count);
            w_.key("created_at");
            w_.sint(p.created_at);
            w_.end_object();
        }
        w_.end_array();
        if (!l.sign_ins.empty()) {
            w_.key("sign_ins");
            w_.begin_array();
            for (const auto& s : l.sign_ins) {
                w_.begin_object();
                text("provider", s.provider);
                text("account", s.account);
                w_.end_object();
            }
            w_.end_array();
        }
        w_.key("previous_passwords");
        w_.begin_array();
        for (const auto& p : l.previous_passwords) {
            w_.begin_object();
            text("password", p.password);
            w_.key("replaced_at");
            w_.sint(p.replaced_at);
            w_.end_object();
        }
        w_.end_array();
        if (l.password_recipe) {
            const PasswordRecipe& r = *l.password_recipe;
            w_.key("password_recipe");
            w_.begin_object();
            if (r.style == PasswordStyle::EasyToType) text("style", "easy_to_type");
            w_.key("length");
            w_.uint(r.length);
            flag("lowercase", r.lowercase);
            flag("uppercase", r.uppercase);
            flag("digits", r.digits);
            flag("symbols", r.symbols);
            flag("avoid_ambiguous", r.avoid_ambiguous);
            if (!r.excluded.empty()) text("excluded", r.excluded);
            w_.end_object();
        }
    }

    void flag(std::string_view key, bool value) {
        w_.key(key);
        w_.boolean(value);
    }

    void record(const SecureNote&) {}

    void record(const CreditCard& c) {
        text("issuer", c.issuer);
        text("cardholder_name", c.cardholder_name);
        text("number", c.number);
        w_.key("expiry");
        if (c.expiry) {
            w_.begin_object();
            w_.key("month");
            w_.uint(c.expiry->month);
            w_.key("year");
            w_.uint(c.expiry->year);
            w_.end_object();
        } else {
            w_.null();
        }
        text("security_code", c.security_code);
        text("pin", c.pin);
    }

    void record(const Boxed<Identity>& boxed) {
        const Identity& i = *boxed;
        text("entity", identity_entity_name(i.entity));
        text("first_name", i.first_name);
        text("middle_name", i.middle_name);
        text("last_name", i.last_name);
        text("email", i.email);
        text("phone", i.phone);
        text("company", i.company);
        text("tax_id", i.tax_id);
        w_.key("address");
        w_.begin_object();
        text("line1", i.address.line1);
        text("line2", i.address.line2);
        text("city", i.address.city);
        text("region", i.address.region);
        text("postal_code", i.address.postal_code);
        text("country", i.address.country);
        w_.end_object();
        text("legal_name", i.legal_name);
        text("trade_name", i.trade_name);
        text("state_registration", i.state_registration);
        w_.key("avatar");
        if (i.avatar) {
            w_.begin_object();
            text("media_type", i.avatar->media_type);
            w_.key("data");
            w_.bytes(i.avatar->data);
            w_.end_object();
        } else {
            w_.null();
        }
    }

    void record(const ApiKey& k) {
        text("key_id", k.key_id);
        text("secret", k.secret);
        text("host", k.host);
        w_.key("expires_at");
        if (k.expires_at) w_.sint(*k.expires_at);
        else w_.null();
    }

    void record(const AccountCode& a) {
        text("email", a.email);
        text("code", a.code);
    }

    void record(const Wifi& w) {
        text("ssid", w.ssid);
        text("password", w.password);
        if (w.security) text("security", wifi_security_name(*w.security));
    }

    JsonWriter<Sink> w_;
};

}  // namespace

std::expected<SecretBytes, JsonWriteError> write_item_json(const Item& item) {
    try {
        JsonCountingSink counter;
        ItemWriter<JsonCountingSink>(counter).item(item);
        SecretBytes buffer(counter.size);
        JsonFixedSink sink{std::span<std::uint8_t>(buffer.data(), buffer.size())};
        ItemWriter<JsonFixedSink>(sink).item(item);
        if (sink.overflow || sink.used != buffer.size()) {
            return std::unexpected(JsonWriteError{"the text did not match its measured size"});
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonWriteError{"out of memory"});
    }
}

std::expected<SecretString, VaultError> item_to_json(const Item& item) {
    auto stored = write_item_json(item);
    if (!stored) return std::unexpected(VaultError::serialization(stored.error().message));
    try {
        JsonTree tree;
        std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
        auto root = parse_json(text, tree);
        if (!root) return std::unexpected(VaultError::serialization(root.error().to_string()));
        tree.remove_member_swap(*root, "favorite");
        tree.remove_member_swap(*root, "archived_at");
        SecretString out;
        out.reserve(128);
        write_json_tree(tree, *root, out);
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

}  // namespace kestrava::vault
