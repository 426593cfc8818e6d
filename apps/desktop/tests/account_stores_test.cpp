// The devices and person stores loaded from the stand-in, removing another device, the
// spaces and devices answers, avatars and new device identities.
#include "settings/account_stores.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include "account/device_identity.hpp"
#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "qt_app.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::settings::stores {
namespace {

using account::testing::ServiceFixture;

standin::ScriptedAnswer answer(std::string method, std::string path, int status, std::string body) {
    standin::ScriptedAnswer a;
    a.method = std::move(method);
    a.path = std::move(path);
    a.status = status;
    a.body = std::move(body);
    return a;
}

std::vector<std::uint8_t> image_bytes(const char* format) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {data.begin(), data.end()};
}

void wait_until_loaded(const DevicesStore& store) {
    QElapsedTimer timer;
    timer.start();
    while (store.loading) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_LT(timer.elapsed(), 20000);
    }
}

TEST_F(ServiceFixture, RemovingAnotherDeviceChecksThePasswordFirst) {
    auto second = standin->sign_in_device(acc, "second");
    ASSERT_TRUE(second) << second.error();
    auto listed = load_devices(*state, "en");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    DevicesStore store;
    store.value = *listed;
    DialogState dialog{true, true, std::nullopt, std::nullopt};
    int redraws = 0;
    standin->reset_requests();

    auto wrong = account::confirm_master_password(*state, vault::SecretString("not it"));
    ASSERT_FALSE(wrong);
    apply_device_removal(dialog, store, second->id, std::unexpected(wrong.error()), [&] { ++redraws; });
    EXPECT_TRUE(dialog.open);
    EXPECT_FALSE(dialog.busy);
    EXPECT_EQ(dialog.error,
              std::optional<std::string>(account::describe_error(account::CallError::wrong_password())));
    EXPECT_EQ(dialog.error_input, std::optional<std::size_t>(0));
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(log().empty());

    auto right = account::confirm_master_password(*state, vault::SecretString("correct horse 1"));
    ASSERT_TRUE(right);
    const auto removed = account::remove_other_device(*state, *right, second->id);
    ASSERT_TRUE(removed) << removed.error().diagnostic();
    apply_device_removal(dialog, store, second->id, removed, [&] { ++redraws; });
    EXPECT_FALSE(dialog.open);
    EXPECT_FALSE(dialog.error);
    const auto& left = std::get<std::vector<model::Device>>(store.value);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, acc.device.id);
    EXPECT_FALSE(standin->open_session(acc, *second));  // revoked at the service

    // Any other failure is the dialog's general error.
    DialogState other{true, true, std::nullopt, std::nullopt};
    apply_device_removal(other, store, second->id, std::unexpected(account::CallError::offline()), [] {});
    EXPECT_FALSE(other.error_input);
    EXPECT_EQ(other.error,
              std::optional<std::string>(account::describe_error(account::CallError::offline())));
}

TEST_F(ServiceFixture, DevicesKeepTheServiceOrderAndTheLanguage) {
    const std::string id1 = "00000000-0000-4000-8000-000000000001";
    const std::string id2 = "00000000-0000-4000-8000-000000000002";
    standin->script(
        answer("GET", "v1/devices", 200,
               R"({"devices":[{"id":")" + id2 +
                   R"(","name":"b","platform":"linux","createdAt":"x",)"
                   R"("lastSeenAt":"yesterday","current":false,"extra":[1]},)"
                   R"({"id":")" +
                   id1 +
                   R"(","name":"a","platform":"ios","createdAt":"x","osVersion":"17",)"
                   R"("lastSeenAt":"2026-12-17T01:02:03.5+01:00","lastIp":"10.0.0.1","current":true}]})"));
    auto listed = load_devices(*state, "pt-BR");
    ASSERT_TRUE(listed) << listed.error().diagnostic();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "b");
    EXPECT_FALSE((*listed)[0].last_seen);  // listed without its time
    EXPECT_EQ((*listed)[1].name, "a");
    using namespace std::chrono;
    EXPECT_EQ((*listed)[1].last_seen,
              std::optional<sys_seconds>(sys_days(2026y / 12 / 17) + hours(0) + minutes(2) + seconds(3)));
    EXPECT_EQ(count("GET", "v1/devices?locale=pt-BR"), 1u);
    EXPECT_EQ(sync::form_urlencode("pt BR é"), "pt+BR+%C3%A9");
}

