// The writer of the bridge's messages and payloads, straight from the records into one buffer.
#include "kestrava/bridge/messages.hpp"

#include <array>

#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::bridge {
namespace {

using Writer = vault::JsonWriter<vault::JsonSecretStringSink>;

// Joins several lambdas into one callable for std::visit: the using declaration puts their call
// operators in one overload set, and the variant's current alternative picks among them. The
// visits below have no catch-all lambda, so an alternative added to a variant does not compile
// until a lambda takes it.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the base types from the lambdas given in braces, so the visits need not name closure
// types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An absent text becomes null while a present but empty one is still written as a string, so the
// reader can tell them apart. Only the value is written: the caller must have written its key just
// before.
void optional_text(Writer& w, const std::optional<std::string>& text) {
    if (text)
        w.string(*text);
    else
        w.null();
}

// A present 0 comes out as 0; only an absent value gives null, as for the archivedAt of an item
// that is not archived.
void optional_integer(Writer& w, const std::optional<std::int64_t>& value) {
    if (value)
        w.sint(*value);
    else
        w.null();
}

// An empty list gives an empty array, not null, so the reader can loop over it without a check.
void texts(Writer& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& text : list) w.string(text);
    w.end_array();
}

// The kind's numeric value is the index into the table, so the names must stay in the order of the
// enumerators: value 2 gives "credit_card".
void item_kind(Writer& w, BridgeItemKind kind) {
    static constexpr std::array<std::string_view, 5> names = {"login", "secure_note", "credit_card",
                                                              "identity", "api_key"};
    const auto i = static_cast<std::size_t>(kind);
    // A value past the table takes the last name, so the key written before still gets a string: 5
    // would give "api_key".
    w.string(i < names.size() ? names[i] : names.back());
}

// As with the item kinds, the names follow the enumerators' numeric values, but a value past the
// table gives null here instead of the last name.
void card_brand(Writer& w, const std::optional<CardBrand>& brand) {
    static constexpr std::array<std::string_view, 10> names = {"visa",      "mastercard", "amex",     "elo",
                                                               "hipercard", "diners",     "discover", "jcb",
                                                               "union_pay", "maestro"};
    // No brand is turned into index 10, one past the last name, so the single range check below
    // sends both a missing brand and one outside the table to null.
    const auto i = brand ? static_cast<std::size_t>(*brand) : names.size();
    if (i < names.size())
        w.string(names[i]);
    else
        w.null();
}

// Without sharing details the whole value is null. With them the object has the same five keys
// each time, and an absent owner or space is a null under its key, so the shape does not depend on
// the data.
void sharing(Writer& w, const std::optional<ItemSharing>& s) {
    if (!s) {
        w.null();
        return;
    }
    static constexpr std::array<std::string_view, 3> levels = {"view", "edit", "manage"};
    w.begin_object();
    w.plain_key("level");
    // The level is a number used as an index: 0 is "view", 1 is "edit", 2 is "manage". The
    // comparison keeps the index inside the table, and a larger number takes the last name.
    w.string(levels[s->level < levels.size() ? s->level : levels.size() - 1]);
    w.plain_key("owner");
    optional_text(w, s->owner);
    w.plain_key("space");
    if (s->space) {
        w.begin_object();
        w.plain_key("id");
        w.string(s->space->id);
        w.plain_key("name");
        w.string(s->space->name);
        w.end_object();
    } else {
        w.null();
    }
    w.plain_key("ownerDeleted");
    w.boolean(s->owner_deleted);
    w.plain_key("people");
    w.uint(s->people);
    w.end_object();
}

// Adds members to an object the caller has already opened and will close. That lets the status
// reply put them beside its "kind" and the vault_status message beside its "type", with no nested
// object in either.
void status_members(Writer& w, const BridgeStatus& s) {
    static constexpr std::array<std::string_view, 3> states = {"missing", "locked", "unlocked"};
    w.plain_key("status");
    // The state's numeric value picks the name, so this table and the enumerators must change
    // together.
    w.string(states[static_cast<std::size_t>(s.state)]);
    w.plain_key("shortcut");
    texts(w, s.shortcut);
    w.plain_key("theme");
    w.string(s.light_theme ? "light" : "dark");
    w.plain_key("submit_after_fill");
    w.boolean(s.submit_after_fill);
}

