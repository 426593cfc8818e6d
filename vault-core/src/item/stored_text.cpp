// The two JSON texts of an item: the stored text, written in two passes into one buffer of
// exactly its size, and the content text, written directly in the member order that swap
// removal of favorite and archived_at leaves behind.
#include <new>

#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::vault {
namespace {

// Writes an item as JSON through one member-by-member writer, so the stored text and the content
// text share their code and differ by content_text_ alone. Sink decides what a pass does: a
// counting sink measures, and a fixed sink then fills a buffer of that size, so both passes must
// emit the same bytes and the item must not change between them. write_item_json does both passes
// itself, while item_json_size and write_item_json_to leave the buffer to the caller. item_to_json
// produces the content text and turns to content_text_through_tree when its direct result cannot
// be used.
template <typename Sink>
class ItemWriter {
  public:
    // `content_text`: leave out favorite and archived_at, in the content text's member order.
    ItemWriter(Sink& sink, bool content_text) : w_(sink), content_text_(content_text) {}

    void item(const Item& it) {
        w_.begin_object();
        w_.plain_key("id");
        char id[36];
        static constexpr char kHex[] = "0123456789abcdef";
        // Builds the 8-4-4-4-12 form: 32 hex digits plus dashes before bytes 4, 6, 8 and 10 fill
        // the 36 characters exactly. A byte 0xa7 gives 'a' then '7'.
        for (std::size_t i = 0, o = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) id[o++] = '-';
            id[o++] = kHex[it.id.bytes[i] >> 4];
            id[o++] = kHex[it.id.bytes[i] & 0xf];
        }
        w_.string(std::string_view(id, sizeof id));
        w_.plain_key("title");
        w_.string(it.title);
        w_.plain_key("content");
        content(it.content);
        w_.plain_key("notes");
        w_.string(it.notes);
        w_.plain_key("tags");
        w_.begin_array();
        for (const auto& t : it.tags) w_.string(t);
        w_.end_array();
        // Any change to the member order of the stored text below must be carried over here, or
        // this route and content_text_through_tree will give different texts for the same item.
        if (content_text_) {
            // Swap removal of "favorite" moves the last member (site_icon, else archived_at, else
            // updated_at) into its place; removing archived_at then moves updated_at there.
            if (it.site_icon)
                site_icon(*it.site_icon);
            else
                timestamp("updated_at", it.updated_at);
            fields(it);
            timestamp("created_at", it.created_at);
            // Without an icon, updated_at has already been written in front of fields, so writing
            // it here as well would duplicate the key.
            if (it.site_icon) timestamp("updated_at", it.updated_at);
            w_.end_object();
            return;
        }
        w_.plain_key("favorite");
        w_.boolean(it.favorite);
        fields(it);
        timestamp("created_at", it.created_at);
        timestamp("updated_at", it.updated_at);
        // Absent optional members are left out rather than written as null.
        if (it.archived_at) timestamp("archived_at", *it.archived_at);
        if (it.site_icon) site_icon(*it.site_icon);
        w_.end_object();
    }

  private:
    void timestamp(std::string_view key, std::int64_t value) {
        w_.plain_key(key);
        w_.sint(value);
    }

    void fields(const Item& it) {
        w_.plain_key("fields");
        w_.begin_array();
        for (const auto& f : it.fields) {
            w_.begin_object();
            w_.plain_key("label");
            w_.string(f.label);
            w_.plain_key("value");
            w_.string(f.value);
            w_.plain_key("kind");
            w_.string(custom_field_kind_name(f.kind));
            w_.end_object();
        }
        w_.end_array();
    }

    void site_icon(const SiteIcon& icon) {
        w_.plain_key("site_icon");
        w_.begin_object();
        w_.plain_key("site");
        w_.string(icon.site);
        w_.plain_key("media_type");
        w_.string(icon.media_type);
        w_.plain_key("data");
        w_.bytes(icon.data);
        // The three optional icon members are omitted when unset, so an icon without them has just
        // site, media_type and data.
        if (icon.name) {
            w_.plain_key("name");
            w_.string(*icon.name);
        }
        if (icon.fetched_at) {
            w_.plain_key("fetched_at");
            w_.sint(*icon.fetched_at);
        }
        if (icon.tile) {
            w_.plain_key("tile");
            w_.uint(*icon.tile);
        }
        w_.end_object();
    }

