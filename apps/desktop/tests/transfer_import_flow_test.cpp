// The import window's controller against a real vault: the preview's counts and identifier
// mends, the write in batches with its one notice, a space's refusal, the lock mid-run, the
// backup's password step, and the keys.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "i18n/translations.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "transfer/import_flow.hpp"
#include "transfer/import_texts.hpp"
#include "transfer/open_windows.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer {
namespace {

using testing_support::csv_of;
using testing_support::ManualJobs;
using testing_support::VaultHolder;
using testing_support::write_bytes;

// Takes an import from a file's bytes to rows in a real vault with no window on screen. The flow
// hands its work to ManualJobs, where it waits until a test steps or drains the queue, so a test
// can act between two jobs. Its services and effects are callbacks that count or record in the
// fixture. choose() leads to the preview, or to the password step for a backup; confirm() starts
// the batches, after which the flow passes through the icons to the done page or returns to the
// choice with an error. The counters run on across the flows of one test.
class ImportFlowTest : public ::testing::Test {
  protected:
    // Several tests compare whole English sentences, so the language must not depend on what an
    // earlier test left set.
    void SetUp() override { i18n::set_current_locale("en"); }

    // Builds a flow whose callbacks capture the fixture by pointer. Jobs that outlive the flow
    // still call them, so they have to be run or dropped while the fixture exists.
    std::shared_ptr<ImportFlow> make_flow(std::vector<ImportSpace> spaces = {}) {
        ImportServices services;
        // Nothing runs here. A test that forgets to drain the queue sees the state as it was right
        // after the press.
        services.run_job = [this](Job job) { jobs.run(std::move(job)); };
        services.open_vault = [this]() -> std::shared_ptr<vault::db::SharedVault> {
            // A null vault stands for a locked session. The flow asks again through this callback,
            // so a test can lock between two jobs.
            return vault_open ? holder.shared : nullptr;
        };
        services.run_started = [this] { ++windows.import_runs, ++started; };
        services.run_ended = [this] {
            // The count is kept from going below zero, while notices goes up regardless, so an end
            // without a matching start would still show in the tests.
            if (windows.import_runs > 0) --windows.import_runs;
            ++notices;
        };
        services.track_imported = [this](ImportSource, std::uint64_t n) { tracked.push_back(n); };
        // Keeps the error's own message. This is how a test can tell the detail that goes to the
        // log from the general text the window shows.
        services.log_import_failure = [this](const sync::SyncError& e) { logged.push_back(e.message()); };
        services.log_vault_read_failure = [this](const std::string& m) { logged.push_back(m); };
        services.log_delete_failure = [this](const std::string& m) { logged.push_back(m); };
        // Notes how many labels are alive at the very moment memory is handed back. A number above
        // the starting one would mean the call came before the items were freed.
        services.give_back_memory = [this] { gave_back.push_back(vault::SharedLabel::live_texts()); };
        ImportWindowEffects effects;
        effects.redraw = [this] { record_progress(); };
        effects.shake = [this] { ++shakes; };
        effects.close = [this] { ++closes; };
        // Reads the fixture's value on each call. An empty optional means that there are no icons
        // left to wait for.
        effects.icon_progress = [this] { return icons; };
        auto flow = std::make_shared<ImportFlow>(std::move(services), std::move(effects), std::move(spaces));
        // Set after construction, so a redraw during construction would not find this flow. It is
        // a weak pointer because tests close a window by resetting their own, and the fixture must
        // not keep the flow alive then.
        current = flow;
        return flow;
    }

    // Runs on each redraw but writes a line only in the importing step, so the list holds the
    // progress of the write and nothing of the other pages.
    void record_progress() {
        auto flow = current.lock();
        if (!flow) return;
        if (const auto* s = std::get_if<StepImporting>(&flow->state().step))
            progress.push_back(std::to_string(s->done) + " of " + std::to_string(s->total));
    }

    // Chooses a file holding `bytes` and runs the read and the vault comparison.
    void choose(ImportFlow& flow, std::string_view bytes, const std::string& name = "export.csv") {
        // The file stays in the holder's folder after the call, since the done page may offer to
        // delete it.
        const auto path = holder.folder.path() / name;
        write_bytes(path, bytes);
        // A fatal failure leaves this helper and not the test that called it. The test would then
        // fail in preview(), as the flow has not moved on.
        ASSERT_TRUE(flow.choose_pressed());
        flow.file_chosen(path);
        // Draining runs the jobs that a finished job queues as well, so the read and the
        // comparison that follows it are both over on return.
        jobs.drain();
    }

    // The reference points into the flow's current step and dangles once the step changes. A test
    // that needs the items after confirm() copies them first.
    const ImportPreview& preview(const ImportFlow& flow) {
        const auto* step = std::get_if<StepPreview>(&flow.state().step);
        if (step == nullptr) {
            ADD_FAILURE() << "not in the preview step";
            // Gives the caller something valid to refer to, so that the test reports its failure
            // and goes on instead of reading through a null pointer.
            static ImportPreview empty;
            return empty;
        }
        return step->preview;
    }

