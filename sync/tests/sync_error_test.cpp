// The messages of the service errors and the mapping of HTTP client failures.
#include <gtest/gtest.h>

#include "kestrava/sync/error.hpp"

namespace kestrava::sync {
namespace {

// Byte i is i * 0x11, from 00 up to 15 * 0x11 = 0xff, which still fits a byte. Every byte differs,
// so a swapped byte or a misplaced dash shows in the expected text.
IdBytes counting_id() {
    IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(i * 0x11);
    return id;
}

// Network text is kept to the letter, including its two trailing spaces. A vault error shows its
// own message without a prefix.
TEST(SyncError, Messages) {
    struct Case {
        const char* name;
        SyncError error;
        const char* message;
    };
    const Case cases[] = {
        {"api", SyncError::api(403, "forbidden"), "the server answered 403: forbidden"},
        {"network text kept as given", SyncError::network("Failed to connect: refused  "),
         "could not reach the server: Failed to connect: refused  "},
        {"invalid", SyncError::invalid_response(), "the server sent an invalid answer"},
        {"weak kdf", SyncError::weak_kdf(), "the server's key derivation parameters are too weak"},
        {"keys changed", SyncError::keys_changed(counting_id()),
         "the keys of 00112233-4455-6677-8899-aabbccddeeff changed"},
        {"unverified", SyncError::unverified(counting_id()),
         "the safety code of 00112233-4455-6677-8899-aabbccddeeff wasn't compared"},
        {"closed", SyncError::closed(), "the vault was closed"},
        {"vault", SyncError::vault(VaultError::WrongPassword), "wrong master password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The method and the free function must give the same text.
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(sync_error_message(c.error), c.message);
    }
}

// The message and the cause stay apart: the SQLite code is in `cause()` and not in the text shown.
TEST(SyncError, OnlyVaultCarriesACause) {
    const auto db = SyncError::vault(VaultError::database("disk I/O error", "SQLITE_IOERR"));
    EXPECT_EQ(db.message(), "disk I/O error");
    EXPECT_EQ(db.cause(), std::optional<std::string>("SQLITE_IOERR"));
    EXPECT_EQ(SyncError::network("x").cause(), std::nullopt);
    EXPECT_EQ(SyncError::api(500, "unknown").cause(), std::nullopt);
}

// The flag decides, not the text: with true, the word "network" in the message still gives an
// invalid answer. With false, the text is carried into the network error.
TEST(SyncError, HttpFailures) {
    EXPECT_EQ(sync_error_from_http({true, "network unreachable while decoding"}),
              SyncError::invalid_response());
    EXPECT_EQ(sync_error_from_http({false, "Connection refused"}), SyncError::network("Connection refused"));
}

}  // namespace
}  // namespace kestrava::sync
