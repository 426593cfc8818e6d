// An import's write with each batch's rows sealed while the batch before commits, on a second
// thread: every item arrives whole with its queued change and destination; a commit refused
// mid-run stores nothing of its batch nor of the batch sealed ahead, and the same file imported
// again brings exactly the rest; rows sealed ahead are sealed again under keys that changed.
#include <gtest/gtest.h>

#include <thread>

#include "i18n/translations.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "transfer/import_batch.hpp"
#include "transfer/import_flow.hpp"
#include "transfer/import_texts.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer {
namespace {

using testing_support::csv_of;
using testing_support::ManualJobs;
using testing_support::VaultHolder;
using testing_support::write_bytes;

// Every task but the first on a thread of its own, the first on the calling thread.
void run_on_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(task, i);
    task(0);
    for (auto& t : threads) t.join();
}

class ImportPipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { i18n::set_current_locale("en"); }

    std::shared_ptr<ImportFlow> make_flow(vault::ParallelRunner lend, std::vector<ImportSpace> spaces = {}) {
        ImportServices services;
        services.run_job = [this](Job job) { jobs.run(std::move(job)); };
        services.lend_threads = std::move(lend);
        services.open_vault = [this] { return holder->shared; };
        services.log_import_failure = [this](const sync::SyncError& e) { logged.push_back(e.message()); };
        return std::make_shared<ImportFlow>(std::move(services), ImportWindowEffects{}, std::move(spaces));
    }

    // Reads `text` as a chosen file and stops at the preview.
    std::vector<vault::Item> choose(ImportFlow& flow, std::string_view text) {
        const auto path = holder->folder.path() / "export.csv";
        write_bytes(path, text);
        EXPECT_TRUE(flow.choose_pressed());
        flow.file_chosen(path);
        jobs.drain();
        const auto* step = std::get_if<StepPreview>(&flow.state().step);
        if (step == nullptr) {
            ADD_FAILURE() << "not in the preview step";
            return {};
        }
        return step->preview.items;
    }

    template <typename F>
    auto in_vault(F&& f) {
        return holder->shared->with_unlocked(std::forward<F>(f));
    }

    std::unique_ptr<VaultHolder> holder = std::make_unique<VaultHolder>();
    ManualJobs jobs;
    std::vector<std::string> logged;
};

