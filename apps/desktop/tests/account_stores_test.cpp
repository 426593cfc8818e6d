// The devices and person stores loaded from the stand-in, removing another device, the
// spaces and devices answers, avatars, the spaces' kinds and new device identities.
#include "profile/account_stores.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <array>
#include <future>

#include "account/device_identity.hpp"
#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "qt_app.hpp"
#include "settings/spaces_store.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"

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

// Encodes a 2 by 2 picture in memory. The tests recognise a decoded picture by that size. A format
// Qt cannot write would give no usable bytes, so the cases that expect a picture would fail.
std::vector<std::uint8_t> image_bytes(const char* format) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {data.begin(), data.end()};
}

template <typename T>
void wait_until_loaded(const Store<T>& store) {
    // The load's answer is applied on this thread, so events must be processed or loading would
    // never turn false. A store that is not loading returns at once. The time limit ends only this
    // helper, and the calling test goes on after it.
    QElapsedTimer timer;
    timer.start();
    while (store.loading) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_LT(timer.elapsed(), 20000);
    }
}

// Plays the steps of the removal dialog by hand: check the password, remove the device, apply the
// result to dialog and store. apply_device_removal sends nothing itself; it only turns a result
// into what is shown.
TEST_F(ServiceFixture, RemovingAnotherDeviceChecksThePasswordFirst) {
    auto second = standin->sign_in_device(acc, "second");
    ASSERT_TRUE(second) << second.error();
    auto listed = profile::stores::load_devices(*state, "en");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    profile::stores::DevicesStore store;
    store.value = *listed;
    // Open and busy, the state of a dialog whose removal is under way.
    DialogState dialog{true, true, std::nullopt, std::nullopt};
    int redraws = 0;
    standin->reset_requests();

    auto wrong = account::confirm_master_password(*state, vault::SecretString("not it"));
    ASSERT_FALSE(wrong);
    // A wrong password keeps the dialog open, ends its busy state and puts the message at the
    // first input, so that the user can try again.
    profile::stores::apply_device_removal(dialog, store, second->id, std::unexpected(wrong.error()),
                                          [&] { ++redraws; });
    EXPECT_TRUE(dialog.open);
    EXPECT_FALSE(dialog.busy);
    EXPECT_EQ(dialog.error,
              std::optional<std::string>(account::describe_error(account::CallError::wrong_password())));
    EXPECT_EQ(dialog.error_input, std::optional<std::size_t>(0));
    EXPECT_EQ(redraws, 1);
    // The wrong password was recognised without asking the service.
    EXPECT_TRUE(log().empty());

    auto right = account::confirm_master_password(*state, vault::SecretString("correct horse 1"));
    ASSERT_TRUE(right);
    // Takes the value that a successful password check returned, so the check has to come first.
    const auto removed = account::remove_other_device(*state, *right, second->id);
    ASSERT_TRUE(removed) << removed.error().diagnostic();
    profile::stores::apply_device_removal(dialog, store, second->id, removed, [&] { ++redraws; });
    EXPECT_FALSE(dialog.open);
    EXPECT_FALSE(dialog.error);
    // The row disappears from the list the store already holds, without loading the devices again.
    // The device that stays is the one this test runs as.
    const auto& left = std::get<std::vector<profile::model::Device>>(store.value);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, acc.device.id);
    EXPECT_FALSE(standin->open_session(acc, *second));  // revoked at the service

    // Any other failure is the dialog's general error.
    DialogState other{true, true, std::nullopt, std::nullopt};
    profile::stores::apply_device_removal(other, store, second->id,
                                          std::unexpected(account::CallError::offline()), [] {});
    // With no input named, the message belongs to the dialog as a whole. Only the wrong password
    // points at the field.
    EXPECT_FALSE(other.error_input);
    EXPECT_EQ(other.error,
              std::optional<std::string>(account::describe_error(account::CallError::offline())));
}

