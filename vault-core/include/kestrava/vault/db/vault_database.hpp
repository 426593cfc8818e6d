// The vault file `vault.sqlite`: its schema and marker, opening with in-place upgrades of
// older files, creation of a new file, and `OpenVault`, the handle held while it is open.
// Every call runs under the lock that guards the OpenVault; nothing here locks for itself
// except the change notifier and the read caches.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::vault::db {

// "KSTV" read as a big-endian 32-bit integer.
inline constexpr std::int32_t kVaultApplicationId = 1263752278;

// The account row as held in memory.
struct AccountRow {
    Id16 id{};
    std::string email;
    Id16 device_id{};
    std::uint32_t kdf_memory_kib = 0;
    std::uint32_t kdf_iterations = 0;
    std::uint32_t kdf_parallelism = 0;
    std::array<std::uint8_t, 16> salt{};
    std::uint64_t keyset_version = 0;
    std::array<std::uint8_t, 24> keyset_nonce{};
    std::vector<std::uint8_t> keyset_ciphertext;
    std::array<std::uint8_t, 32> encryption_public_key{};
    std::array<std::uint8_t, 32> signing_public_key{};

    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

// What was written since the changes were last taken: the items whose working row (`items`)
// or server row (`server_items`) was written, and every table written. A write that was
// rolled back counts too, so a reader that reads those rows again finds what is stored either
// way. `all` says the list is incomplete (too many items, or a row of those two tables without
// a readable id): read everything again.
struct VaultChanges {
    // Room for the pages a first pull stores while a reader is busy for a few of the sync's
    // holds: "everything" can only be followed by a full read, which the command window makes on
    // the main thread, behind those holds.
    static constexpr std::size_t kMaxListedItems = 65536;
    std::set<ItemId> items;
    std::set<std::string, std::less<>> tables;
    // The names of the named records written (the `records` table).
    std::set<std::string, std::less<>> records;
    bool all = false;
    friend bool operator==(const VaultChanges&, const VaultChanges&) = default;
};

class ChangeNotifier;

// What was written since a reader began watching (ChangeNotifier::watch), noted for that
// reader alone: take_changes hands the same rows to its own taker, and each watch keeps its
// own list. Noted while the watch is held; dropping it ends the noting.
class ChangeWatch {
  public:
    // Whether the watch notes the writes `notifier` counts.
    bool watches(const ChangeNotifier& notifier) const noexcept;

  private:
    friend class ChangeNotifier;
    explicit ChangeWatch(std::uint64_t notifier) : notifier_(notifier) {}
    std::uint64_t notifier_;  // its notifier's serial: never one of a later notifier, whatever its address
    VaultChanges changes_;    // under the notifier's mutex
};

// Counts every row the connection changes, notes what `VaultChanges` lists, and tells an
// optional listener. Shared between the connection's change hook and the OpenVault. The
// listener runs on the writing thread in the middle of a statement: it must not block and must
// not call into the vault.
class ChangeNotifier {
  public:
    ChangeNotifier();
    std::uint64_t count() const noexcept { return count_.load(std::memory_order_acquire); }
    void set_listener(std::function<void()> listener);
    void clear_listener();
    // A row of `table` written, `key` its first column (an item's id in the two item tables).
    void row_changed(std::string_view table, std::span<const std::uint8_t> key);
    // What was written since the last call, and nothing noted after it; any thread.
    [[nodiscard]] VaultChanges take_changes();
    // The count, and when it is not `since`, what was written since the last take into `out`,
    // under one hold: every row the count counts is listed there or in a later take. Any
    // thread, without the vault's own lock.
    [[nodiscard]] std::uint64_t take_changes_since(std::uint64_t since, VaultChanges& out);
    // A watch that notes every row written from now on; any thread.
    [[nodiscard]] std::shared_ptr<ChangeWatch> watch();
    // What `watch` noted since it began or since its last take, and nothing noted after it;
    // any thread. Everything (`all`) for a watch of another notifier: it noted none of these.
    [[nodiscard]] VaultChanges take_watched(ChangeWatch& watch);

