// A device.json that is there but cannot serve this computer: the right master password is
// answered with the device file's name and what to do next, at the lock bar, never with a keyring
// that does not respond while it answers. Over a real vault with the key-provider doubles.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>
#include <filesystem>

#include "account/device_secrets.hpp"
#include "controls/secret_input.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "locked_fixture.hpp"
#include "locked_view/locked_view.hpp"
#include "qt_waits.hpp"
#include "session/session.hpp"

namespace kestrava::locked {
namespace {

using account::CallError;
using testing_support::kPassword;
using testing_support::UnlockFixture;

constexpr const char* kDeviceFile = "This computer's device file can't be opened";
constexpr const char* kKeyring = "The keyring didn't respond. Unlock it and try again.";

// One byte of a sealed value changed: still base64, no longer what was sealed.
std::string flipped(const std::string& text) {
    auto bytes = vault::base64_decode(text);
    EXPECT_TRUE(bytes.has_value());
    (*bytes)[bytes->size() / 2] ^= 0x01;
    return vault::base64_encode(*bytes);
}

class DeviceFileUnlock : public UnlockFixture {
  public:
    void SetUp() override {
        UnlockFixture::SetUp();
        whole = testing_support::file_bytes(folder / "device.json");
        auto parsed = account::parse_stored(whole);
        ASSERT_TRUE(parsed.has_value());
        stored = *parsed;
    }
    void put(const std::string& text) {
        std::filesystem::remove(folder / "device.json");
        testing_support::write_file(folder / "device.json", text);
    }
    void put(const account::Stored& s) { put(account::serialize_stored(s)); }
    std::string whole;
    account::Stored stored;
};

TEST_F(DeviceFileUnlock, AFileThatCannotServeIsNamedAndTheKeyringOnlyWhenItFails) {
    struct Case {
        const char* name;
        std::function<void(DeviceFileUnlock&)> arrange;
        CallError expected;
        const char* shown;
        // The key provider names a sealed value that does not open on standard error itself.
        bool provider_line = false;
    };
    const auto file = CallError::device_keys(CallError::DeviceKeysCause::DeviceFile);
    const Case cases[] = {
        {"an empty object", [](DeviceFileUnlock& f) { f.put("{}"); }, file, kDeviceFile},
        {"cut in half", [](DeviceFileUnlock& f) { f.put(f.whole.substr(0, f.whole.size() / 2)); }, file,
         kDeviceFile},
        {"a link to an endless device",
         [](DeviceFileUnlock& f) {
             std::filesystem::remove(f.folder / "device.json");
             std::filesystem::create_symlink("/dev/zero", f.folder / "device.json");
         },
         file, kDeviceFile},
        {"a sealed account key that no longer opens",
         [](DeviceFileUnlock& f) {
             auto s = f.stored;
             s.sealedSecretKey = flipped(s.sealedSecretKey);
             f.put(s);
         },
         file, kDeviceFile, true},
        {"a key name that does not decode",
         [](DeviceFileUnlock& f) {
             auto s = f.stored;
             s.key = "not base64!";
             f.put(s);
         },
         file, kDeviceFile},
        // Neither sealed value opens: the keyring is what failed, the file is not blamed.
        {"the keyring refuses", [](DeviceFileUnlock& f) { f.device.fail.open = true; },
         CallError::device_keys(), kKeyring},
        {"no device.json", [](DeviceFileUnlock& f) { std::filesystem::remove(f.folder / "device.json"); },
         CallError::device_keys(), kKeyring},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(whole);
        device.fail.open = false;
        c.arrange(*this);
        ::testing::internal::CaptureStderr();
        auto outcome = unlock_vault_task(*state, vault::SecretString(kPassword), env());
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.provider_line) {
            EXPECT_NE(err.find("the sealed data does not open with this key"), std::string::npos) << err;
            EXPECT_EQ(err.find("keyring"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), c.expected) << outcome.error().diagnostic();
        EXPECT_EQ(account::describe_auth_error(outcome.error()), c.shown);
    }
    put(whole);
    device.fail.open = false;
    EXPECT_TRUE(unlock_vault_task(*state, vault::SecretString(kPassword), env()).has_value());
}

// The lock bar itself: `{}` in place of the file and the right password give the device file's
// name in the field and what to do next under the bar; typing takes both away.
TEST_F(DeviceFileUnlock, TheLockBarNamesTheFileAndWhatToDoNext) {
    auto globals = std::make_unique<globals::Globals>();
    session::start_session(*globals);
    globals->set(session::LastActivity{});
    globals->set(session::LockPolicy{});
    globals->set(account::Accounts{state});
    QThreadPool pool;
    locked_view::LockedEnvironment e;
    e.now = [] { return testing_support::kNow; };
    e.we_are_frontmost = [] { return true; };
    e.pool = &pool;
    e.unlock = env();
    put("{}");
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-500-normal.woff"})
        QFontDatabase::addApplicationFont(f);
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new locked_view::Locked(*globals, state, false, e, &window);
        layout->addWidget(view);
        window.resize(kWidth, kBarHeight);
        window.show();
        view->input()->set_secret(kPassword);
        emit view->input()->submitted(false);
        ASSERT_TRUE(testing_support::wait_with_events(
            [&] { return view->state().password.kind == PasswordKind::Failed; }, std::chrono::seconds(5),
            {}));
        QCoreApplication::processEvents();
        // Whole in the bar: the name is the one thing the person has to go on.
        EXPECT_EQ(view->placeholder_label()->text().replace('\n', ' ').toStdString(), kDeviceFile);
        ASSERT_TRUE(view->advice_label()->isVisible());
        EXPECT_EQ(view->advice_label()->text().toStdString(),
                  "Sign in again on this computer to keep using it.");
        EXPECT_FALSE(view->refusal_label()->isVisible());
        EXPECT_EQ(view->preferred_size(), QSize(kWidth, kBarHeight + kRefusalHeight))
            << "the line makes room";
        EXPECT_EQ(view->input()->accessibleDescription().toStdString(),
                  std::string(kDeviceFile) + " Sign in again on this computer to keep using it.");
        EXPECT_EQ(globals->get<session::Session>().vault, nullptr);
        view->input()->set_secret("a");
        EXPECT_EQ(view->state().password.kind, PasswordKind::Typing);
        EXPECT_FALSE(view->advice_label()->isVisible());
        EXPECT_EQ(view->preferred_size(), QSize(kWidth, kBarHeight));
    }
    pool.waitForDone();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace kestrava::locked