TEST_F(ServiceFixture, DevicesKeepTheServiceOrderAndTheLanguage) {
    const std::string id1 = "00000000-0000-4000-8000-000000000001";
    const std::string id2 = "00000000-0000-4000-8000-000000000002";
    // The entries come in descending order of both id and name, so any sorting on this side would
    // show. The first has a time that cannot be read and a field nobody knows; neither may cost
    // the entry or the list.
    standin->script(
        answer("GET", "v1/devices", 200,
               R"({"devices":[{"id":")" + id2 +
                   R"(","name":"b","platform":"linux","createdAt":"x",)"
                   R"("lastSeenAt":"yesterday","current":false,"extra":[1]},)"
                   R"({"id":")" +
                   id1 +
                   R"(","name":"a","platform":"ios","createdAt":"x","osVersion":"17",)"
                   R"("lastSeenAt":"2026-12-17T01:02:03.5+01:00","lastIp":"10.0.0.1","current":true}]})"));
    auto listed = profile::stores::load_devices(*state, "pt-BR");
    ASSERT_TRUE(listed) << listed.error().diagnostic();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].name, "b");
    EXPECT_FALSE((*listed)[0].last_seen);  // listed without its time
    EXPECT_EQ((*listed)[1].name, "a");
    using namespace std::chrono;
    // The time is converted to UTC and cut to whole seconds: 01:02:03.5 at an offset of +01:00
    // becomes 00:02:03.
    EXPECT_EQ((*listed)[1].last_seen,
              std::optional<sys_seconds>(sys_days(2026y / 12 / 17) + hours(0) + minutes(2) + seconds(3)));
    EXPECT_EQ(count("GET", "v1/devices?locale=pt-BR"), 1u);
    // Form encoding: a blank becomes a plus sign, and é becomes its two UTF-8 bytes, each with a
    // percent sign.
    EXPECT_EQ(sync::form_urlencode("pt BR é"), "pt+BR+%C3%A9");
}

TEST_F(ServiceFixture, DevicesStoreCollapsesRefreshesAndKeepsItsListOnAFailedReload) {
    testing_support::qt_app();
    i18n::set_current_locale("en");
    profile::stores::DevicesStore store;
    // Refreshing is for active stores; the store starts out inactive.
    store.active = true;
    QObject context;
    // The first call starts a load. The other three arrive while it runs and together ask for one
    // more, so four calls make two requests. loading stays true until the second one has ended,
    // which is why a single wait is enough.
    for (int i = 0; i < 4; ++i) profile::stores::refresh_devices_store(&store, &context, state);
    wait_until_loaded(store);
    EXPECT_EQ(count("GET", "v1/devices?locale=en"), 2u);  // the load and one more
    ASSERT_TRUE(std::holds_alternative<std::vector<profile::model::Device>>(store.value));

    standin->script(answer("GET", "v1/devices", 500, R"({"error":"internal"})"));
    ::testing::internal::CaptureStderr();
    profile::stores::refresh_devices_store(&store, &context, state);
    wait_until_loaded(store);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrava: could not read the devices: Server(internal)"), std::string::npos) << err;
    // The list from the earlier load is still there; the failure is only written to the error
    // output.
    EXPECT_EQ(std::get<std::vector<profile::model::Device>>(store.value).size(), 1u);

    profile::stores::DevicesStore fresh;
    fresh.active = true;
    standin->script(answer("GET", "v1/devices", 500, R"({"error":"internal"})"));
    ::testing::internal::CaptureStderr();
    profile::stores::refresh_devices_store(&fresh, &context, state);
    wait_until_loaded(fresh);
    (void)::testing::internal::GetCapturedStderr();
    // A first load has no list to fall back on, so here the same failure becomes the store's
    // value.
    EXPECT_TRUE(std::holds_alternative<Failed>(fresh.value));

    // A load that ends after the store was replaced changes nothing.
    profile::stores::DevicesStore replaced;
    replaced.active = true;
    profile::stores::refresh_devices_store(&replaced, &context, state);
    // Raising the generation is what marks the store as replaced for a load already under way. It
    // happens before any events are processed, so the answer cannot be applied first.
    replaced.generation += 1;
    replaced.value = NotLoaded{};
    QElapsedTimer timer;
    timer.start();
    // Does not insist that loading turns false, since an outdated answer may leave the store
    // entirely alone. It only gives that answer up to three seconds to do harm.
    while (timer.elapsed() < 3000 && replaced.loading)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(std::holds_alternative<NotLoaded>(replaced.value));
}

// A spaces answer of the service: each space as (id, name, role, owner JSON or "").
std::string spaces_body(const std::vector<std::array<std::string, 4>>& spaces) {
    // The member count is the position plus one, so the first space has 1 member and the fourth
    // has 4. An empty owner leaves the field out altogether. Names are pasted in without escaping
    // and must not contain quotes.
    std::string body = R"({"spaces":[)";
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        const auto& [id, name, role, owner] = spaces[i];
        if (i) body += ',';
        body += R"({"id":")" + id + R"(","name":")" + name + R"(","role":")" + role + R"(","members":)" +
                std::to_string(i + 1) + (owner.empty() ? "" : R"(,"owner":)" + owner) + "}";
    }
    return body + "]}";
}

