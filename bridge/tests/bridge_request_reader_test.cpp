// The strict request reader: what it reads, and the many forms it refuses with one answer.
#include <gtest/gtest.h>

#include "kestrava/bridge/bridge_request.hpp"

namespace kestrava::bridge {
namespace {

// The length comes from the view, not from a terminating zero, so an empty text reaches the reader
// as zero bytes. An empty optional is its only sign of refusal: the reader gives no reason, so the
// tests below can only tell read from refused.
std::optional<BridgeCall> read(std::string_view s) {
    return read_bridge_request({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(BridgeRequestReader, ReadsCountsAndKindsByNameOrIndex) {
    // Unknown keys are passed over whatever they hold, here an array with an object in it. The key
    // id2 must not be taken for a second id, which would refuse the request.
    auto status = read(R"({"id":0,"method":"status","x":[1,{"y":null}],"id2":"z"})");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->request.kind, RequestKind::status);
    // The largest id that is read, 2^32 - 1. The method stands before the id here, so the order of
    // keys does not matter.
    auto top = read(R"({"method":"status","id":4294967295})");
    ASSERT_TRUE(top);
    EXPECT_EQ(top->id, 4294967295u);

    // A method may be given as its index: 8 is read as the same kind as the name "fill".
    auto fill = read(R"({"id":1,"method":8,"item":"a","url":"https://x","extra":{"k":1}})");
    ASSERT_TRUE(fill);
    EXPECT_EQ(fill->request.kind, RequestKind::fill);
    EXPECT_EQ(fill->request.item, "a");
    EXPECT_EQ(fill->request.url, "https://x");

    // An optional text that is null reads like one left out: rpId is null and item is never
    // mentioned, and both end up without a value.
    auto create = read(
        R"({"id":2,"method":21,"url":"u","rpId":null,"userId":"i","userName":"n","userDisplayName":"d","challenge":"c"})");
    ASSERT_TRUE(create);
    EXPECT_EQ(create->request.kind, RequestKind::passkey_create);
    EXPECT_FALSE(create->request.rp_id);
    EXPECT_FALSE(create->request.item);
    EXPECT_EQ(create->request.user_display_name, "d");

    // Item may be null here. The same method with neither item nor replace is among the refused
    // texts further down.
    auto code =
        read(R"({"id":3,"method":"save_code","url":"u","link":"otpauth://x","item":null,"replace":false})");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->request.link.view(), "otpauth://x");
    EXPECT_FALSE(code->request.item);

    // An empty list is a valid value for allow, while a passkey_find request without the key is
    // refused below. The optional rpId can be left out altogether.
    auto find = read(R"({"id":4,"method":"passkey_find","url":"u","allow":[]})");
    ASSERT_TRUE(find);
    EXPECT_TRUE(find->request.allow.empty());

    // The reader judges form, not content: an empty password is still a string and is read,
    // whereas null in its place is refused.
    auto login = read(R"({"id":5,"method":"check_login","url":"u","username":"a","password":""})");
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->request.password.empty());
}

TEST(BridgeRequestReader, ReadsFieldsAndGeneratorOptionsInTheirForms) {
    struct Case {
        const char* field;
        std::optional<BridgeField> expected;
    };
    // A plain field is its bare name, or an object with that single key holding null or an empty
    // object. Fields that come in numbers, custom and url, need an index, so {"url":4294967295}
    // gives index 4294967295 and a bare "custom" is refused. Two keys, no key or a name in another
    // case are refused too.
    const Case cases[] = {
        {R"("username")", BridgeField{FieldKind::username, 0}},
        {R"({"username":null})", BridgeField{FieldKind::username, 0}},
        {R"({"cardNumber":{}})", BridgeField{FieldKind::cardNumber, 0}},
        {R"({"custom":0})", BridgeField{FieldKind::custom, 0}},
        {R"({"url":4294967295})", BridgeField{FieldKind::url, 4294967295u}},
        {R"("custom")", std::nullopt},
        {R"(3)", std::nullopt},
        {R"({"username":null,"password":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"custom":null})", std::nullopt},
        {R"({"username":1})", std::nullopt},
        {R"({"username":{"a":1}})", std::nullopt},
        {R"("Username")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string text =
            std::string(R"({"id":1,"method":"copy_field","item":"i","field":)") + c.field + "}";
        auto call = read(text);
        // Comparing presence first makes a refusal pass only where one is expected, and stops
        // before the field is compared when the two disagree.
        ASSERT_EQ(call.has_value(), c.expected.has_value()) << c.field;
        if (call) {
            EXPECT_EQ(call->request.field, *c.expected) << c.field;
        }
    }

    // The values stand in the order of the array form: length, lowercase, uppercase, digits,
    // symbols, avoidAmbiguous. The object form names them, so its keys may come in another order
    // and with an unknown one among them.
    const GeneratorOptions expected{20, true, false, true, false, true};
    for (
        const char* options :
        {R"([20,true,false,true,false,true])",
         R"({"avoidAmbiguous":true,"length":20,"lowercase":true,"uppercase":false,"digits":true,"symbols":false,"x":1})"}) {
        auto call = read(std::string(R"({"id":1,"method":"generate_password","options":)") + options + "}");
        ASSERT_TRUE(call) << options;
        EXPECT_EQ(call->request.options, expected);
    }
    // The array must have exactly six entries, so five and seven both fail. The object may not
    // lack symbols or repeat length, even with the same value. A length written 20.0 is no
    // integer, and 1 does not stand for true.
    for (
        const char* options :
        {R"([20,true,false,true,false])", R"([20,true,false,true,false,true,true])",
         R"({"length":20,"lowercase":true,"uppercase":false,"digits":true,"avoidAmbiguous":true})",
         R"([20.0,true,false,true,false,true])", R"([20,1,false,true,false,true])",
         R"({"length":1,"length":1,"lowercase":true,"uppercase":false,"digits":true,"symbols":false,"avoidAmbiguous":true})"}) {
        EXPECT_FALSE(read(std::string(R"({"id":1,"method":"generate_password","options":)") + options + "}"))
            << options;
    }
}

TEST(BridgeRequestReader, RefusesEverythingNotExactlyOfItsForm) {
    // With the outer object, 127 arrays reach level 128, one more than is read. The brackets are
    // balanced, so depth is the sole reason for the refusal.
    const std::string deep =
        R"({"id":1,"method":"status","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // The outer object is level 1: 126 arrays inside reach level 127, which is still read.
    const std::string shallow =
        R"({"id":1,"method":"status","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(read(shallow));
    // Numbers are judged by their spelling: 5.0 and 1e2 are whole values but are refused. A
    // repeated key is refused even when its first value was null, as with rpId. Nothing but the
    // one object may be in the input, so a second value or a stray letter after it fails as well.
    const char* refused[] = {
        R"({"id":4294967296,"method":"status"})",
        R"({"id":-1,"method":"status"})",
        R"({"id":1.5,"method":"status"})",
        R"({"id":1e2,"method":"status"})",
        R"({"id":5.0,"method":"status"})",
        R"({"id":"7","method":"status"})",
        R"({"id":1,"method":22})",
        R"({"id":1,"method":-1})",
        R"({"id":1,"method":"Fill","item":"a","url":"b"})",
        R"({"id":1,"method":"status","method":"status"})",
        R"({"id":1,"id":1,"method":"status"})",
        R"({"method":"status"})",
        R"({"id":1})",
        R"({"id":1,"method":"fill","item":"a"})",
        R"({"id":1,"method":"passkey_find","url":"u","rpId":null,"rpId":"x","allow":[]})",
        R"({"id":1,"method":"passkey_find","url":"u"})",
        R"({"id":1,"method":"passkey_find","url":"u","allow":[1]})",
        R"({"id":1,"method":"save_code","url":"u","link":"l"})",
        R"({"id":1,"method":"check_login","url":"u","username":"a","password":null})",
        R"({"id":1,"method":"search","query":5})",
        R"({"id":1,"method":"status"} {})",
        R"({"id":1,"method":"status"}x)",
        R"([{"id":1,"method":"status"}])",
        R"("status")",
        "",
        R"({"id":1,"method":"status")",
    };
    for (const char* text : refused) EXPECT_FALSE(read(text)) << text;
    EXPECT_FALSE(read(deep));
}

}  // namespace
}  // namespace kestrava::bridge
