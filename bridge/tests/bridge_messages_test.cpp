// The messages and payloads byte for byte.
#include <gtest/gtest.h>

#include "kestrava/bridge/messages.hpp"

namespace kestrava::bridge {
namespace {

// Each message type converts to BridgeMessage at the call, so tests can pass them directly. The
// text is copied into a std::string while the writer's temporary result still exists, because the
// view would not outlive that expression.
std::string text(const BridgeMessage& m) {
    return std::string(write_bridge_message(m).view());
}

TEST(BridgeMessages, PushedMessagesAndFailuresAsWritten) {
    EXPECT_EQ(text(message::ItemsChanged{}), R"({"type":"items_changed"})");
    EXPECT_EQ(text(message::OpenPopup{}), R"({"type":"open_popup"})");
    // An empty shortcut is written as [] and not as null. Of the two flags the first picks the
    // theme, false giving "dark" and true "light", and the second is submit_after_fill.
    EXPECT_EQ(
        text(message::VaultStatus{{VaultState::locked, {}, false, false}}),
        R"({"type":"vault_status","status":"locked","shortcut":[],"theme":"dark","submit_after_fill":false})");
    // The last shortcut key is a single backslash, which must come out as two characters inside
    // the JSON string.
    EXPECT_EQ(
        text(message::VaultStatus{{VaultState::unlocked, {"Ctrl", "Shift", "\\"}, true, true}}),
        R"({"type":"vault_status","status":"unlocked","shortcut":["Ctrl","Shift","\\"],"theme":"light","submit_after_fill":true})");
    // An absent optional stays in the object as null ("open":null), so the set of members is the
    // same whether or not it has a value.
    EXPECT_EQ(
        text(message::FillPage{"0f0e0d0c-0b0a-0908-0706-050403020100", "https://a.example/", std::nullopt,
                               true, true}),
        R"({"type":"fill_page","item":"0f0e0d0c-0b0a-0908-0706-050403020100","url":"https://a.example/","open":null,"submit":true,"new_tab":true})");

    // Holds only the inner error object. The loop below wraps it in the failure envelope with id
    // 7.
    struct Case {
        BridgeFailure failure;
        const char* error;
    };
    // The number in third place matters only for touch_id_failed: 0 gives "cancelled", 1
    // "locked_out", and 9, like other failures, "failed". The other codes pass 2 and must not show
    // it. The detail text changes its member name with the code: "field" for invalid_input,
    // "person" for keys_changed, "reason" for server. For no_vault it is dropped, which the text
    // "ignored" proves.
    const Case cases[] = {
        {{FailureCode::touch_id_failed, "", 1}, R"({"code":"touch_id_failed","reason":"locked_out"})"},
        {{FailureCode::touch_id_failed, "", 0}, R"({"code":"touch_id_failed","reason":"cancelled"})"},
        {{FailureCode::touch_id_failed, "", 9}, R"({"code":"touch_id_failed","reason":"failed"})"},
        {{FailureCode::invalid_input, "url", 2}, R"({"code":"invalid_input","field":"url"})"},
        {{FailureCode::no_vault, "ignored", 2}, R"({"code":"no_vault"})"},
        {{FailureCode::keys_changed, "p@x", 2}, R"({"code":"keys_changed","person":"p@x"})"},
        {{FailureCode::server, "quota", 2}, R"({"code":"server","reason":"quota"})"},
        {{FailureCode::internal, "", 2}, R"({"code":"internal"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(message::Failure{7, c.failure}),
                  std::string(R"({"type":"failure","id":7,"error":)") + c.error + "}");
    }
    // The largest 32-bit id must be printed as an unsigned number; a signed conversion on the way
    // would turn it into -1.
    EXPECT_EQ(text(message::Failure{4294967295u, {FailureCode::locked, "", 2}}),
              R"({"type":"failure","id":4294967295,"error":{"code":"locked"}})");
}

TEST(BridgeMessages, TextsAreEscapedOnlyWhereTheyMustBe) {
    const std::string title = std::string("q\"b\\n\nu\x01/é\x1f\b\t\f\r");
    ItemSummary s;
    s.id = "i";
    s.title = title;
    const auto out = text(message::Reply{3, payload::Items{{s}, false}});
    // Searches for the title member alone, so this test does not depend on the rest of the item's
    // layout. The whole text is printed if the search fails.
    EXPECT_NE(out.find(R"("title":"q\"b\\n\nu\u0001/é\u001f\b\t\f\r")"), std::string::npos) << out;
}

TEST(BridgeMessages, PayloadsAsWritten) {
    EXPECT_EQ(text(message::Reply{1, payload::Done{}}),
              R"({"type":"reply","id":1,"result":{"kind":"done"}})");
    EXPECT_EQ(
        text(message::Reply{2, payload::Status{{VaultState::missing, {"Super"}, false, true}}}),
        R"({"type":"reply","id":2,"result":{"kind":"status","status":"missing","shortcut":["Super"],"theme":"dark","submit_after_fill":true}})");

    // The account, urls and icon are left unset on purpose: they must still appear, as "", [] and
    // null. The time of -5 shows that times before the epoch keep their sign.
    ItemSummary plain;
    plain.id = "id1";
    plain.kind = BridgeItemKind::credit_card;
    plain.title = "Card";
    plain.subtitle = "ANA •••• 4242";
    plain.favorite = true;
    plain.tags = {"t"};
    plain.card_brand = CardBrand::visa;
    plain.updated_at = -5;
    // Starts as a copy, so only the members changed below may differ between the two written
    // items. Resetting the card brand must give null again.
    ItemSummary shared = plain;
    shared.kind = BridgeItemKind::api_key;
    shared.card_brand.reset();
    shared.archived_at = 9;
    shared.icon = "data:x";
    // The leading 1 is written as the level "edit" and the final 2 as "people"; the two absent
    // optionals become null.
    shared.sharing = ItemSharing{1, std::nullopt, std::nullopt, false, 2};
    EXPECT_EQ(
        text(message::Reply{3, payload::Items{{plain, shared}, true}}),
        R"({"type":"reply","id":3,"result":{"kind":"items","items":[)"
        R"({"id":"id1","kind":"credit_card","title":"Card","subtitle":"ANA •••• 4242","account":"","favorite":true,"tags":["t"],"urls":[],"icon":null,"cardBrand":"visa","updatedAt":-5,"archivedAt":null,"sharing":null},)"
        R"({"id":"id1","kind":"api_key","title":"Card","subtitle":"ANA •••• 4242","account":"","favorite":true,"tags":["t"],"urls":[],"icon":"data:x","cardBrand":null,"updatedAt":-5,"archivedAt":9,"sharing":{"level":"edit","owner":null,"space":null,"ownerDeleted":false,"people":2}})"
        R"(],"truncated":true}})");

    BridgeItem item;
    item.id = "id2";
    item.title = "Mail";
    // A field's key takes two forms. Kinds that carry a number are written as an object, so url
    // with 2 gives {"url":2} and custom with 0 gives {"custom":0}, while cardNumber is a bare
    // string and its 0 is dropped. The concealed field has no value and is written with null.
    item.fields = {{{FieldKind::url, 2}, std::nullopt, "https://m", false, FieldFormat::url},
                   {{FieldKind::cardNumber, 0}, std::nullopt, std::nullopt, true, FieldFormat::text},
                   {{FieldKind::custom, 0}, "PIN hint", "x", false, FieldFormat::multiline}};
    // The kind and the times are never set here, so the expected text also fixes their defaults:
    // "login" and 0.
    item.has_totp = true;
    item.passkeys = {{"AQ", "rp.example", "ana", 5}};
    item.previous_passwords = {1700000000000};
    EXPECT_EQ(
        text(message::Reply{4, payload::Item{item}}),
        R"({"type":"reply","id":4,"result":{"kind":"item","item":{"id":"id2","kind":"login","title":"Mail","favorite":false,"tags":[],"fields":[)"
        R"({"key":{"url":2},"label":null,"value":"https://m","concealed":false,"format":"url"},)"
        R"({"key":"cardNumber","label":null,"value":null,"concealed":true,"format":"text"},)"
        R"({"key":{"custom":0},"label":"PIN hint","value":"x","concealed":false,"format":"multiline"}],)"
        R"("avatar":null,"icon":null,"cardBrand":null,"notes":"","hasTotp":true,"passkeys":[{"credential":"AQ","rpId":"rp.example","userName":"ana","createdAt":5}],)"
        R"("previousPasswords":[1700000000000],"createdAt":0,"updatedAt":0,"archivedAt":null,"sharing":null}}})");
}

}  // namespace
}  // namespace kestrava::bridge
