// A kill at any moment of a bulk move to the trash or a bulk edit leaves every chosen item
// changed, with its pending change, or none: a forked child runs the operation on its own
// connection to a real vault.sqlite and is killed at a random moment, then the file is reopened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "command/form/form_save.hpp"
#include "command/form/form_state.hpp"
#include "command/trash/trash.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {
namespace {

constexpr int kItems = 20;
// Forty kills keep the suite quick on a two-core machine; KESTRAVA_KILL_RUNS=200 gives the long proof.
int kill_runs() {
    const char* runs = std::getenv("KESTRAVA_KILL_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 40;
}
constexpr std::int64_t kKillNow = 1'800'000'000'000;

enum class Bulk { Trash, Edit };

// What a reopened vault shows of the bulk change.
struct Seen {
    int items = 0;    // items still readable
    int changed = 0;  // items the change reached
    int pending = 0;  // pending rows of the change's kind
};

class BulkKill : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        auto made = vault::generate_keyset();
        ASSERT_TRUE(made.has_value());
        keyset_ = std::move(*made);
        for (int i = 0; i < kItems; ++i) ids_.push_back(test_id(static_cast<std::uint8_t>(0x10 + 3 * i)));
        ASSERT_TRUE(vault::db::create_vault_file(template_).has_value());
        {
            auto c = vault::db::open_vault_connection(template_);
            ASSERT_TRUE(c.has_value());
            vault::db::AccountRow account;
            account.id = kAccount;
            account.email = "ana@example.com";
            account.device_id = test_id16(0xd0);
            account.kdf_memory_kib = 8;
            account.kdf_iterations = 1;
            account.kdf_parallelism = 1;
            account.keyset_version = 1;
            account.keyset_ciphertext.assign(113, 0x22);
            ASSERT_TRUE(vault::db::write_new_vault(*c, account).has_value());
        }
        auto opened = open(template_);
        ASSERT_TRUE(opened.has_value());
        auto& v = *opened;
        for (int i = 0; i < kItems; ++i) {
            const vault::Item item =
                login_item(static_cast<std::uint8_t>(0x10 + 3 * i), "Item " + std::to_string(i), "user");
            ASSERT_TRUE(vault::db::save_item(v, item));
            ASSERT_TRUE(vault::db::remove_pending(v, vault::db::PendingTarget::content(item.id)));
        }
        // Closing the only connection folds the write-ahead log into the file to copy.
    }

    std::optional<vault::db::OpenVault> open(const std::filesystem::path& path) const {
        auto v = vault::db::open_vault_database(path);
        if (!v) return std::nullopt;
        vault::Keyset copy = keyset_;
        v->state = vault::db::make_unlocked_state(std::move(copy), kAccount);
        return std::move(*v);
    }

    // The child: opens the copy, readies the change, says so on `ready`, makes it, ends.
    [[noreturn]] void run_child(Bulk bulk, const std::filesystem::path& path, int ready) const {
        auto opened = open(path);
        if (!opened) ::_exit(2);
        auto shared = std::make_shared<vault::db::SharedVault>();
        shared->install(std::move(*opened));
        const char go = 'g';
        if (bulk == Bulk::Trash) {
            command::CommandState state;
            state.trash_confirmation = command::TrashConfirmation{ids_, "Item 0"};
            command::trash::TrashServices services;
            services.vault = shared.get();
            services.now_ms = [] { return kKillNow; };
            if (::write(ready, &go, 1) != 1) ::_exit(3);
            (void)command::trash::move_to_trash(state, services);
        } else {
            command::form::FormServices services;
            services.vault = shared;
            services.now_ms = [] { return kKillNow; };
            services.draft_context = {"US", true};
            auto form = command::form::open_bulk_edit(ids_, false, services);
            if (!form) ::_exit(4);
            form->tags.push_back("bulk");
            if (::write(ready, &go, 1) != 1) ::_exit(3);
            command::form::save_form(*form);
        }
        ::_exit(0);
    }

    // One run on a fresh copy of the template, the child killed `delay` after it is ready (or
    // left to finish); how long it ran after being ready.
    std::chrono::microseconds run_once(Bulk bulk, std::optional<std::chrono::microseconds> delay) const {
        std::filesystem::copy_file(template_, run_, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(run_.string() + "-wal");
        std::filesystem::remove(run_.string() + "-shm");
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            run_child(bulk, run_, fds[1]);
        }
        ::close(fds[1]);
        char go = 0;
        EXPECT_EQ(::read(fds[0], &go, 1), 1);
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        if (delay) {
            std::this_thread::sleep_for(*delay);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!delay) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                     start);
    }

    Seen seen(Bulk bulk) const {
        Seen out;
        auto v = open(run_);
        EXPECT_TRUE(v.has_value());
        if (!v) return out;
        for (const auto& id : ids_) {
            auto item = vault::db::read_item(*v, id);
            if (!item) continue;
            ++out.items;
            if (bulk == Bulk::Trash) {
                auto at = vault::db::read_trashed_at(*v, id);
                out.changed += at && *at;
            } else {
                out.changed +=
                    std::ranges::any_of(item->tags, [](const auto& t) { return t.view() == "bulk"; });
            }
        }
        auto pending = vault::db::list_pending(*v);
        EXPECT_TRUE(pending.has_value());
        const auto kind = bulk == Bulk::Trash ? vault::db::PendingTarget::Kind::Trash
                                              : vault::db::PendingTarget::Kind::Content;
        if (pending)
            for (const auto& p : *pending) out.pending += p.target.kind == kind;
        return out;
    }

    static constexpr vault::db::Id16 kAccount = {0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    TempFolder dir;
    std::filesystem::path template_ = dir / "template.sqlite";
    std::filesystem::path run_ = dir / "vault.sqlite";
    vault::Keyset keyset_;
    std::vector<vault::ItemId> ids_;
};

TEST_F(BulkKill, EveryKillLeavesAllOrNone) {
    for (const Bulk bulk : {Bulk::Trash, Bulk::Edit}) {
        SCOPED_TRACE(bulk == Bulk::Trash ? "bulk trash" : "bulk edit");
        // Unkilled, the change reaches every item; its time spreads the kills over the run.
        const auto whole = run_once(bulk, std::nullopt);
        const Seen done = seen(bulk);
        ASSERT_EQ(done.changed, kItems);
        ASSERT_EQ(done.pending, kItems);
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 3 / 2);
        int none = 0, all = 0, partial = 0;
        for (int run = 0; run < kill_runs(); ++run) {
            run_once(bulk, std::chrono::microseconds(moment(random)));
            const Seen s = seen(bulk);
            EXPECT_EQ(s.items, kItems) << "run " << run;
            if (s.changed == 0 && s.pending == 0) {
                ++none;
            } else if (s.changed == kItems && s.pending == kItems) {
                ++all;
            } else {
                if (++partial <= 3)
                    ADD_FAILURE() << "run " << run << ": " << s.changed << " changed, " << s.pending
                                  << " pending";
            }
        }
        EXPECT_EQ(partial, 0) << none << " none, " << all << " all";
        RecordProperty(bulk == Bulk::Trash ? "trash_none_all" : "edit_none_all",
                       std::to_string(none) + "/" + std::to_string(all));
    }
}

}  // namespace
}  // namespace kestrava::testing_support