// A field key has two shapes. A kind without a position is just its name as a string; a kind with
// one is an object with the name as its single key, so position 2 gives {"<name>": 2}. The reader
// has to accept both.
void field_key(Writer& w, const BridgeField& key) {
    const std::string_view name = kFieldKinds[static_cast<std::size_t>(key.kind)];
    if (!field_has_position(key.kind)) {
        w.string(name);
        return;
    }
    w.begin_object();
    w.plain_key(name);
    w.uint(key.position);
    w.end_object();
}

// The one shape of an item in lists: search results, suggestions, the login, sign-in, code and
// passkey checks, and the item returned after a save all come through here, so a key changed here
// changes in all of those payloads.
void summary(Writer& w, const ItemSummary& s) {
    w.begin_object();
    w.plain_key("id");
    w.string(s.id);
    w.plain_key("kind");
    item_kind(w, s.kind);
    w.plain_key("title");
    w.string(s.title);
    w.plain_key("subtitle");
    w.string(s.subtitle);
    w.plain_key("account");
    w.string(s.account);
    w.plain_key("favorite");
    w.boolean(s.favorite);
    w.plain_key("tags");
    texts(w, s.tags);
    w.plain_key("urls");
    texts(w, s.urls);
    w.plain_key("icon");
    optional_text(w, s.icon);
    w.plain_key("cardBrand");
    card_brand(w, s.card_brand);
    w.plain_key("updatedAt");
    w.sint(s.updated_at);
    w.plain_key("archivedAt");
    optional_integer(w, s.archived_at);
    w.plain_key("sharing");
    sharing(w, s.sharing);
    w.end_object();
}

// Writes the key and the value together, unlike optional_text and texts, which expect the caller
// to have written the key. It has no null form: an empty text is written as an empty string.
void text_member(Writer& w, std::string_view name, std::string_view text) {
    w.plain_key(name);
    w.string(text);
}

// Writes a key and an array of summaries in the order given; the order chosen by whoever filled
// the payload, such as best matches first, reaches the reader unchanged.
void summaries(Writer& w, std::string_view name, const std::vector<ItemSummary>& list) {
    w.plain_key(name);
    w.begin_array();
    for (const auto& s : list) summary(w, s);
    w.end_array();
}

// A template, so that optionals of different number types go through it without first being
// converted to another optional type. Absent gives null, which keeps a missing expiry apart from a
// zero.
template <typename T>
void optional_count(Writer& w, const std::optional<T>& value) {
    if (value)
        w.uint(*value);
    else
        w.null();
}

// The "kind" key is written before the visit, so each lambda must write its kind string first;
// otherwise the key would be left without its value. The members then follow in the same object.
void fill_data(Writer& w, const payload::FillData& data) {
    w.begin_object();
    w.plain_key("kind");
    std::visit(Overloaded{
                   [&](const payload::FillLogin& d) {
                       w.string("login");
                       text_member(w, "username", d.username);
                       text_member(w, "password", d.password.view());
                       // The one optional part that is left out instead of being null: a login
                       // without a sign-in method has no "signIn" key at all.
                       if (d.sign_in) {
                           w.plain_key("signIn");
                           w.begin_object();
                           text_member(w, "provider", d.sign_in->provider);
                           text_member(w, "account", d.sign_in->account);
                           w.end_object();
                       }
                   },
                   [&](const payload::FillCard& d) {
                       w.string("credit_card");
                       text_member(w, "cardholderName", d.cardholder_name);
                       text_member(w, "number", d.number.view());
                       // Month and year are separate numbers, each null on its own, so a card can
                       // have one without the other.
                       w.plain_key("expiryMonth");
                       optional_count(w, d.expiry_month);
                       w.plain_key("expiryYear");
                       optional_count(w, d.expiry_year);
                       text_member(w, "securityCode", d.security_code.view());
                   },
                   [&](const payload::FillIdentity& d) {
                       w.string("identity");
                       text_member(w, "firstName", d.first_name);
                       text_member(w, "middleName", d.middle_name);
                       text_member(w, "lastName", d.last_name);
                       text_member(w, "email", d.email);
                       text_member(w, "phone", d.phone);
                       text_member(w, "company", d.company);
                       text_member(w, "tradeName", d.trade_name);
                       text_member(w, "taxId", d.tax_id.view());
                       text_member(w, "stateRegistration", d.state_registration);
                       text_member(w, "line1", d.line1);
                       text_member(w, "line2", d.line2);
                       text_member(w, "city", d.city);
                       text_member(w, "region", d.region);
                       text_member(w, "postalCode", d.postal_code);
                       text_member(w, "country", d.country);
                   },
               },
               data);
    w.end_object();
}