    VaultHolder holder;
    ManualJobs jobs;
    OpenWindows windows;
    // Set to false by the test that locks the vault. open_vault then returns null.
    bool vault_open = true;
    int started = 0, notices = 0, shakes = 0, closes = 0;
    std::vector<std::uint64_t> tracked;
    std::vector<std::string> logged, progress;
    std::vector<std::size_t> gave_back;  // the labels alive at each hand-back of memory
    std::optional<std::pair<std::uint64_t, std::uint64_t>> icons;
    std::weak_ptr<ImportFlow> current;
};

TEST_F(ImportFlowTest, RepeatedItemIsOneNewAndTwoRepeats) {
    // Three equal rows give one item to import and two repeats. The vault is empty, so none of
    // them counts as a duplicate.
    auto flow = make_flow();
    const std::string one = "Mail,https://mail.example,ana,pw\n";
    choose(*flow, std::string(testing_support::kCsvHeader) + one + one + one);
    const auto& p = preview(*flow);
    EXPECT_EQ(p.items.size(), 1u);
    // Nothing of it was in the vault: the file only repeats itself.
    EXPECT_EQ(p.duplicates, 0u);
    EXPECT_EQ(p.repeated, 2u);
    EXPECT_EQ(p.file_name, "export.csv");
    EXPECT_FALSE(flow->state().busy);
    EXPECT_EQ(count_text("importWindow.repeatedOne", "importWindow.repeatedMany", p.repeated),
              "2 items repeat earlier ones in this file and will be imported once.");
    EXPECT_EQ(count_text("importWindow.duplicatesOne", "importWindow.duplicatesMany", 2),
              "2 items are already in your keyring and will be skipped.");
    // A count of one takes the singular text, which is compared with its translation directly.
    EXPECT_EQ(count_text("importWindow.duplicatesOne", "importWindow.duplicatesMany", 1),
              i18n::tr("importWindow.duplicatesOne"));
    // A text that is not translated comes back as its own key. Without this check the comparison
    // above could pass with the key on both sides.
    EXPECT_NE(i18n::tr("importWindow.duplicatesOne"), "importWindow.duplicatesOne");
}

// A row that repeats an earlier one of the same file but for its folder or favourite mark is
// imported once, with every folder and the mark; one equal to a vault item is already there.
TEST_F(ImportFlowTest, RowsRepeatingAnEarlierRowKeepTheirFoldersAndMarks) {
    // This note has a title and nothing else, so the row "Saved,,,Home," equals it apart from its
    // folder.
    auto saved = vault::new_item(vault::SecureNote{});
    saved.title = "Saved";
    ASSERT_TRUE(holder.shared->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        return vault::db::save_item(v, saved);
    }));
    struct Case {
        const char* name;
        std::string rows;
        std::vector<std::string> tags;
        bool favorite;
        std::uint64_t repeated, duplicates;
    };
    // In the third case the first row has no folder and the other two say Home, so one item
    // remains with Home listed once and two repeats. In the last, the row already in the vault
    // counts as a duplicate and not as a repeat, and its folder does not reach the item that is
    // imported.
    const Case kCases[] = {
        {"another folder", "Mail,ana,pw,Work,\nMail,ana,pw,Home,\n", {"Work", "Home"}, false, 1, 0},
        {"the favourite mark", "Mail,ana,pw,Work,\nMail,ana,pw,Work,1\n", {"Work"}, true, 1, 0},
        {"three rows, two folders",
         "Mail,ana,pw,,\nMail,ana,pw,Home,\nMail,ana,pw,Home,\n",
         {"Home"},
         false,
         2,
         0},
        {"equal to a vault item", "Mail,ana,pw,Work,\nSaved,,,Home,\n", {"Work"}, false, 0, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // No case is confirmed, so the vault holds just the saved note throughout and the order of
        // the cases does not matter.
        auto flow = make_flow();
        choose(*flow, "name,username,password,folder,favorite\n" + c.rows);
        const auto& p = preview(*flow);
        EXPECT_EQ(p.repeated, c.repeated);
        EXPECT_EQ(p.duplicates, c.duplicates);
        ASSERT_EQ(p.items.size(), 1u);
        std::vector<std::string> tags;
        // The labels are copied to plain strings so that the order is compared too: folders stay
        // in the order the rows named them.
        for (const auto& t : p.items[0].tags) tags.emplace_back(t.view());
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(p.items[0].favorite, c.favorite);
    }
}

TEST_F(ImportFlowTest, TakenIdentifiersAreReplacedAndTrashedItemsStayAsTheyWere) {
    // A backup carries identifiers: one names a live item with other content, one names a
    // trashed copy of the very same item.
    auto live = vault::new_item(vault::SecureNote{});
    live.title = "Live note";
    auto trashed = vault::new_item(vault::SecureNote{});
    trashed.title = "Trashed note";
    ASSERT_TRUE(holder.shared->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // The first error is passed on at once, so the assertion around the call covers all three
        // writes.
        if (auto r = vault::db::save_item(v, live); !r) return r;
        if (auto r = vault::db::save_item(v, trashed); !r) return r;
        return vault::db::mark_item_trashed(v, trashed.id, 1'700'000'000'000);
    }));
    auto clash = vault::new_item(vault::SecureNote{});
    // Same identifier, other title: writing this unchanged would hit the live note instead of
    // adding a second one.
    clash.id = live.id;
    clash.title = "Another note";
    auto again = trashed;  // equal to the trashed item, same id
    auto doc = vault::transfer::seal_backup(std::vector<vault::Item>{clash, again}, "pw",
                                            vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(doc.has_value());

    auto flow = make_flow();
    choose(*flow, *doc, "kestrava.backup");
    // The file is recognised as a backup from its content, and the preview has to wait until the
    // password has opened it.
    ASSERT_TRUE(std::holds_alternative<StepBackupPassword>(flow->state().step));
    flow->submit_password("pw");
    jobs.drain();
    const auto& p = preview(*flow);
    ASSERT_EQ(p.items.size(), 2u);  // a trashed item is no duplicate
    EXPECT_EQ(p.duplicates, 0u);
    EXPECT_NE(p.items[0].id, live.id);
    // The trashed item comes in under a new identifier. Under its old one the write would meet the
    // trashed row, which must stay as it was.
    EXPECT_NE(p.items[1].id, trashed.id);
    EXPECT_EQ(p.items[1].title, trashed.title);

    flow->confirm();
    jobs.drain();
    auto trash = holder.shared->with_unlocked(
        [](vault::db::OpenVault& v) { return vault::db::list_trashed_items(v); });
    ASSERT_TRUE(trash.has_value());
    ASSERT_EQ(trash->size(), 1u);
    // Compares the whole item and not just its identifier, so any change to the trashed copy would
    // show.
    EXPECT_EQ(trash->front().first, trashed);
    // The live note that was there before plus the two imported ones.
    EXPECT_EQ(holder.live().size(), 3u);
}