// Without a version the field is left out, which is how the service says that a person has no
// picture.
std::string owner_json(const std::string& id, std::optional<std::uint64_t> avatar_version) {
    std::string o = R"({"id":")" + id + R"(","email":"o@example.com","name":"O")";
    if (avatar_version) o += R"(,"avatarVersion":)" + std::to_string(*avatar_version);
    return o + "}";
}

constexpr const char* kSpace1 = "00000000-0000-4000-8000-0000000000a1";
constexpr const char* kSpace2 = "00000000-0000-4000-8000-0000000000a2";
constexpr const char* kSpace3 = "00000000-0000-4000-8000-0000000000a3";
constexpr const char* kSpace4 = "00000000-0000-4000-8000-0000000000a4";
constexpr const char* kStranger = "00000000-0000-4000-8000-0000000000b1";
constexpr const char* kNoPicture = "00000000-0000-4000-8000-0000000000b2";

// Four spaces cover the ways an owner's picture can go: two share one owner with a real picture,
// one owner has none, and one has a version whose download does not decode.
TEST_F(ServiceFixture, SpacesStoreLoadsEachOwnersPictureOnce) {
    testing_support::qt_app();
    // Ana's picture is a real one at the stand-in; the stranger's answer is not a picture.
    const auto png = image_bytes("PNG");
    auto profile = account::save_profile(*state, std::nullopt, vault::Bytes(png.begin(), png.end()));
    ASSERT_TRUE(profile) << profile.error().diagnostic();
    ASSERT_TRUE(profile->avatar_version);
    // The version comes from the service's answer to the upload and is used in the scripted list,
    // so that the list and the stored picture agree.
    const auto version = static_cast<std::uint64_t>(*profile->avatar_version);
    const std::string ana = sync::uuid_text(acc.id);
    auto a = answer("GET", "v1/spaces", 200,
                    spaces_body({{kSpace1, "Home", "owner", owner_json(ana, version)},
                                 {kSpace2, "Work", "member", owner_json(ana, version)},
                                 {kSpace3, "Club", "admin", owner_json(kNoPicture, std::nullopt)},
                                 {kSpace4, "Odd", "member", owner_json(kStranger, 3)}}));
    // Served twice, for the first load and for the reload at the end.
    a.times = 2;
    standin->script(a);
    auto gif = answer("GET", std::string("v1/users/") + kStranger + "/avatar", 200, "GIF89a\x01\x00\x01\x00");
    gif.times = 2;
    standin->script(gif);
    // Clears the recorded requests only; the scripted answers above stay in place for the loads
    // below.
    standin->reset_requests();

    profile::stores::SpacesStoreGlobal store_global;
    auto& store = store_global.store;
    store.active = true;
    QObject context;
    profile::stores::refresh_spaces_store(store_global, &context, state);
    wait_until_loaded(store);
    const auto* spaces = std::get_if<std::vector<model::Space>>(&store.value);
    ASSERT_TRUE(spaces);
    ASSERT_EQ(spaces->size(), 4u);
    // picture says that the service named a version, image that a picture was really decoded. They
    // differ for "Odd", whose owner has a version but whose download is no picture.
    struct Case {
        const char* name;
        sync::SpaceRole role;
        std::uint32_t members;
        bool picture;
        bool image;
    };
    const Case cases[] = {
        {"Home", sync::SpaceRole::Owner, 1, true, true},
        {"Work", sync::SpaceRole::Member, 2, true, true},
        {"Club", sync::SpaceRole::Admin, 3, false, false},
        {"Odd", sync::SpaceRole::Member, 4, true, false},
    };
    // Compares by position, so the service's order is checked along with the fields.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& s = (*spaces)[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.name, c.name);  // the service's order
        EXPECT_EQ(s.role, c.role);
        EXPECT_EQ(s.members, c.members);
        EXPECT_EQ(s.picture.has_value(), c.picture);
        EXPECT_EQ(!s.image.isNull(), c.image);
        ASSERT_TRUE(s.owner);
        EXPECT_EQ(s.owner->email, "o@example.com");
    }
    EXPECT_EQ(sync::uuid_text((*spaces)[0].id), kSpace1);
    EXPECT_EQ((*spaces)[0].image.size(), QSize(2, 2));
    // The version is part of the address, so a changed picture would be a different request.
    const std::string ana_picture = "v1/users/" + ana + "/avatar?v=" + std::to_string(version);
    EXPECT_EQ(count("GET", ana_picture), 1u) << "one download for the two spaces";
    EXPECT_EQ(count("GET", std::string("v1/users/") + kNoPicture), 0u) << "no version, no request";
    EXPECT_EQ(count("GET", std::string("v1/users/") + kStranger + "/avatar?v=3"), 1u);

    // A reload keeps the picture it holds; the one that did not decode is asked for again.
    profile::stores::refresh_spaces_store(store_global, &context, state);
    wait_until_loaded(store);
    EXPECT_EQ(count("GET", "v1/spaces"), 2u);
    EXPECT_EQ(count("GET", ana_picture), 1u);
    // One request in each load: a download that did not decode is not remembered as done.
    EXPECT_EQ(count("GET", std::string("v1/users/") + kStranger), 2u);
    // "Work" is the second space of the shared owner, so this also shows that the kept picture
    // still reaches both.
    EXPECT_FALSE(std::get<std::vector<model::Space>>(store.value)[1].image.isNull());
}