// The full form of one item. Unlike the summary it carries fields, notes, passkeys and the
// creation time, and its key set is fixed: absent texts and times are null, and empty lists are
// empty arrays.
void item(Writer& w, const BridgeItem& item) {
    static constexpr std::array<std::string_view, 5> formats = {"text", "url", "email", "multiline", "date"};
    w.begin_object();
    w.plain_key("id");
    w.string(item.id);
    w.plain_key("kind");
    item_kind(w, item.kind);
    w.plain_key("title");
    w.string(item.title);
    w.plain_key("favorite");
    w.boolean(item.favorite);
    w.plain_key("tags");
    texts(w, item.tags);
    w.plain_key("fields");
    w.begin_array();
    for (const auto& f : item.fields) {
        w.begin_object();
        w.plain_key("key");
        field_key(w, f.key);
        w.plain_key("label");
        optional_text(w, f.label);
        w.plain_key("value");
        // The value is written as the record holds it, without looking at the concealed flag
        // below. Whether a concealed value goes out or stays null is therefore decided where the
        // item is built, not here.
        optional_text(w, f.value);
        w.plain_key("concealed");
        w.boolean(f.concealed);
        w.plain_key("format");
        // The format is an index into the names above, and a value past the table takes the last
        // one, "date".
        const auto i = static_cast<std::size_t>(f.format);
        w.string(i < formats.size() ? formats[i] : formats.back());
        w.end_object();
    }
    w.end_array();
    w.plain_key("avatar");
    optional_text(w, item.avatar);
    w.plain_key("icon");
    optional_text(w, item.icon);
    w.plain_key("cardBrand");
    card_brand(w, item.card_brand);
    w.plain_key("notes");
    w.string(item.notes);
    w.plain_key("hasTotp");
    w.boolean(item.has_totp);
    w.plain_key("passkeys");
    w.begin_array();
    for (const auto& p : item.passkeys) {
        w.begin_object();
        w.plain_key("credential");
        w.string(p.credential);
        w.plain_key("rpId");
        w.string(p.rp_id);
        w.plain_key("userName");
        w.string(p.user_name);
        w.plain_key("createdAt");
        w.sint(p.created_at);
        w.end_object();
    }
    w.end_array();
    w.plain_key("previousPasswords");
    w.begin_array();
    // The entries are numbers, not texts, so this array tells how many previous passwords there
    // are and gives one number for each, but no password.
    for (auto t : item.previous_passwords) w.uint(t);
    w.end_array();
    w.plain_key("createdAt");
    w.sint(item.created_at);
    w.plain_key("updatedAt");
    w.sint(item.updated_at);
    w.plain_key("archivedAt");
    optional_integer(w, item.archived_at);
    w.plain_key("sharing");
    sharing(w, item.sharing);
    w.end_object();
}