// A foreign export's identifiers are all drawn for the import: they ascend along the file, so
// each batch lands in one place of the vault's indexes; each one is still a fresh version-4
// identifier, and the items, their order and the vault's order stay the file's. A backup's
// identifiers are the items' own and stay with them.
TEST_F(ImportFlowTest, AForeignExportsIdentifiersAscendAlongTheFileAndABackupKeepsItsOwn) {
    std::vector<vault::Item> backed_up;
    for (int i = 0; i < 40; ++i) {
        auto note = vault::new_item(vault::SecureNote{});
        note.title = vault::SecretString("Note " + std::to_string(i));
        // With the other bytes equal, the first byte alone decides the order: it runs from 200
        // down to 161 over the 40 notes, the opposite of the file's order.
        note.id.bytes.fill(0);
        note.id.bytes[0] = static_cast<std::uint8_t>(200 - i);  // descending along the file
        // Bytes 6 and 8 carry the version and variant marks, so these made-up identifiers pass the
        // same checks as drawn ones: 0x40 >> 4 is 4 and 0x80 >> 6 is 2.
        note.id.bytes[6] = 0x40;
        note.id.bytes[8] = 0x80;
        backed_up.push_back(std::move(note));
    }
    auto backup = vault::transfer::seal_backup(backed_up, "pw", vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(backup.has_value());
    std::vector<std::pair<std::string, std::string>> logins;
    for (int i = 0; i < 60; ++i)
        logins.emplace_back("Site " + std::to_string(i), "user " + std::to_string(i));

    struct Case {
        std::string name;
        std::string bytes;
        std::string file;
        bool ascending;
    };
    const std::vector<Case> cases{
        {"csv", csv_of(60), "export.csv", true},
        {"1pux", testing_support::stored_zip({{"export.data", testing_support::onepux_document(logins)}}),
         "export.1pux", true},
        {"backup", *backup, "kestrava.backup", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one vault, which holds 0, 60 and then 120 items when they begin. The CSV
        // and the 1pux logins have the same titles, so they must differ elsewhere or the second
        // file would be taken for duplicates.
        const std::size_t before = holder.live().size();
        auto flow = make_flow();
        choose(*flow, c.bytes, c.file);
        // Reached by the backup alone. The foreign exports are in the preview already.
        if (std::holds_alternative<StepBackupPassword>(flow->state().step)) {
            flow->submit_password("pw");
            jobs.drain();
        }
        // A copy, not a reference: confirm() replaces the preview step, and the items are compared
        // with the vault after that.
        const auto items = preview(*flow).items;
        ASSERT_EQ(items.size(), c.ascending ? 60u : 40u);
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(items[i].title.view(),
                      (c.ascending ? "Site " : "Note ") + std::to_string(i));  // the file's order
            EXPECT_EQ(items[i].id.bytes[6] >> 4, 4);                           // version 4
            EXPECT_EQ(items[i].id.bytes[8] >> 6, 2);                           // RFC 4122 variant
            if (c.ascending && i > 0) {
                // Strictly less, so two equal identifiers in a row would fail as well as a wrong
                // order.
                EXPECT_LT(items[i - 1].id.bytes, items[i].id.bytes);
            } else if (!c.ascending) {
                EXPECT_EQ(items[i].id, backed_up[i].id);
            }
        }
        flow->confirm();
        jobs.drain();
        // The vault lists its rows in the order they were written: the file's.
        const auto stored = holder.live();
        ASSERT_EQ(stored.size(), before + items.size());
        // Rows of earlier cases come first, so this file's items start at the offset taken before
        // its import.
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(stored[before + i], items[i]);
    }
}

TEST_F(ImportFlowTest, NothingNewGivesAnEmptyPreviewThatCannotBeConfirmed) {
    auto flow = make_flow();
    choose(*flow, csv_of(3));
    // The first flow really writes the three items, which turns the same file into nothing but
    // duplicates for the second.
    flow->confirm();
    jobs.drain();
    auto second = make_flow();
    choose(*second, csv_of(3));
    const auto& p = preview(*second);
    EXPECT_TRUE(p.items.empty());
    EXPECT_EQ(p.duplicates, 3u);
    second->confirm();  // nothing to write: stays in the preview
    EXPECT_TRUE(std::holds_alternative<StepPreview>(second->state().step));
    // An empty queue shows that confirm() did not start a run at all, rather than one that wrote
    // nothing.
    EXPECT_TRUE(jobs.queue.empty());
}

TEST_F(ImportFlowTest, WritesInBatchesOf25WithOneNoticeAndGoesThroughIconsToDone) {
    auto flow = make_flow();
    // One more than a batch holds, so the run needs a second batch with a single item.
    choose(*flow, csv_of(26));
    ASSERT_EQ(preview(*flow).items.size(), 26u);
    flow->confirm();
    // The run is counted within confirm() itself, before any job has run, so there is no gap in
    // which another import window could be opened.
    EXPECT_EQ(windows.import_runs, 1u);
    ASSERT_TRUE(std::holds_alternative<StepImporting>(flow->state().step));
    EXPECT_EQ(flow->dismiss(), DismissEffect::Nothing);  // escape does nothing while writing

    // Has to be set before the queue is drained, as the end of the run looks at it: with 0 of 3
    // icons fetched the flow stops at the icons page instead of going straight to done.
    icons = std::pair<std::uint64_t, std::uint64_t>{0, 3};
    jobs.drain();
    // The total is shown at 0 before the first batch, then after 25 and after 26. Each entry comes
    // from a redraw, so a batch that did not ask for one would be missing here.
    EXPECT_EQ(progress, (std::vector<std::string>{"0 of 26", "25 of 26", "26 of 26"}));
    EXPECT_EQ(started, 1);
    // The two batches together cause one notice, given when the run ends.
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(windows.import_runs, 0u);
    EXPECT_EQ(tracked, std::vector<std::uint64_t>{26});
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(holder.live().size(), 26u);

    const auto* icon_step = std::get_if<StepIcons>(&flow->state().step);
    ASSERT_NE(icon_step, nullptr);
    EXPECT_EQ(icon_step->total, 3u);
    // Escape does not leave the icons page either. The window can be dismissed again once the done
    // page is reached.
    EXPECT_EQ(flow->dismiss(), DismissEffect::Nothing);
    // No progress left to report is what lets the next call move on to the done page.
    icons.reset();
    flow->advance_icons_step();
    // The pointer stays good for the rest of the test because deleting the export changes this
    // step in place and does not replace it.
    const auto* done = std::get_if<StepDone>(&flow->state().step);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->count, 26u);
    ASSERT_TRUE(done->export_path.has_value());

    // The plain export can be deleted once; a second press changes nothing.
    flow->delete_export();
    EXPECT_FALSE(std::filesystem::exists(*done->export_path));
    EXPECT_EQ(done->deleted, DeleteStatus::Deleted);
    flow->delete_export();
    EXPECT_EQ(done->deleted, DeleteStatus::Deleted);
    // The second press finds the file gone already. An empty log shows that it was not tried again
    // and reported as a failure.
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(flow->dismiss(), DismissEffect::CloseWindow);
}