// The service's list does not say which space is a family space: the vault's circles do when
// the load starts with an open vault, and an entry keeps the kind it had when they do not.
TEST_F(ServiceFixture, SpacesStoreEntriesCarryTheirKind) {
    testing_support::qt_app();
    QObject context;
    // Points at the fixture's vault without owning it, so dropping the last copy deletes nothing.
    std::shared_ptr<vault::db::SharedVault> shared(std::shared_ptr<void>{}, &vault);
    const space_calls::SpaceTarget target{state, shared};
    // The two spaces differ in the flag given to create_space, true for the family space. Creating
    // them through the real call puts their circles into the vault, which the store then reads.
    account::testing::SpaceOutcome<vault::IdBytes> home, work;
    space_calls::create_space(&context, target, "Home", true, home.done());
    const auto home_id = home.wait();
    space_calls::create_space(&context, target, "Work", false, work.done());
    const auto work_id = work.wait();
    ASSERT_TRUE(home_id && work_id);

    profile::stores::SpacesStoreGlobal spaces;
    spaces.store.active = true;
    // The store asks for the vault through this function, so a test can lock it between two loads
    // by putting another function in its place.
    spaces.open_vault = [&] { return shared; };
    // Looks the space up by id, because the order of the list is the service's. A missing space is
    // reported and then counts as no family space.
    const auto family_of = [&](const vault::IdBytes& id) {
        const auto& list = std::get<std::vector<model::Space>>(spaces.store.value);
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const model::Space& s) { return s.id == id; });
        EXPECT_NE(it, list.end());
        return it != list.end() && it->family;
    };
    profile::stores::refresh_spaces_store(spaces, &context, state);
    wait_until_loaded(spaces.store);
    EXPECT_TRUE(family_of(*home_id));
    EXPECT_FALSE(family_of(*work_id));

    // Locked meanwhile: no vault to ask, the kinds stay.
    spaces.open_vault = [] { return std::shared_ptr<vault::db::SharedVault>(); };
    profile::stores::refresh_spaces_store(spaces, &context, state);
    wait_until_loaded(spaces.store);
    // The reload brought a new list that says nothing about the kind, so the true value can only
    // have been carried over from the earlier entry of the same id.
    EXPECT_TRUE(family_of(*home_id));
    EXPECT_FALSE(family_of(*work_id));
}