// Writes the "result" of a reply. As in fill_data, the key "kind" waits for its value, so the
// first write in each lambda must be the kind's string. Some payloads then put their members
// beside "kind" and others nest them in an object; the reader depends on which, so keep each
// shape.
void write_payload(Writer& w, const BridgePayload& payload) {
    w.begin_object();
    w.plain_key("kind");
    std::visit(
        Overloaded{
            [&](const payload::Status& p) {
                w.string("status");
                status_members(w, p.status);
            },
            [&](const payload::Items& p) {
                // The kind and the list's key share the word, giving
                // {"kind":"items","items":[...],"truncated":false}.
                w.string("items");
                w.plain_key("items");
                w.begin_array();
                for (const auto& s : p.items) summary(w, s);
                w.end_array();
                w.plain_key("truncated");
                w.boolean(p.truncated);
            },
            [&](const payload::Item& p) {
                w.string("item");
                w.plain_key("item");
                item(w, p.item);
            },
            [&](const payload::Suggestions& p) {
                w.string("suggestions");
                summaries(w, "logins", p.logins);
                summaries(w, "cards", p.cards);
                summaries(w, "identities", p.identities);
                // Key spellings are part of the format and are not uniform: this payload uses
                // "sign_ins" and "sign_in_with" where others use forms such as "signIn" and
                // "withCode". Changing one to match the rest breaks whoever reads it.
                summaries(w, "sign_ins", p.sign_ins);
                w.plain_key("sign_in_with");
                w.begin_array();
                // These entries are not summaries: each pairs an item's id text with one provider
                // and account, so the same item can appear more than once when it has several
                // sign-in methods.
                for (const auto& e : p.sign_in_with) {
                    w.begin_object();
                    text_member(w, "item", e.item);
                    text_member(w, "provider", e.provider);
                    text_member(w, "account", e.account);
                    w.end_object();
                }
                w.end_array();
                summaries(w, "codes", p.codes);
            },
            [&](const payload::Fill& p) {
                w.string("fill");
                w.plain_key("data");
                fill_data(w, p.data);
            },
            [&](const payload::Code& p) {
                w.string("code");
                text_member(w, "code", p.code.view());
            },
            [&](const payload::Password& p) {
                w.string("password");
                w.plain_key("generated");
                w.begin_object();
                text_member(w, "password", p.password.view());
                w.plain_key("entropyBits");
                w.uint(p.entropy_bits);
                w.end_object();
            },
            [&](const payload::LoginCheck& p) {
                w.string("login_check");
                w.plain_key("check");
                w.begin_object();
                static constexpr std::array<std::string_view, 3> outcomes = {"known", "new", "changed"};
                text_member(w, "outcome", outcomes[static_cast<std::size_t>(p.outcome)]);
                // The logins are written only for the "changed" outcome. For "known" and "new" the
                // key is missing, so the check object is just {"outcome":"new"}, and the reader
                // must not expect an empty array.
                if (p.outcome == payload::LoginOutcome::changed) summaries(w, "logins", p.logins);
                w.end_object();
            },
            [&](const payload::SignInCheck& p) {
                w.string("sign_in_check");
                w.plain_key("known");
                // The members stand directly beside "kind" here, whereas the login check and the
                // code offer nest theirs in an object.
                w.boolean(p.known);
                summaries(w, "logins", p.logins);
                w.plain_key("suggested");
                optional_text(w, p.suggested);
            },
            [&](const payload::CodeOffer& p) {
                w.string("code_offer");
                w.plain_key("offer");
                w.begin_object();
                text_member(w, "issuer", p.issuer);
                text_member(w, "account", p.account);
                w.plain_key("known");
                w.boolean(p.known);
                summaries(w, "logins", p.logins);
                w.plain_key("withCode");
                texts(w, p.with_code);
                w.plain_key("suggested");
                optional_text(w, p.suggested);
                w.end_object();
            },
            [&](const payload::Saved& p) {
                w.string("saved");
                w.plain_key("item");
                summary(w, p.item);
            },
            [&](const payload::Passkeys& p) {
                w.string("passkeys");
                text_member(w, "rpId", p.rp_id);
                w.plain_key("passkeys");
                w.begin_array();
                for (const auto& c : p.passkeys) {
                    w.begin_object();
                    text_member(w, "credential", c.credential);
                    text_member(w, "userName", c.user_name);
                    text_member(w, "title", c.title);
                    w.end_object();
                }
                w.end_array();
            },
            [&](const payload::PasskeyAssertion& p) {
                w.string("passkey_assertion");
                w.plain_key("assertion");
                w.begin_object();
                text_member(w, "credential", p.credential);
                text_member(w, "clientDataJson", p.client_data_json);
                text_member(w, "authenticatorData", p.authenticator_data);
                text_member(w, "signature", p.signature);
                w.plain_key("userHandle");
                // A missing user handle is sent as null under its key, unlike the other four
                // members, which are plain texts.
                optional_text(w, p.user_handle);
                w.end_object();
            },
            [&](const payload::PasskeyOffer& p) {
                w.string("passkey_offer");
                w.plain_key("offer");
                w.begin_object();
                text_member(w, "rpId", p.rp_id);
                w.plain_key("excluded");
                w.boolean(p.excluded);
                summaries(w, "logins", p.logins);
                w.plain_key("suggested");
                optional_text(w, p.suggested);
                w.end_object();
            },
            [&](const payload::PasskeyCreated& p) {
                w.string("passkey_created");
                w.plain_key("item");
                // The item's summary and the registration are siblings: the first lets the lists
                // show the item, the second holds the new credential's results.
                summary(w, p.item);
                w.plain_key("registration");
                w.begin_object();
                text_member(w, "credential", p.credential);
                text_member(w, "clientDataJson", p.client_data_json);
                text_member(w, "authenticatorData", p.authenticator_data);
                text_member(w, "attestationObject", p.attestation_object);
                text_member(w, "publicKey", p.public_key);
                w.end_object();
            },
            [&](const payload::Done&) { w.string("done"); },
        },
        payload);
    w.end_object();
}