// Thirty items make batches of 25 and 5. Item 27 is made known to the server beforehand, so the
// first batch succeeds and the second is refused.
TEST_F(ImportFlowTest, IntoASpaceAnItemTheServerKnowsFailsItsBatchAndEarlierBatchesStay) {
    const ImportSpace team{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, "Team"};
    auto flow = make_flow({team});
    choose(*flow, csv_of(30));
    const auto& items = preview(*flow).items;
    ASSERT_EQ(items.size(), 30u);
    // Copied now because items refers into the preview, which is gone once the run has started.
    const auto first_id = items[0].id;
    vault::db::ServerItemRow known;
    // Sharing the identifier is what causes the clash. The remaining fields just make up a row
    // that the table accepts.
    known.id = items[27].id;  // in the second batch
    known.version = 1;
    known.key_epoch = 1;
    known.ciphertext = {1, 2, 3};
    known.wrapped_key.ciphertext.assign(48, 0x33);
    known.owner = {vault::MemberKind::User, {}};
    known.grantee = {vault::GranteeKind::User, {}};
    known.level = vault::ShareLevel::Edit;
    ASSERT_TRUE(holder.shared->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::store_server_item(v, known, true); }));

    flow->toggle_menu();
    EXPECT_TRUE(flow->state().menu_open);
    EXPECT_EQ(flow->dismiss(), DismissEffect::CloseMenu);  // escape closes only the menu
    EXPECT_EQ(closes, 0);
    flow->toggle_menu();
    // Team is the first space passed in but has index 1, so index 0 belongs to a destination
    // listed ahead of the spaces.
    flow->pick(1);
    EXPECT_FALSE(flow->state().menu_open);
    EXPECT_EQ(destination_name(flow->state()), "Team");

    flow->confirm();
    jobs.drain();
    ASSERT_EQ(logged.size(), 1u);
    // The log gets the exact reason, while the window below shows the general internal error text.
    EXPECT_EQ(logged[0], "the server answered 409: move_required");
    ASSERT_TRUE(std::holds_alternative<StepChoose>(flow->state().step));
    EXPECT_EQ(std::get<StepChoose>(flow->state().step).error, i18n::tr("errors.internal"));
    // The 25 items of the first batch stay: the refusal undoes its own batch and not those before
    // it.
    EXPECT_EQ(holder.live().size(), 25u);
    EXPECT_EQ(notices, 1);
    // Nothing is reported as imported, although 25 items were written. The count is sent only for
    // a run that ends well.
    EXPECT_TRUE(tracked.empty());
    // Reads back where the first item is bound for, to show that the earlier batch kept the space
    // that was picked.
    auto destination = holder.shared->with_unlocked(
        [&](vault::db::OpenVault& v) { return vault::db::read_destination(v, first_id); });
    ASSERT_TRUE(destination.has_value());
    EXPECT_EQ(*destination, std::optional<vault::db::Id16>(team.id));
}

TEST_F(ImportFlowTest, LockingMidRunStopsQuietlyKeepsEarlierBatchesAndBlocksANewWindowUntilTheEnd) {
    auto flow = make_flow();
    choose(*flow, csv_of(60));
    flow->confirm();
    // Sixty items make batches of 25, 25 and 10. One step runs the first and leaves the rest of
    // the run waiting.
    ASSERT_TRUE(jobs.step());  // the first batch
    // The window goes away with the lock; the run still owes its count.
    flow.reset();
    // The second argument is the same in both checks, so the difference between them comes from
    // the run count, which is still 1 here.
    EXPECT_FALSE(may_open_import_window(windows, true));
    // Takes the open vault out of the shared holder, and open_vault answers null from the next
    // line on. The next batch therefore finds nothing to write to.
    auto taken = holder.shared->take();
    vault_open = false;
    jobs.drain();
    // Locking is an ordinary way for a run to stop, so it must not appear in the log as a failure.
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(windows.import_runs, 0u);
    EXPECT_TRUE(may_open_import_window(windows, true));
    // The vault is put back so that its rows can be counted: the first batch is there and no later
    // one.
    holder.shared->install(std::move(*taken));
    EXPECT_EQ(holder.live().size(), 25u);
}