TEST_F(ImportPipelineTest, EveryItemArrivesWholeWithItsChangeAndDestination) {
    const ImportSpace team{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "Team"};
    struct Case {
        const char* name;
        int rows;
        bool lend;
        bool into_space;
    };
    const Case kCases[] = {
        {"one item", 1, true, false},
        {"one whole batch", 25, true, false},
        {"a batch and one", 26, true, true},
        {"three batches and some, on the calling thread", 83, false, false},
        {"three batches and some, beside the commit", 83, true, true},
    };
    int first = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto flow = make_flow(c.lend ? vault::ParallelRunner(run_on_threads) : vault::ParallelRunner{},
                              c.into_space ? std::vector<ImportSpace>{team} : std::vector<ImportSpace>{});
        const auto before = in_vault([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        ASSERT_TRUE(before.has_value());
        const auto items = choose(*flow, csv_of(c.rows, first));
        first += c.rows;
        ASSERT_EQ(items.size(), std::size_t(c.rows));
        if (c.into_space) flow->pick(1);
        flow->confirm();
        jobs.drain();
        ASSERT_TRUE(std::holds_alternative<StepIcons>(flow->state().step) ||
                    std::holds_alternative<StepDone>(flow->state().step));
        EXPECT_TRUE(logged.empty());
        for (const auto& item : items) {
            auto stored = in_vault([&](vault::db::OpenVault& v) { return vault::db::read_item(v, item.id); });
            ASSERT_TRUE(stored.has_value()) << stored.error().message();
            EXPECT_EQ(*stored, item);
            auto has = in_vault([&](vault::db::OpenVault& v) {
                return vault::db::has_pending(v, vault::db::PendingTarget::content(item.id));
            });
            ASSERT_TRUE(has.has_value());
            EXPECT_TRUE(*has);
            auto destination =
                in_vault([&](vault::db::OpenVault& v) { return vault::db::read_destination(v, item.id); });
            ASSERT_TRUE(destination.has_value());
            EXPECT_EQ(*destination, c.into_space ? std::optional<vault::db::Id16>(team.id) : std::nullopt);
        }
        const auto after = in_vault([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after - *before, std::uint64_t(c.rows));
    }
    EXPECT_EQ(holder->live().size(), std::size_t(first));
}

// The second batch's commit is refused (another reader holds the file and the vault does not
// wait for it): that batch and the one sealed beside it leave nothing, the first stays, and the
// same file once more brings exactly what was missing.
TEST_F(ImportPipelineTest, ACommitRefusedMidRunLeavesNoHalfBatchAndTheFileAgainBringsTheRest) {
    for (const bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "sealed beside the commit" : "sealed after the commit");
        holder = std::make_unique<VaultHolder>();
        logged.clear();
        auto flow = make_flow(lend ? vault::ParallelRunner(run_on_threads) : vault::ParallelRunner{});
        const std::string text = csv_of(80);
        const auto items = choose(*flow, text);
        ASSERT_EQ(items.size(), 80u);
        ASSERT_TRUE(in_vault([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            if (auto r = v.connection.set_busy_timeout(0); !r) return vault::db::fail(r.error());
            return {};
        }));
        flow->confirm();
        ASSERT_TRUE(jobs.step());  // the first batch, the second sealed beside its commit
        ASSERT_EQ(holder->live().size(), 25u);

        auto reader = vault::db::Connection::open((holder->folder.path() / "vault.sqlite").string(),
                                                  SQLITE_OPEN_READONLY);
        ASSERT_TRUE(reader.has_value());
        ASSERT_TRUE(reader->exec("BEGIN"));
        {
            auto count = reader->prepare("SELECT count(*) FROM items");
            ASSERT_TRUE(count.has_value());
            ASSERT_TRUE(count->step().has_value());  // the file's shared lock, held to the end
            jobs.drain();
        }
        ASSERT_TRUE(reader->exec("COMMIT"));
        ASSERT_EQ(logged.size(), 1u);
        ASSERT_TRUE(std::holds_alternative<StepChoose>(flow->state().step));
        EXPECT_EQ(std::get<StepChoose>(flow->state().step).error, internal_error_text());

        const auto live = holder->live();
        ASSERT_EQ(live.size(), 25u);
        for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i], items[i]);
        const auto pending = in_vault([](vault::db::OpenVault& v) { return vault::db::list_pending(v); });
        ASSERT_TRUE(pending.has_value());
        std::size_t content = 0;
        for (const auto& change : *pending) {
            if (change.target.kind != vault::db::PendingTarget::Kind::Content) continue;
            ++content;
            const bool written = std::any_of(
                live.begin(), live.end(), [&](const vault::Item& i) { return i.id == change.target.item; });
            EXPECT_TRUE(written);
        }
        EXPECT_EQ(content, 25u);

        // The same file again: the first batch is already there, the rest arrives once.
        auto again = make_flow(lend ? vault::ParallelRunner(run_on_threads) : vault::ParallelRunner{});
        ASSERT_EQ(choose(*again, text).size(), 55u);
        again->confirm();
        jobs.drain();
        EXPECT_EQ(logged.size(), 1u);
        const auto all = holder->live();
        ASSERT_EQ(all.size(), 80u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(all[i].title, items[i].title);
            EXPECT_EQ(all[i].content, items[i].content);
        }
    }
}

// Between two batches the vault is locked and opened under other keys: the rows sealed beside
// the first commit are not stored under the new keys, the second batch seals its own.
TEST_F(ImportPipelineTest, RowsSealedAheadAreNotStoredUnderKeysThatChanged) {
    auto flow = make_flow(run_on_threads);
    const auto items = choose(*flow, csv_of(40));
    ASSERT_EQ(items.size(), 40u);
    flow->confirm();
    ASSERT_TRUE(jobs.step());
    auto other = vault::generate_keyset();
    ASSERT_TRUE(other.has_value());
    holder->shared->with_slot([&](std::optional<vault::db::OpenVault>& v) {
        vault::db::drop_unlocked_state(*v);
        v->state = vault::db::make_unlocked_state(std::move(*other), v->account.id);
    });
    jobs.drain();
    EXPECT_TRUE(logged.empty());
    for (std::size_t i = 25; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        auto stored = in_vault([&](vault::db::OpenVault& v) { return vault::db::read_item(v, items[i].id); });
        ASSERT_TRUE(stored.has_value()) << stored.error().message();
        EXPECT_EQ(*stored, items[i]);
    }
}

}  // namespace
}  // namespace kestrava::transfer