TEST_F(ServiceFixture, SpacesStoreRefreshRules) {
    testing_support::qt_app();
    // Scripts a list with one space for the given number of loads. It is asked for exactly as many
    // as the part of the test expects.
    const auto one_space = [&](int times) {
        auto a = answer("GET", "v1/spaces", 200, spaces_body({{kSpace1, "Home", "member", ""}}));
        a.times = times;
        standin->script(a);
    };
    one_space(2);
    profile::stores::SpacesStoreGlobal store_global;
    auto& store = store_global.store;
    store.active = true;
    QObject context;
    for (int i = 0; i < 4; ++i) profile::stores::refresh_spaces_store(store_global, &context, state);
    wait_until_loaded(store);
    // One request for the first refresh and one for the three that came during it.
    EXPECT_EQ(count("GET", "v1/spaces"), 2u) << "three refreshes during the load give one more load";
    ASSERT_TRUE(std::holds_alternative<std::vector<model::Space>>(store.value));

    // A failed reload keeps the list and writes the diagnostic form.
    standin->script(answer("GET", "v1/spaces", 500, R"({"error":"internal"})"));
    ::testing::internal::CaptureStderr();
    profile::stores::refresh_spaces_store(store_global, &context, state);
    wait_until_loaded(store);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrava: could not read the spaces: Server(internal)\n"), std::string::npos) << err;
    ASSERT_TRUE(std::holds_alternative<std::vector<model::Space>>(store.value));
    // Still the entry from before the failure.
    EXPECT_EQ(std::get<std::vector<model::Space>>(store.value)[0].name, "Home");

    // One role in the wrong case fails the whole load; a first load that fails shows failed.
    profile::stores::SpacesStoreGlobal fresh_global;
    auto& fresh = fresh_global.store;
    fresh.active = true;
    standin->script(answer("GET", "v1/spaces", 200,
                           spaces_body({{kSpace1, "Home", "member", ""}, {kSpace2, "Work", "Owner", ""}})));
    ::testing::internal::CaptureStderr();
    profile::stores::refresh_spaces_store(fresh_global, &context, state);
    wait_until_loaded(fresh);
    err = ::testing::internal::GetCapturedStderr();
    // The first space in that answer is correct, but "Owner" with a capital is no role, and the
    // whole answer is refused instead of showing part of the list.
    EXPECT_NE(err.find("kestrava: could not read the spaces: Server(invalid_response)\n"), std::string::npos)
        << err;
    EXPECT_TRUE(std::holds_alternative<Failed>(fresh.value));

    // An inactive store asks for nothing.
    standin->reset_requests();
    profile::stores::SpacesStoreGlobal inactive_global;
    auto& inactive = inactive_global.store;
    // Not made active before this call. loading is read right after it, without processing events,
    // so it would still be true had a load begun.
    profile::stores::refresh_spaces_store(inactive_global, &context, state);
    EXPECT_FALSE(inactive.loading);

    // A load that ends after the store was replaced changes nothing.
    one_space(1);
    profile::stores::SpacesStoreGlobal replaced_global;
    auto& replaced = replaced_global.store;
    replaced.active = true;
    // Counts redraw notices, because an outdated load must neither change the value nor announce a
    // change.
    int notified = 0;
    replaced.notify = [&] { ++notified; };
    // The load waits behind a task on the pool's one thread until the store is replaced, so that
    // it cannot end before (its answer would then apply at once, as it should).
    auto& pool = api_pool();
    // The pool is shared beyond this test, so its size is remembered and put back at the end.
    const int threads = pool.maxThreadCount();
    // With one thread, tasks run one after another, and the waiting task below holds back the load
    // queued behind it.
    pool.setMaxThreadCount(1);
    std::promise<void> replace_done;
    // The task blocks until the promise is fulfilled. A shared future is used because it can be
    // copied together with the lambda.
    pool.start([done = replace_done.get_future().share()] { done.wait(); });
    profile::stores::refresh_spaces_store(replaced_global, &context, state);
    // The load is queued but cannot have run yet. From here on its generation is behind the
    // store's.
    replaced.generation += 1;
    replaced.value = NotLoaded{};
    // Releases the waiting task, and with it the load.
    replace_done.set_value();
    QElapsedTimer timer;
    timer.start();
    // Goes on until the request has reached the service and at least half a second has passed. The
    // request alone is not enough: its answer needs time to come back to this thread, where it
    // must be ignored.
    while (count("GET", "v1/spaces") < 1 || timer.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_LT(timer.elapsed(), 20000);
    }
    pool.setMaxThreadCount(threads);
    EXPECT_TRUE(std::holds_alternative<NotLoaded>(replaced.value));
    EXPECT_EQ(notified, 0);
}

// A fresh account has no avatar version, so loading the person makes no request for a picture.
// After a picture is saved there is a version, and exactly one download with it in the address.
TEST_F(ServiceFixture, PersonPhotoIsAskedForOnlyWithAVersion) {
    auto person = profile::stores::load_person(*state);
    ASSERT_TRUE(person) << person.error().diagnostic();
    EXPECT_EQ(person->email, acc.email);
    EXPECT_FALSE(person->photo);
    // Covers the path of any user, not just the own one.
    EXPECT_EQ(count("GET", "v1/users/"), 0u);

    const auto png = image_bytes("PNG");
    auto profile = account::save_profile(*state, std::string("Ana"), vault::Bytes(png.begin(), png.end()));
    ASSERT_TRUE(profile) << profile.error().diagnostic();
    auto with_photo = profile::stores::load_person(*state);
    ASSERT_TRUE(with_photo);
    EXPECT_EQ(with_photo->name, std::optional<std::string>("Ana"));
    ASSERT_TRUE(with_photo->photo);
    EXPECT_EQ(with_photo->photo->size(), QSize(2, 2));
    EXPECT_EQ(count("GET", "v1/users/" + sync::uuid_text(acc.id) + "/avatar?v="), 1u);
}