TEST_F(ImportFlowTest, BackupPasswordStep) {
    auto items = std::vector<vault::Item>{vault::new_item(vault::SecureNote{})};
    items[0].title = "Kept note";
    auto doc = vault::transfer::seal_backup(items, "right", vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(doc.has_value());

    auto flow = make_flow();
    choose(*flow, *doc, "kestrava-backup.json");
    ASSERT_TRUE(std::holds_alternative<StepBackupPassword>(flow->state().step));
    // An empty password is turned away without queuing a job, so no key derivation is spent on it.
    flow->submit_password("");
    EXPECT_TRUE(jobs.queue.empty());
    flow->submit_password("wrong");
    flow->submit_password("wrong again");  // ignored while the first opening runs
    // One job for two presses: the second password is dropped and not kept for later, so the
    // answer below belongs to "wrong".
    EXPECT_EQ(jobs.queue.size(), 1u);
    jobs.drain();
    // The shake marks a wrong password. The test on refused headers expects none, since there the
    // file is at fault.
    EXPECT_EQ(shakes, 1);
    EXPECT_EQ(std::get<StepBackupPassword>(flow->state().step).error, "Wrong backup password.");
    // The step survives a wrong password with the file still at hand, so the right one can be
    // tried without choosing the file again.
    flow->submit_password("right");
    jobs.drain();
    ASSERT_EQ(preview(*flow).items.size(), 1u);
    EXPECT_EQ(preview(*flow).source, ImportSource::Backup);
    flow->confirm();
    icons.reset();
    jobs.drain();
    const auto* done = std::get_if<StepDone>(&flow->state().step);
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->export_path.has_value());  // no offer to delete an encrypted backup

    // The same backup once more: its one item is in the vault now, so opening it works and leaves
    // nothing to import.
    auto second = make_flow();
    choose(*second, *doc, "kestrava-backup.json");
    second->submit_password("right");
    jobs.drain();
    EXPECT_TRUE(preview(*second).items.empty());
}

TEST_F(ImportFlowTest, BackupHeadersThatAreRefusedBeforeAnyDerivation) {
    auto doc = vault::transfer::seal_backup(std::vector<vault::Item>{}, "pw", vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(doc.has_value());
    // Edits a copy of the sealed text and leaves doc as it was. The search text must match the
    // file's spacing exactly, and the check reports a mismatch before replace() throws on the
    // missing position.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = *doc;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos);
        return text.replace(at, from.size(), to);
    };
    // The second case asks for 4194304 KiB, which is 4 GiB, in place of 64 KiB.
    const struct {
        std::string bytes;
        const char* key;
    } cases[] = {
        {replaced("\"version\": 1", "\"version\": 2"), "errors.importNewerVersion"},
        {replaced("\"memory_kib\": 64", "\"memory_kib\": 4194304"), "errors.importInvalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto flow = make_flow();
        choose(*flow, c.bytes, "backup.json");
        // A header that will be refused still counts as a backup when the file is read. The
        // refusal comes with the password.
        ASSERT_TRUE(std::holds_alternative<StepBackupPassword>(flow->state().step));
        const auto begun = std::chrono::steady_clock::now();
        flow->submit_password("pw");
        jobs.drain();
        // 4 GiB of Argon2 memory would take seconds and fail under the sanitizers.
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
        EXPECT_EQ(std::get<StepBackupPassword>(flow->state().step).error, i18n::tr(c.key));
        EXPECT_EQ(shakes, 0);
    }
}

TEST_F(ImportFlowTest, ChoosingTwiceWhileReadingAndCancellingThePanel) {
    auto flow = make_flow();
    ASSERT_TRUE(flow->choose_pressed());
    // The panel is still open, and a second one must not be opened beside it.
    EXPECT_FALSE(flow->choose_pressed());
    EXPECT_EQ(flow->dismiss(), DismissEffect::Nothing);  // the open panel is not a reading to stop
    // An empty optional means that the panel was cancelled. The flow becomes free again and shows
    // no error, since nothing went wrong.
    flow->file_chosen(std::nullopt);
    EXPECT_FALSE(flow->state().busy);
    EXPECT_EQ(std::get<StepChoose>(flow->state().step).error, std::nullopt);

    const auto bad = holder.folder.path() / "bad.zip";
    // A well-formed zip with no export in it, so the refusal is about the content and not about a
    // damaged archive.
    write_bytes(bad, testing_support::stored_zip({{"readme.txt", "hi"}}));
    ASSERT_TRUE(flow->choose_pressed());
    flow->file_chosen(bad);
    // The read is queued and has not run yet, and a new choice is refused during this time too.
    EXPECT_FALSE(flow->choose_pressed());
    jobs.drain();
    EXPECT_EQ(std::get<StepChoose>(flow->state().step).error, i18n::tr("errors.importUnrecognized"));
    EXPECT_EQ(holder.live().size(), 0u);
}

TEST_F(ImportFlowTest, AResultForAClosedWindowIsDropped) {
    auto flow = make_flow();
    ASSERT_TRUE(flow->choose_pressed());
    const auto path = holder.folder.path() / "a.csv";
    write_bytes(path, csv_of(1));
    flow->file_chosen(path);
    // This drops the one owning pointer the test has while the read is still queued. The job must
    // cope with the flow being gone.
    flow.reset();
    jobs.drain();  // no window to apply to: nothing happens, nothing crashes
    EXPECT_EQ(holder.live().size(), 0u);
}

// Escape (or Cancel) while the file is read or compared with the vault: the window is back at
// the choice at once, the answers that come later are dropped, and the vault is as it was.
TEST_F(ImportFlowTest, StoppingALongReadWritesNothing) {
    auto kept = vault::new_item(vault::SecureNote{});
    kept.title = "Kept";
    ASSERT_TRUE(
        holder.shared->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, kept); }));
    // The vault holds one item from the start, so a stop that removed something would be noticed
    // as well as one that wrote something.
    const std::size_t before = holder.live().size();
    struct Case {
        const char* name;
        int jobs_before_stop;  // 0: the read waits; 1: the comparison waits
        bool escape;
    };
    const Case kCases[] = {{"escape while reading", 0, true},
                           {"cancel while reading", 0, false},
                           {"escape while comparing", 1, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto flow = make_flow();
        const auto path = holder.folder.path() / "long.csv";
        write_bytes(path, csv_of(5000));
        ASSERT_TRUE(flow->choose_pressed());
        flow->file_chosen(path);
        // With one step the read is done and the comparison is queued, with none the read itself
        // is still queued. Both stages count as busy.
        for (int i = 0; i < c.jobs_before_stop; ++i) ASSERT_TRUE(jobs.step());
        ASSERT_TRUE(flow->state().busy);
        if (c.escape)
            EXPECT_EQ(flow->dismiss(), DismissEffect::StopReading);
        else
            flow->stop_reading();
        // Checked before the queue is drained: the window is free at once and does not wait for
        // the abandoned job.
        EXPECT_FALSE(flow->state().busy);
        EXPECT_EQ(std::get<StepChoose>(flow->state().step).error, std::nullopt);
        // The abandoned jobs do run here. What they deliver must not bring up a preview that the
        // user has given up.
        jobs.drain();
        EXPECT_TRUE(std::holds_alternative<StepChoose>(flow->state().step));
        flow->confirm();  // nothing to confirm
        jobs.drain();
        EXPECT_EQ(holder.live().size(), before);
        // No run was ever started, in this case or in the ones before it, as the counter is not
        // reset between them.
        EXPECT_EQ(started, 0);
        // The window takes the next file as usual.
        ASSERT_TRUE(flow->choose_pressed());
        flow->file_chosen(path);
        jobs.drain();
        // The second read of the same file gives the full preview, so having stopped once does not
        // make the flow drop later answers.
        EXPECT_EQ(preview(*flow).items.size(), 5000u);
    }
}