    void text(std::string_view key, std::string_view value) {
        w_.plain_key(key);
        w_.string(value);
    }

    // The kind comes first and the record's own members follow in the same object, not in a nested
    // one. A record must therefore not use "kind" as a member name.
    void content(const ItemContent& c) {
        w_.begin_object();
        w_.plain_key("kind");
        w_.string(content_kind_name(content_kind(c)));
        // The variant's current type picks the record overload, so a new alternative needs its own
        // overload to compile. The lambda's parameter hides the method name, which is why the call
        // goes through this.
        std::visit([this](const auto& record) { this->record(record); }, c);
        w_.end_object();
    }

    void record(const Login& l) {
        text("username", l.username);
        text("password", l.password);
        w_.plain_key("urls");
        w_.begin_array();
        for (const auto& u : l.urls) w_.string(u);
        w_.end_array();
        // The key is present even without a one-time code, with null as its value; expiry, avatar
        // and expires_at follow the same pattern.
        w_.plain_key("totp");
        if (l.totp) {
            w_.begin_object();
            w_.plain_key("secret");
            w_.bytes(l.totp->secret);
            text("algorithm", totp_algorithm_name(l.totp->algorithm));
            w_.plain_key("digits");
            w_.uint(l.totp->digits);
            w_.plain_key("period");
            w_.uint(l.totp->period);
            w_.end_object();
        } else {
            w_.null();
        }
        w_.plain_key("passkeys");
        w_.begin_array();
        for (const auto& p : l.passkeys) {
            w_.begin_object();
            w_.plain_key("credential_id");
            w_.bytes(p.credential_id);
            text("rp_id", p.rp_id);
            w_.plain_key("user_handle");
            w_.bytes(p.user_handle);
            text("user_name", p.user_name);
            text("user_display_name", p.user_display_name);
            w_.plain_key("private_key");
            w_.bytes(p.private_key);
            w_.plain_key("sign_count");
            w_.uint(p.sign_count);
            w_.plain_key("created_at");
            w_.sint(p.created_at);
            w_.end_object();
        }
        w_.end_array();
        // Unlike urls, passkeys and previous_passwords, which are written as empty arrays, this
        // member is left out when there are no sign-ins.
        if (!l.sign_ins.empty()) {
            w_.plain_key("sign_ins");
            w_.begin_array();
            for (const auto& s : l.sign_ins) {
                w_.begin_object();
                text("provider", s.provider);
                text("account", s.account);
                w_.end_object();
            }
            w_.end_array();
        }
        w_.plain_key("previous_passwords");
        w_.begin_array();
        // Entries keep the vector's order, so the newest-first history is carried into the text.
        for (const auto& p : l.previous_passwords) {
            w_.begin_object();
            text("password", p.password);
            w_.plain_key("replaced_at");
            w_.sint(p.replaced_at);
            w_.end_object();
        }
        w_.end_array();
        if (l.password_recipe) {
            const PasswordRecipe& r = *l.password_recipe;
            w_.plain_key("password_recipe");
            w_.begin_object();
            // Only this style is named; a recipe without a "style" member has some other style.
            if (r.style == PasswordStyle::EasyToType) text("style", "easy_to_type");
            w_.plain_key("length");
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
        w_.plain_key(key);
        w_.boolean(value);
    }

    // A secure note has no members of its own, so its content object holds just the kind.
    void record(const SecureNote&) {}

    void record(const CreditCard& c) {
        text("issuer", c.issuer);
        text("cardholder_name", c.cardholder_name);
        text("number", c.number);
        w_.plain_key("expiry");
        if (c.expiry) {
            w_.begin_object();
            w_.plain_key("month");
            w_.uint(c.expiry->month);
            w_.plain_key("year");
            w_.uint(c.expiry->year);
            w_.end_object();
        } else {
            w_.null();
        }
        text("security_code", c.security_code);
        text("pin", c.pin);
    }

    // Takes the box because that is the type held by the variant; the reference avoids copying the
    // identity.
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
        w_.plain_key("address");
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
        w_.plain_key("avatar");
        if (i.avatar) {
            w_.begin_object();
            text("media_type", i.avatar->media_type);
            w_.plain_key("data");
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
        w_.plain_key("expires_at");
        if (k.expires_at)
            w_.sint(*k.expires_at);
        else
            w_.null();
    }

    void record(const AccountCode& a) {
        text("email", a.email);
        text("code", a.code);
    }

    void record(const Wifi& w) {
        text("ssid", w.ssid);
        text("password", w.password);
        // An unset security type is omitted, in contrast to the null written for an API key
        // without an expiry.
        if (w.security) text("security", wifi_security_name(*w.security));
    }

    JsonWriter<Sink> w_;
    // Read in item alone, so the nested objects come out the same in both texts.
    bool content_text_;
};

}  // namespace