TEST_F(ServiceFixture, DevicesStoreCollapsesRefreshesAndKeepsItsListOnAFailedReload) {
    testing_support::qt_app();
    i18n::set_current_locale("en");
    DevicesStore store;
    store.active = true;
    QObject context;
    for (int i = 0; i < 4; ++i) refresh_devices_store(&store, &context, state);
    wait_until_loaded(store);
    EXPECT_EQ(count("GET", "v1/devices?locale=en"), 2u);  // the load and one more
    ASSERT_TRUE(std::holds_alternative<std::vector<model::Device>>(store.value));

    standin->script(answer("GET", "v1/devices", 500, R"({"error":"internal"})"));
    ::testing::internal::CaptureStderr();
    refresh_devices_store(&store, &context, state);
    wait_until_loaded(store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrava: could not read the devices: Server(internal)"), std::string::npos) << err;
    EXPECT_EQ(std::get<std::vector<model::Device>>(store.value).size(), 1u);

    DevicesStore fresh;
    fresh.active = true;
    standin->script(answer("GET", "v1/devices", 500, R"({"error":"internal"})"));
    ::testing::internal::CaptureStderr();
    refresh_devices_store(&fresh, &context, state);
    wait_until_loaded(fresh);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::holds_alternative<Failed>(fresh.value));

    // A load that ends after the store was replaced changes nothing.
    DevicesStore replaced;
    replaced.active = true;
    refresh_devices_store(&replaced, &context, state);
    replaced.generation += 1;
    replaced.value = NotLoaded{};
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000 && replaced.loading)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(std::holds_alternative<NotLoaded>(replaced.value));
}

TEST_F(ServiceFixture, PersonPhotoIsAskedForOnlyWithAVersion) {
    auto person = load_person(*state);
    ASSERT_TRUE(person) << person.error().diagnostic();
    EXPECT_EQ(person->email, acc.email);
    EXPECT_FALSE(person->photo);
    EXPECT_EQ(count("GET", "v1/users/"), 0u);

    const auto png = image_bytes("PNG");
    auto profile = account::update_profile(*state, std::string("Ana"), vault::Bytes(png.begin(), png.end()));
    ASSERT_TRUE(profile) << profile.error().diagnostic();
    auto with_photo = load_person(*state);
    ASSERT_TRUE(with_photo);
    EXPECT_EQ(with_photo->name, std::optional<std::string>("Ana"));
    ASSERT_TRUE(with_photo->photo);
    EXPECT_EQ(with_photo->photo->size(), QSize(2, 2));
    EXPECT_EQ(count("GET", "v1/users/" + sync::uuid_text(acc.id) + "/avatar?v="), 1u);
}

TEST(AvatarImage, OnlyPngAndJpegDecode) {
    testing_support::qt_app();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool image;
    };
    const Case cases[] = {
        {"png", image_bytes("PNG"), true},
        {"jpeg", image_bytes("JPEG"), true},
        {"three bytes FF D8", {0xFF, 0xD8, 0xFF}, false},
        {"bmp", image_bytes("BMP"), false},
        {"text", {'h', 'i', '!', '!'}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avatar_image(c.bytes).has_value(), c.image);
    }
}

TEST(SpacesAnswer, RolesAndMemberCounts) {
    const std::string id = "00000000-0000-4000-8000-000000000001";
    const auto space = [&](const std::string& role, const std::string& members,
                           const std::string& owner = "") {
        return R"({"id":")" + id + R"(","name":"n","role":")" + role + R"(","members":)" + members + owner +
               "}";
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::size_t> spaces;  // none: invalid
    };
    const Case cases[] = {
        {"empty list", R"({"spaces":[]})", 0},
        {"no key", "{}", std::nullopt},
        {"three roles",
         "{\"spaces\":[" + space("member", "0") + "," + space("admin", "2") + "," + space("owner", "3") +
             "]}",
         3},
        {"capital role", "{\"spaces\":[" + space("member", "1") + "," + space("Owner", "1") + "]}",
         std::nullopt},
        {"negative members", "{\"spaces\":[" + space("member", "-1") + "]}", std::nullopt},
        {"members over 32 bits", "{\"spaces\":[" + space("member", "4294967296") + "]}", std::nullopt},
        {"null owner", "{\"spaces\":[" + space("member", "1", R"(,"owner":null)") + "]}", 1},
        {"owner without email",
         "{\"spaces\":[" + space("member", "1", R"(,"owner":{"id":")" + id + R"("})") + "]}", std::nullopt},
        {"owner without picture",
         "{\"spaces\":[" +
             space("member", "1", R"(,"owner":{"id":")" + id + R"(","email":"e","name":null})") + "]}",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = sync::decode_record<sync::SpaceListJson>(c.body);
        std::optional<std::size_t> got;
        if (decoded) {
            if (auto spaces = sync::spaces_from_answer(*decoded)) got = spaces->size();
        }
        EXPECT_EQ(got, c.spaces);
    }
}

TEST(DeviceIdentity, TwoCallsDifferAndAreVersion4) {
    auto a = account::new_device_identity();
    auto b = account::new_device_identity();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->id, b->id);
    EXPECT_NE(a->key.public_key(), b->key.public_key());
    for (const auto* d : {&*a, &*b}) {
        EXPECT_EQ(d->id[6] >> 4, 4);
        EXPECT_EQ(d->id[8] >> 6, 2);
        EXPECT_FALSE(d->name.empty());
    }
}

}  // namespace
}  // namespace kestrava::settings::stores