// Items that share everything the duplicate test looks at first (the title) reach the preview
// at once, however many: the comparison is linear in the items.
TEST_F(ImportFlowTest, AHundredThousandItemsOfOneTitleReachThePreview) {
    auto flow = make_flow();
    std::string text = "name,username,password\n";
    for (int i = 0; i < 100'000; ++i) text += "Same,user " + std::to_string(i) + ",pw\n";
    // Repeats the row written for i = 7, so the one repeat has to be found among 100,000 rows
    // whose titles are all equal. Comparing each pair would take about 5 billion comparisons.
    text += "Same,user 7,pw\n";
    choose(*flow, text);
    const auto& p = preview(*flow);
    EXPECT_EQ(p.items.size(), 100'000u);
    EXPECT_EQ(p.repeated, 1u);
    // The last item is still the last row, so the search for repeats keeps the file's order.
    EXPECT_EQ(std::get<vault::Login>(p.items[99'999].content).username.view(), "user 99999");
}

// What the done page offers once the file still holds something the vault does not.
TEST_F(ImportFlowTest, DeletingAFileThatStillHoldsSomethingAsksFirst) {
    struct Case {
        const char* name;
        std::string text;
        bool asks;
        std::vector<std::string> kept_columns = {};
    };
    // The second and third rows agree in name, user and password, yet the third is not a
    // duplicate: the second was stored with its Group field. If they were equal, the preview would
    // be empty and confirm() would not lead to the done page.
    const Case kCases[] = {
        {"everything came over", csv_of(2), false},
        {"a column kept as fields", "name,username,password,Group\nA,ana,pw,Work\n", true, {"Group"}},
        {"a value past the header", "name,username,password\nA,ana,pw,stray\n", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto flow = make_flow();
        // Each case gets a file name of its own, so the checks on whether the file exists cannot
        // see that of another case.
        choose(*flow, c.text, std::string(c.name) + ".csv");
        EXPECT_EQ(preview(*flow).kept_columns, c.kept_columns);
        flow->confirm();
        jobs.drain();
        flow->advance_icons_step();
        auto* done = std::get_if<StepDone>(&flow->state().step);
        ASSERT_NE(done, nullptr);
        // What was left behind decides whether deletion asks first. With nothing left, the first
        // press deletes.
        EXPECT_EQ(!done->left_behind.empty(), c.asks);
        // With something left, this press just sets confirming and leaves the file alone; the
        // second press, inside the branch below, deletes it.
        flow->delete_export();
        if (c.asks) {
            EXPECT_TRUE(done->confirming);
            EXPECT_TRUE(std::filesystem::exists(*done->export_path));
            // Asking is of use only if the page can say what would be lost, so there must be lines
            // to show.
            EXPECT_FALSE(left_behind_lines(done->left_behind).empty());
            flow->delete_export();
        }
        EXPECT_EQ(done->deleted, DeleteStatus::Deleted);
        EXPECT_FALSE(std::filesystem::exists(*done->export_path));
    }
}

// A backup of another account restored here: that account's own spare-key items stay out, so
// this account lists no second pair of keys that are not its own; everything else comes in,
// and the preview's rows, its button and the done page count the same items.
TEST_F(ImportFlowTest, AnotherAccountsSpareKeysStayOutOfARestoredBackup) {
    const std::string own = holder.account.row.email;
    auto code = [](std::string_view email, std::string_view prefix, std::uint8_t seed) {
        vault::Key16 key{};
        // Fills the key's 16 bytes with one value. Different seeds give different keys, so no item
        // is taken for a repeat of another.
        std::fill(key.data(), key.data() + 16, seed);
        auto item = vault::new_item(
            vault::AccountCode{vault::SecretString(email), vault::format_secret_key(key, prefix)});
        item.title = "Kestrava account key";
        return item;
    };
    auto note = vault::new_item(vault::SecureNote{});
    note.title = "A note";
    const std::vector<vault::Item> items{code("first@example.com", vault::kAccountKeyPrefix, 1),
                                         code("first@example.com", vault::kRecoveryCodePrefix, 2), note,
                                         code(own, vault::kAccountKeyPrefix, 3)};
    auto doc = vault::transfer::seal_backup(items, "pw", vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(doc.has_value());
    auto flow = make_flow();
    choose(*flow, *doc, "first.backup");
    flow->submit_password("pw");
    jobs.drain();
    const auto& p = preview(*flow);
    EXPECT_EQ(p.other_account_keys, 2u);
    ASSERT_EQ(p.items.size(), 2u);
    // The excluded items stood before the note in the file. They are gone from the list and leave
    // no gap, so the note is now first.
    EXPECT_EQ(p.items[0].title, note.title);
    flow->confirm();
    jobs.drain();
    flow->advance_icons_step();
    // Two and not four: the done page counts what was written, as the preview did.
    EXPECT_EQ(std::get<StepDone>(flow->state().step).count, 2u);
    EXPECT_EQ(holder.live().size(), 2u);
}

// A file refused once read, and a run at its end, hand the heap's pages back only after what
// they built is freed: no field of the file holds its column's label any more by then.
TEST_F(ImportFlowTest, ARefusalAndTheEndOfARunGiveBackWhatTheyRead) {
    const std::string header = "name,password,Branch office reference";
    std::string past_cap = header;
    // With the branch column this makes 991 columns that are kept as fields, the same number of
    // values as each row below adds.
    for (int c = 0; c < 990; ++c) past_cap += ",Column " + std::to_string(c);
    past_cap += "\n";
    // Rows are added until the text passes 220,000 bytes. At about 1,990 bytes a row that is some
    // 105 rows, or about 104,000 kept values in a fairly small file: it is the number of values
    // that goes over the limit.
    for (int i = 0; past_cap.size() < 220'000; ++i) {
        past_cap += "Site " + std::to_string(i) + ",pw";
        for (int c = 0; c < 991; ++c) past_cap += ",v";
        past_cap += "\n";
    }
    struct Case {
        const char* name;
        std::string file;
        bool written;
    };
    const Case cases[] = {
        {"more kept values than the file's size allows", past_cap, false},
        {"written and done", header + "\nMail,pw,ref-1\nBank,pw,ref-2\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the comparisons below can ask for exactly one hand-back.
        gave_back.clear();
        // The number of labels alive before the flow exists. Comparing with it and not with zero
        // leaves room for labels held elsewhere.
        const std::size_t before = vault::SharedLabel::live_texts();
        auto flow = make_flow();
        choose(*flow, c.file);
        if (!c.written) {
            ASSERT_TRUE(std::holds_alternative<StepChoose>(flow->state().step));
            EXPECT_EQ(std::get<StepChoose>(flow->state().step).error,
                      import_failure_text(ReadFailed{
                          .error = ImportError::TooLarge, .limit = ImportLimit::Values, .columns = {}}));
            // One hand-back, made when the count was down to its starting value again, so the
            // refused file's items were freed first.
            EXPECT_EQ(gave_back, std::vector<std::size_t>{before});
            continue;
        }
        ASSERT_EQ(preview(*flow).items.size(), 2u);
        // Memory is not handed back at the preview, since the items are still needed for the
        // write.
        EXPECT_TRUE(gave_back.empty());  // the preview holds the items
        flow->confirm();
        jobs.drain();
        ASSERT_TRUE(std::holds_alternative<StepDone>(flow->state().step));
        // The refused file never started a run, so the one notice is from this case.
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(gave_back, std::vector<std::size_t>{before});
        EXPECT_EQ(holder.live().size(), 2u);
    }
}

TEST_F(ImportFlowTest, ARefusedCsvNamesItsColumns) {
    auto flow = make_flow();
    choose(*flow, "Title,Web Site\nMail,https://mail.example\n");
    // The message lists the columns the file does have, which are header names and not values from
    // its rows.
    EXPECT_EQ(std::get<StepChoose>(flow->state().step).error,
              i18n::tr("errors.importNoLoginColumns", {{"columns", "Title, Web Site"}}));
    EXPECT_NE(i18n::tr("errors.importNoLoginColumns"), "errors.importNoLoginColumns");
}

// What the window says of a file it refuses holds none of the file's values: a file without a
// header row is said to have none, and a text of another encoding is named.
TEST_F(ImportFlowTest, RefusalsSayWhatIsWrongAndShowNoValue) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string key;
    };
    std::string utf16 = "\xFF\xFE";
    // Adds a zero byte after each character, which is little-endian UTF-16 for plain ASCII and
    // agrees with the mark FF FE in front.
    for (char c : std::string("name,password\nMail,hunter2\n")) utf16 += std::string{c, '\0'};
    std::string utf16_unmarked;
    // Here the zero byte comes first, so this text is big-endian. With no mark, the encoding has
    // to be told from the pattern of zero bytes.
    for (char c : std::string("name,password\nMail,hunter2\n")) utf16_unmarked += std::string{'\0', c};
    // The binary case gives its length, 12, because the text contains a zero byte and would end
    // there otherwise. The Email and password rows hold words that look like column names but are
    // data, so one such word must not make a row pass for a header.
    const Case kCases[] = {
        {"no header row", "Work,Mail,ana@example.com,hunter2,https://mail.example\n",
         "errors.importNoHeaderRow"},
        {"UTF-16 with its mark", utf16, "errors.importUtf16"},
        {"UTF-16 without a mark", utf16_unmarked, "errors.importUtf16"},
        {"Latin-1", "name,username,password\nCaf\xE9,ana,hunter2\n", "errors.importNotUtf8"},
        {"not text at all", std::string("\x01\x02\xFF\xFE\x00hunter2", 12), "errors.importUnrecognized"},
        {"a folder Email on the first row",
         "Email,Gmail,ana@gmail.example,hunter2,https://mail.example/,n1\n", "errors.importNoHeaderRow"},
        {"a password password on the first row",
         "Router,admin,password,http://192.168.1.1/\nHome,ana,hunter2,\n", "errors.importNoHeaderRow"},
        {"semicolons", "name;url;username;password\nMail;https://mail.example;ana;hunter2\n",
         "errors.importSemicolons"},
        {"tabs", "name\turl\tusername\tpassword\nMail\thttps://mail.example\tana\thunter2\n",
         "errors.importTabs"},
    };
    // Both languages are tried because the message is a translated text, and a value could slip
    // into either.
    for (const char* locale : {"en", "pt-BR"}) {
        i18n::set_current_locale(locale);
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(locale) + ": " + c.name);
            auto flow = make_flow();
            choose(*flow, c.bytes);
            const auto& error = std::get<StepChoose>(flow->state().step).error;
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(*error, i18n::tr(c.key));
            // Makes sure that the key has a translation in this language. If it had none, both
            // sides of the comparison above would be the bare key.
            EXPECT_NE(i18n::tr(c.key), c.key);
            // "hunter2" stands for a password and "admin" for a user name in the files above.
            // Neither may be repeated in what the window says.
            EXPECT_EQ(error->find("hunter2"), std::string::npos);
            EXPECT_EQ(error->find("admin"), std::string::npos);
        }
    }
    i18n::set_current_locale("en");
    // The separator's texts say which one and ask for commas.
    EXPECT_NE(i18n::tr("errors.importSemicolons").find("semicolons (;)"), std::string::npos);
    EXPECT_NE(i18n::tr("errors.importTabs").find("tabs"), std::string::npos);
    i18n::set_current_locale("pt-BR");
    EXPECT_NE(i18n::tr("errors.importSemicolons").find("ponto e vírgula (;)"), std::string::npos);
    EXPECT_NE(i18n::tr("errors.importTabs").find("tabulações"), std::string::npos);
    i18n::set_current_locale("en");
}

// A thousand kept columns are named by a few and counted; the done page says in the past
// tense what was left out.
TEST_F(ImportFlowTest, KeptColumnNotesAreShortAndTheDonePageSpeaksOfThePast) {
    std::string header = "name,username,password";
    std::string row = "A,ana,pw";
    // Twenty unknown columns with a value each. The row used further down adds one more value,
    // beyond the last column that has a name.
    for (int i = 0; i < 20; ++i) {
        header += ",c" + std::to_string(i);
        row += ",v";
    }
    const std::vector<std::string> notes = column_notes(
        [] {
            std::vector<std::string> names;
            for (int i = 0; i < 998; ++i) names.push_back("c" + std::to_string(i));
            return names;
        }(),
        0);
    ASSERT_EQ(notes.size(), 1u);
    // Eight names are shown and the rest counted: 998 - 8 = 990.
    EXPECT_EQ(notes[0], i18n::tr("importWindow.keptColumnsMany", {{"count", "998"}}) +
                            " c0, c1, c2, c3, c4, c5, c6, c7 " +
                            i18n::tr("importWindow.andMore", {{"count", "990"}}));
    // Two names fit within the eight, so both are listed and nothing is said about more.
    EXPECT_EQ(column_notes({"a", "b"}, 0)[0],
              i18n::tr("importWindow.keptColumnsMany", {{"count", "2"}}) + " a, b");
    // Long names are cut as a refusal cuts them, never inside a character: nine names of 3,000
    // characters make a note of a few hundred.
    const std::string accented = std::string(39, 'x') + "\xC3\xA9tail";  // é across the cut
    std::vector<std::string> long_names(9, std::string(3000, 'n'));
    // The accented letter takes up bytes 40 and 41, so a cut after 40 bytes would split it. The
    // name is expected to end before it, after 39 characters.
    long_names[1] = accented;
    const auto cut = column_notes(long_names, 0);
    ASSERT_EQ(cut.size(), 1u);
    // Nine names again show eight and count one. The long ones are cut to 40 characters each and
    // the accented one to 39.
    EXPECT_EQ(cut[0], i18n::tr("importWindow.keptColumnsMany", {{"count", "9"}}) + " " +
                          std::string(40, 'n') + ", " + std::string(39, 'x') + ", " + std::string(40, 'n') +
                          ", " + std::string(40, 'n') + ", " + std::string(40, 'n') + ", " +
                          std::string(40, 'n') + ", " + std::string(40, 'n') + ", " + std::string(40, 'n') +
                          " " + i18n::tr("importWindow.andMore", {{"count", "1"}}));

    auto flow = make_flow();
    choose(*flow, header + "\n" + row + ",stray\n");
    flow->confirm();
    jobs.drain();
    flow->advance_icons_step();
    const auto* done = std::get_if<StepDone>(&flow->state().step);
    ASSERT_NE(done, nullptr);
    const auto lines = left_behind_lines(done->left_behind);
    // One line for the columns kept as fields and one for the stray value, in this order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "1 value past the last named column was left out.");
    LeftBehind all;
    // Gives each of these counts a value of 2, so that their lines appear and use the plural.
    all.archived = all.attachments = all.unsupported_passkeys = all.other_account_keys = 2;
    for (const auto& line : left_behind_lines(all)) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("will"), std::string::npos);
        // Needs a check of its own, because "won't" does not contain "will".
        EXPECT_EQ(line.find("won't"), std::string::npos);
    }
}

// The end of a range is not part of it: 26 items give {0, 25} and {25, 26}, with item 25 in the
// second range alone. Exactly 25 items must not add an empty range, and 51 split into 25, 25 and
// 1.
TEST(ImportBatches, RangesOf25) {
    EXPECT_TRUE(import_batches(0).empty());
    EXPECT_EQ(import_batches(25), (std::vector<BatchRange>{{0, 25}}));
    EXPECT_EQ(import_batches(26), (std::vector<BatchRange>{{0, 25}, {25, 26}}));
    EXPECT_EQ(import_batches(51).size(), 3u);
}

}  // namespace
}  // namespace kestrava::transfer