// Measures first and then allocates once, so the buffer never grows and leaves no partial copies
// of the secrets behind. Failed allocation and a size mismatch both come back as a JsonWriteError.
std::expected<SecretBytes, JsonWriteError> write_item_json(const Item& item) {
    try {
        JsonCountingSink counter;
        ItemWriter<JsonCountingSink>(counter, false).item(item);
        SecretBytes buffer(counter.size);
        JsonFixedSink sink{std::span<std::uint8_t>(buffer.data(), buffer.size())};
        ItemWriter<JsonFixedSink>(sink, false).item(item);
        // Both directions count: overflow means the second pass was longer than measured, and a
        // smaller used means it was shorter and left unwritten bytes at the end.
        if (sink.overflow || sink.used != buffer.size()) {
            return std::unexpected(JsonWriteError{"the text did not match its measured size"});
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        return std::unexpected(JsonWriteError{"out of memory"});
    }
}

// Runs the full writer with a sink that only adds up lengths, so the result is the exact byte
// count write_item_json_to will need for the same, unchanged item.
std::size_t item_json_size(const Item& item) {
    JsonCountingSink counter;
    ItemWriter<JsonCountingSink>(counter, false).item(item);
    return counter.size;
}

// Returns no status: the caller sizes the sink with item_json_size and reads overflow and used
// afterwards.
void write_item_json_to(const Item& item, JsonFixedSink& sink) {
    ItemWriter<JsonFixedSink>(sink, false).item(item);
}

namespace {

// The content text through a tree read back from the stored text: the reference route, kept for
// texts that the strict reader refuses (ill-formed UTF-8), whose error it gives.
std::expected<SecretString, VaultError> content_text_through_tree(const Item& item) {
    auto stored = write_item_json(item);
    if (!stored) return std::unexpected(VaultError::serialization(stored.error().message));
    JsonTree tree;
    // The view borrows the bytes of stored, which stays alive until the function returns.
    std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
    auto root = parse_json(text, tree);
    if (!root) return std::unexpected(VaultError::serialization(root.error().to_string()));
    // With archived_at set and no icon, the place of favorite first takes archived_at and then,
    // once that is removed, updated_at. The result is updated_at, fields, created_at, as
    // ItemWriter writes it directly.
    tree.remove_member_swap(*root, "favorite");
    tree.remove_member_swap(*root, "archived_at");
    SecretString out;
    out.reserve(stored->size());
    write_json_tree(tree, *root, out);
    return out;
}

}  // namespace

// The direct route avoids building a tree. Both passes run with content_text set to true; mixing
// the flag between them would measure one text and write another.
std::expected<SecretString, VaultError> item_to_json(const Item& item) {
    try {
        JsonCountingSink counter;
        ItemWriter<JsonCountingSink>(counter, true).item(item);
        SecretBytes buffer(counter.size);
        JsonFixedSink sink{std::span<std::uint8_t>(buffer.data(), buffer.size())};
        ItemWriter<JsonFixedSink>(sink, true).item(item);
        std::string_view text(reinterpret_cast<const char*>(buffer.data()), sink.used);
        // Everything but the texts is ASCII, so this checks the texts as the reader would.
        if (sink.overflow || sink.used != buffer.size() || !json_utf8_valid(text)) {
            return content_text_through_tree(item);
        }
        SecretString out;
        // Reserving the full length first lets the append run without a reallocation.
        out.reserve(text.size());
        out.append(text);
        return out;
    } catch (const std::bad_alloc&) {
        // Also covers allocation failures inside the tree route, since that call is made within
        // this try block.
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

}  // namespace kestrava::vault