// The format decides as well as the content. BMP is a proper picture that Qt itself wrote here,
// and it is still refused. Three bytes that start like a JPEG are not enough either, and empty
// input gives no picture instead of failing.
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
    // members is text, so that values no integer type would hold can be put into the answer. owner
    // is a ready piece of JSON with its leading comma, or nothing.
    const auto space = [&](const std::string& role, const std::string& members,
                           const std::string& owner = "") {
        return R"({"id":")" + id + R"(","name":"n","role":")" + role + R"(","members":)" + members + owner +
               "}";
    };
    struct Case {
        const char* name;
        std::string body;
        // An empty list gives 0 and an invalid answer gives nothing; the two must not be confused.
        std::optional<std::size_t> spaces;  // none: invalid
    };
    // One bad entry makes the whole answer invalid, even beside a good one. 4294967296 is 2 to the
    // 32nd, one more than 32 bits hold. An owner given as null counts as no owner, but an owner
    // object has to carry an e-mail.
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
        // An answer is checked in two steps, first its JSON shape, then the conversion to spaces.
        // A refusal in either leaves got empty, so the cases do not say which step refused.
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
    // The key pair has to be new as well, not only the id.
    EXPECT_NE(a->key.public_key(), b->key.public_key());
    for (const auto* d : {&*a, &*b}) {
        // In a UUID the upper half of byte 6 is the version, 4 for a random one. The top two bits
        // of byte 8 are the variant and must be 10, so that byte lies between 0x80 and 0xBF.
        EXPECT_EQ(d->id[6] >> 4, 4);
        EXPECT_EQ(d->id[8] >> 6, 2);
        EXPECT_FALSE(d->name.empty());
    }
}

// Two computers of one account with the same host name tell themselves apart by the name the
// user gave them, else by their model.
TEST(DeviceIdentity, TheComputersNameIsItsPrettyNameElseItsHostNameAndModel) {
    struct Case {
        const char* name;
        // The three texts are, in order, the machine's settings as NAME=value lines, its model,
        // and its host name. They are passed in, so no case depends on the computer running the
        // test.
        account::ComputerNameSources sources;
        std::string want;
    };
    // A pretty name that is neither blank nor broken UTF-8 wins, with its quotes and escapes
    // resolved. Otherwise the trimmed host name is used, followed by a middle dot and the model if
    // there is a real one. Without a host name the model is not used either, and the result is
    // "Linux".
    const Case cases[] = {
        {"pretty name, quoted",
         {"PRETTY_HOSTNAME=\"Ana's laptop\"\nCHASSIS=laptop\n", "20XW", "vm"},
         "Ana's laptop"},
        {"pretty name, single quotes", {"PRETTY_HOSTNAME='Work \"desk\"'\n", "", "vm"}, "Work \"desk\""},
        {"pretty name with an escaped quote", {"PRETTY_HOSTNAME=\"Bo\\\"s PC\"\n", "", "vm"}, "Bo\"s PC"},
        {"pretty name, bare", {"PRETTY_HOSTNAME=Kitchen\n", "", "vm"}, "Kitchen"},
        {"model beside the host name", {"", "ThinkPad T14 Gen 2i\n", "vm"}, "vm \u00b7 ThinkPad T14 Gen 2i"},
        {"blank pretty name", {"PRETTY_HOSTNAME=\"  \"\n", "ThinkPad T14", "vm"}, "vm \u00b7 ThinkPad T14"},
        {"a placeholder names no model", {"", "To be filled by O.E.M.\n", "vm"}, "vm"},
        {"no model", {"", "", " vm\n"}, "vm"},
        {"a pretty name that is not UTF-8", {"PRETTY_HOSTNAME=\"A\xff\"\n", "", "vm"}, "vm"},
        {"nothing at all", {"", "ThinkPad T14", ""}, "Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(account::computer_name(c.sources), c.want);
    }
}

}  // namespace
}  // namespace kestrava::settings::stores