  private:
    friend class ChangeWatch;
    const std::uint64_t serial_;
    std::atomic<std::uint64_t> count_{0};
    std::mutex mutex_;
    std::function<void()> listener_;
    VaultChanges changes_;                             // under mutex_
    std::vector<std::weak_ptr<ChangeWatch>> watches_;  // under mutex_
};

struct UnlockedState;  // unlocked_state.hpp

// Drops the unlocked state: keys zeroed, caches freed.
struct UnlockedStateDeleter {
    void operator()(UnlockedState* state) const noexcept;
};
using UnlockedStatePtr = std::unique_ptr<UnlockedState, UnlockedStateDeleter>;

// The open vault. Locked while `state` is empty.
struct OpenVault {
    UnlockedStatePtr state;
    AccountRow account;
    Connection connection;
    std::shared_ptr<ChangeNotifier> changes;

    bool is_unlocked() const noexcept { return state != nullptr; }
};

// Opens an existing vault file, upgrading an older schema in place, and returns it locked.
// Io when the path cannot be read (nothing is created), NotAVault for another kind of file,
// Corrupted for a missing or malformed account row, Database for any other engine failure.
[[nodiscard]] VaultResult<OpenVault> open_vault_database(const std::filesystem::path& path);

// Creates an empty file exclusively with mode 0600. AlreadyExists when the path exists,
// except for what an interrupted creation leaves (a file of this user that is empty, or
// becomes empty once its journal is rolled back), which is replaced; Io otherwise. Stale journal companions
// of an earlier file at this path are removed, so SQLite can never roll an old journal into the new file.
[[nodiscard]] VaultResult<void> create_vault_file(const std::filesystem::path& path);

// Removes a vault file together with its "-journal", "-wal" and "-shm" companions;
// missing files are no error. Returns the first other failure as Io.
[[nodiscard]] VaultResult<void> remove_vault_file(const std::filesystem::path& path);

// Passes `result` on; when it is a failure, first removes the file at `path` and its
// companions (a failure of the removal is ignored).
template <typename T>
VaultResult<T> discard_failed_vault(VaultResult<T> result, const std::filesystem::path& path) {
    if (!result) (void)remove_vault_file(path);
    return result;
}

// Splits stored bytes into the 24-byte nonce and the rest; Corrupted under 24 bytes.
struct SealedParts {
    std::array<std::uint8_t, 24> nonce{};
    std::vector<std::uint8_t> ciphertext;
};
[[nodiscard]] VaultResult<SealedParts> split_sealed_blob(std::span<const std::uint8_t> bytes);

// Lower layers, used by creation and by tests that build older files.
namespace schema {
// The batches, run in order at creation; all but the first two are also run alone by upgrades.
extern const char* const kCoreTables;
extern const char* const kSyncTables;
extern const char* const kContactsTable;
extern const char* const kBackupInvitationsTable;
extern const char* const kPeopleTable;
// What the account keeps of its trust in what the service says: the highest version seen of
// items it no longer holds, who may write its own items, the grants it took away, and the
// circles' public keys and the people known to hold them.
extern const char* const kTrustTables;
// The removals this device sent, or was about to send, without knowing whether they took effect.
extern const char* const kRemovalsTable;
}  // namespace schema

// Opens a connection with the vault's settings (read-write, never creating, no SQLite
// mutex, extended codes, 5000 ms busy timeout, secure_delete on).
[[nodiscard]] VaultResult<Connection> open_vault_connection(const std::filesystem::path& path);

// Brings an older schema up to date. Each step asks the file what it has and runs only
// the statements it still needs, so a current file sees no statement but the probes.
[[nodiscard]] VaultResult<void> upgrade_vault_schema(Connection& connection);

// Creates the schema, sets the marker and inserts the account row, in one transaction.
[[nodiscard]] VaultResult<void> write_new_vault(Connection& connection, const AccountRow& account);

// Installs the change hook and returns the notifier it feeds.
std::shared_ptr<ChangeNotifier> install_change_hook(Connection& connection);

}  // namespace kestrava::vault::db