// Writes the "error" of a failure. "code" is there for each failure, and at most one more member
// follows, named after what it tells. For example a server failure gives
// {"code":"server","reason":"..."} and a locked vault just {"code":"locked"}.
void write_failure(Writer& w, const BridgeFailure& f) {
    static constexpr std::array<std::string_view, 12> codes = {
        "no_vault",        "vault_exists", "wrong_password", "locked",  "not_found", "invalid_input",
        "touch_id_failed", "not_allowed",  "keys_changed",   "offline", "server",    "internal"};
    w.begin_object();
    w.plain_key("code");
    // The names are picked by the code's numeric value, so a failure code added to the enumeration
    // needs its name at the same position in the table.
    w.string(codes[static_cast<std::size_t>(f.code)]);
    switch (f.code) {
        // The same detail text goes out under a different key for each code: "field" here,
        // "person" for changed keys, "reason" for the server. The detail of a code without its own
        // case is dropped, so a new code with a detail needs a case.
        case FailureCode::invalid_input:
            w.plain_key("field");
            w.string(f.detail);
            break;
        case FailureCode::touch_id_failed:
            w.plain_key("reason");
            // Reason 0 is "cancelled", 1 is "locked_out", and any other number is "failed", so a
            // new number needs no change here to be reported.
            w.string(f.owner_reason == 0 ? "cancelled" : f.owner_reason == 1 ? "locked_out" : "failed");
            break;
        case FailureCode::keys_changed:
            w.plain_key("person");
            w.string(f.detail);
            break;
        case FailureCode::server:
            w.plain_key("reason");
            w.string(f.detail);
            break;
        default:
            break;
    }
    w.end_object();
}

}  // namespace

// Builds the whole message in one secret string, since replies can carry passwords and codes. The
// outer object opens with "type", and the visit adds the members of that type. A reply to request
// 7 comes out as {"type":"reply","id":7,"result":{"kind":"done"}}.
vault::SecretString write_bridge_message(const BridgeMessage& message) {
    vault::SecretString out;
    out.reserve(128);
    // The writer writes through the sink into the string, so the string must be declared first and
    // the text is complete only after the last end_object.
    vault::JsonSecretStringSink sink{out};
    Writer w(sink);
    w.begin_object();
    w.plain_key("type");
    std::visit(Overloaded{
                   [&](const message::Reply& m) {
                       w.string("reply");
                       w.plain_key("id");
                       // The id ties the answer to its request; failures carry it too. The other
                       // message types have none, as they answer no request.
                       w.uint(m.id);
                       w.plain_key("result");
                       write_payload(w, m.result);
                   },
                   [&](const message::Failure& m) {
                       w.string("failure");
                       w.plain_key("id");
                       w.uint(m.id);
                       w.plain_key("error");
                       write_failure(w, m.error);
                   },
                   [&](const message::VaultStatus& m) {
                       w.string("vault_status");
                       status_members(w, m.status);
                   },
                   [&](const message::OpenPopup&) { w.string("open_popup"); },
                   [&](const message::ItemsChanged&) { w.string("items_changed"); },
                   [&](const message::FillPage& m) {
                       w.string("fill_page");
                       w.plain_key("item");
                       w.string(m.item);
                       w.plain_key("url");
                       w.string(m.url);
                       w.plain_key("open");
                       // Null when the message names nothing to open; the key itself stays.
                       optional_text(w, m.open);
                       w.plain_key("submit");
                       w.boolean(m.submit);
                       w.plain_key("new_tab");
                       w.boolean(m.new_tab);
                   },
               },
               message);
    w.end_object();
    return out;
}

}  // namespace kestrava::bridge
