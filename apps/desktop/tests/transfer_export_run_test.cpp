// The export run against a real vault and device secrets, with small backup parameters and the
// jobs run by hand: the password check gates everything, the backup opens again with every
// exportable item equal, the CSV is plain and private, and the failures (an unreadable service
// row, a write that cannot complete, a closed window) write nothing and say so.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "../../../sync/tests/circle_support.hpp"
#include "account/account_state.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "kestrava/vault/transfer/csv_export.hpp"
#include "transfer/export/export_run.hpp"
#include "transfer/import_read.hpp"
#include "transfer_import_support.hpp"

namespace kestrava::transfer::exporting {
namespace {

namespace st = sync::testing;

// Runs whole exports from the request to the file on disk, with a recording window in place of the
// real one and a job queue that the test steps by hand. A run checks the master password, reads
// the items, encodes the file, asks the window for a path and writes there, and the tests stop it
// or break it at one of these stages. The outcome is read in three places: the window's form state
// and counters, the list of tracked formats, and the output folder. Nothing moves between jobs
// until a test calls step() or drain(), so faults can be placed exactly between two stages.
constexpr const char* kMaster = "correct horse";
constexpr const char* kBackupPassword = "a long backup pass";
// The written backup records its parameters, and one test reads memory_kib back to see that these
// were used.
constexpr vault::KdfParams kSmallExportKdf{64, 1, 1};

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mask 07777 keeps the setuid, setgid and sticky bits too, so a comparison with 0600 also
// shows that none of those is set.
mode_t file_mode(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// A window that records what the run tells it and keeps the same record the real one draws.
class RecordingWindow final : public ExportWindowTarget {
  public:
    // Counted apart from fail(): both leave an error on the form, and the count tells a wrong
    // password from another failure.
    void reject_password(std::string message) override {
        ++shakes;
        export_rejected(state, std::move(message));
    }
    void fail() override { export_failed(state); }
    void cancel() override {
        ++cancels;
        export_cancelled(state);
    }
    void finish(std::filesystem::path path, ExportFormat format) override {
        export_finished(state, std::move(path), format);
    }
    // Answers within the call, where a real dialog would answer later. The name is suggested for
    // the clock's epoch, so its date is fixed at 1970-01-01.
    void prompt_path(ExportFormat format,
                     std::function<void(std::optional<std::filesystem::path>)> answer) override {
        ++prompts;
        suggested = suggested_export_name(format, std::chrono::system_clock::time_point{});
        // The last moment before the run learns the path, where a test can change the conditions
        // for the write alone.
        if (before_answer) before_answer();
        answer(chosen);
    }

    ExportFormState state;
    // Empty stands for a user who cancels the file dialog.
    std::optional<std::filesystem::path> chosen;
    std::function<void()> before_answer;
    std::string suggested;
    int shakes = 0, cancels = 0, prompts = 0;
};

// Consecutive bytes from `first`: 0x10 gives 0x10, 0x11, 0x12 and so on. Ids starting at 0x10 and
// 0x11 differ in every position, though their values overlap.
vault::IdBytes numbered_id(std::uint8_t first) {
    vault::IdBytes id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

// The notes are derived from the title, so a title of "Note" must come back with "note of Note".
vault::Item note_item(std::string_view title) {
    auto item = vault::new_item(vault::SecureNote{});
    item.title = title;
    item.notes = vault::SecretString("note of " + std::string(title));
    return item;
}

// The kind decides whether `owner` is an account's id or a space's; the grantee is written as a
// User with the same id in both cases.
vault::db::ServerItemRow service_row(const vault::ItemId& id, vault::MemberKind kind,
                                     const vault::IdBytes& owner) {
    vault::db::ServerItemRow row;
    row.id = id;
    row.version = 1;
    row.key_epoch = 1;
    row.owner = vault::Owner{kind, owner};
    row.grantee = vault::Grantee{vault::GranteeKind::User, owner};
    row.wrapped_key.ciphertext.assign(48, 0x01);  // the stored form needs a wrapped key's shape
    return row;
}

// Holds one vault, its account state and one window for each test. A test calls store() first,
// then start(), which queues work, and then steps or drains the jobs; the window's state means
// nothing before that.
class ExportRun : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set_current_locale("en");
        accounts = std::make_shared<account::AccountState>(
            holder.folder.path(), settings::PasswordEvery::TwoWeeks, enclave, device);
        // Set before any run starts, so that deriving the backup key stays quick.
        accounts->export_kdf = kSmallExportKdf;
        std::array<std::uint8_t, 32> device_key{};
        ASSERT_TRUE(account::save_device_secrets(accounts->device_secrets, holder.account.account_key.span(),
                                                 device_key, std::nullopt)
                        .has_value());
        // A folder apart from the vault's own files, so that an emptiness check or an entry count
        // sees just what the export wrote.
        out = holder.folder.path() / "out";
        std::filesystem::create_directory(out);
        window->chosen = out / "export.file";
    }

    void start(std::string_view master, ExportFormat format, std::string_view backup = kBackupPassword) {
        // The form turns this on when it accepts a submit. It is set by hand here because the
        // tests skip the form, and they check that each ending they look at turns it off again.
        window->state.saving = true;
        ExportRequest request{vault::SecretString(master), vault::SecretString(backup), format, accounts,
                              holder.shared};
        ExportRunServices services;
        // Jobs wait in the test's queue instead of going to a thread, which makes the order of the
        // stages repeatable.
        services.run_job = [this](Job job) { jobs.run(std::move(job)); };
        services.track_exported = [this](ExportFormat f) { tracked.push_back(f); };
        run_export(std::move(request), window, std::move(services));
    }

    // Saves the items, with the service rows and cached spaces given; trashes `trashed`.
    void store(const std::vector<vault::Item>& items, const std::vector<vault::db::ServerItemRow>& rows = {},
               const std::vector<st::CachedRow>& spaces = {}, const vault::Item* trashed = nullptr) {
        // The lambda returns void, as ASSERT needs, and a failed ASSERT leaves just the lambda.
        // Items go in before the rows that refer to them, and the trash mark comes last.
        st::under_lock(*holder.shared, [&](vault::db::OpenVault& v) {
            for (const auto& item : items) ASSERT_TRUE(vault::db::save_item(v, item).has_value());
            for (const auto& row : rows) ASSERT_TRUE(vault::db::store_server_item(v, row, true).has_value());
            if (!spaces.empty()) {
                ASSERT_TRUE(st::cache_circles(v, spaces).has_value());
            }
            if (trashed) {
                ASSERT_TRUE(vault::db::mark_item_trashed(v, trashed->id, 1'700'000'000'000).has_value());
            }
        });
    }

    // Members are destroyed in reverse order, so the jobs go first, then the account state, then
    // the keys it was built with, and last the vault with its folder. Moving `holder` down would
    // remove the folder while the others still exist.
    testing_support::VaultHolder holder;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> accounts;
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    testing_support::ManualJobs jobs;
    std::vector<ExportFormat> tracked;
    std::filesystem::path out;
};

// The password differs from the right one in its last letter alone. The single step is the check,
// and the empty queue after it shows that a refusal ends the run there.
TEST_F(ExportRun, AWrongMasterPasswordReadsAndDerivesNothing) {
    store({note_item("Kept")});
    start("correct horsf", ExportFormat::EncryptedBackup);
    ASSERT_TRUE(jobs.step());  // the check
    EXPECT_TRUE(jobs.queue.empty()) << "no item read and no backup key derivation follow";
    EXPECT_EQ(window->shakes, 1);
    ASSERT_TRUE(window->state.error);
    EXPECT_EQ(window->state.error->field, ExportField::MasterPassword);
    EXPECT_EQ(window->state.error->message, "Wrong master password.");
    EXPECT_FALSE(window->state.saving);
    EXPECT_EQ(window->prompts, 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

// Six items go in and four come out. The trashed one is dropped, and so is the one in the space
// where the account is a plain member; the one in the space where it is an admin stays, as do the
// archived one and the one the account itself owns on the service.
TEST_F(ExportRun, TheBackupOpensWithEveryExportableItem) {
    const auto& own = holder.account;
    const auto member_space = st::local_circle(numbered_id(0x10), numbered_id(0x10), 2);
    const auto admin_space = st::local_circle(numbered_id(0x11), numbered_id(0x11), 3);
    const auto signer = own.keyset.signing_key;
    auto login = vault::new_item(vault::Login{});
    login.title = "Mail";
    std::get<vault::Login>(login.content).username = "ana";
    // Holds a letter beyond ASCII, a comma and quotes, which the encoding has to carry through
    // unchanged.
    std::get<vault::Login>(login.content).password = "pw ä,\"x\"";
    auto archived = note_item("Archived"), trashed = note_item("Trashed"), synced = note_item("Synced"),
         members_only = note_item("Space, member"), admins = note_item("Space, admin");
    archived.archived_at = 1'700'000'000'000;
    store({login, archived, trashed, synced, members_only, admins},
          {service_row(synced.id, vault::MemberKind::User, own.row.id),
           service_row(members_only.id, vault::MemberKind::Space, member_space.id),
           service_row(admins.id, vault::MemberKind::Space, admin_space.id)},
          {st::space_row(st::space_record(member_space, signer, own.row.id, "member")),
           st::space_row(st::space_record(admin_space, signer, own.row.id, "admin"))},
          &trashed);

    start(kMaster, ExportFormat::EncryptedBackup);
    jobs.drain();
    // On a failure this prints the message the run left on the form.
    ASSERT_TRUE(window->state.saved) << (window->state.error ? window->state.error->message : "");
    EXPECT_EQ(window->state.saved->path, *window->chosen);
    EXPECT_EQ(window->state.saved->format, ExportFormat::EncryptedBackup);
    EXPECT_FALSE(window->state.saving);
    EXPECT_EQ(tracked, std::vector<ExportFormat>{ExportFormat::EncryptedBackup});
    EXPECT_EQ(file_mode(*window->chosen), 0600u);

    const std::string file = file_text(*window->chosen);
    const auto doc = nlohmann::json::parse(file);
    EXPECT_EQ(doc["kdf"]["salt"].get<std::string>().size(), 22u);
    EXPECT_EQ(doc["nonce"].get<std::string>().size(), 32u);
    EXPECT_EQ(doc["kdf"]["memory_kib"].get<std::uint32_t>(), kSmallExportKdf.memory_kib);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                              file.size());
    // Differs from the right password in the case of its last letter, so the file has to refuse
    // near misses too.
    EXPECT_FALSE(vault::transfer::open_backup(bytes, "a long backup pasS").has_value());
    auto opened = vault::transfer::open_backup(bytes, kBackupPassword);
    ASSERT_TRUE(opened.has_value());
    const auto by_title = [](const vault::Item& a, const vault::Item& b) {
        return a.title.view() < b.title.view();
    };
    std::vector<vault::Item> expected{login, archived, synced, admins};
    // Neither list has a promised order. The titles are all different, so sorting by title pairs
    // each item with its own copy.
    std::ranges::sort(expected, by_title);
    std::ranges::sort(opened->items, by_title);
    // Has to stop the test on a mismatch, because the loop indexes both lists by the same
    // position.
    ASSERT_EQ(opened->items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(opened->items[i] == expected[i]) << expected[i].title.view();
}

TEST_F(ExportRun, TheCsvIsPlainPrivateAndReadable) {
    auto login = vault::new_item(vault::Login{});
    // The comma and the quotes force this cell to be quoted and its quotes to be escaped; the
    // password below adds a line break inside a cell.
    login.title = "Bank, \"main\"";
    std::get<vault::Login>(login.content).password = "line one\nline two";
    store({login, note_item("Plain")});
    {
        // An earlier file at the path ends with the new bytes, private.
        std::ofstream(*window->chosen) << "earlier";
        // Wider than the export's own mode, so the later check for 0600 shows that the replaced
        // file did not keep its old permissions.
        ASSERT_EQ(::chmod(window->chosen->c_str(), 0644), 0);
    }
    start(kMaster, ExportFormat::Csv, "");
    jobs.drain();
    ASSERT_TRUE(window->state.saved);
    EXPECT_EQ(window->state.saved->format, ExportFormat::Csv);
    const std::string file = file_text(*window->chosen);
    // Searching backwards from position 0 can match at the very start alone, so a result of 0
    // means the file begins with the headers.
    EXPECT_EQ(
        file.rfind(
            "type,title,url,username,password,otpauth,notes,favorite,tags,fields,created,updated,archived",
            0),
        0u)
        << "the fixed headers first, and no byte-order mark";
    EXPECT_EQ(file_mode(*window->chosen), 0600u);
    EXPECT_EQ(window->suggested, "Kestrava passwords 1970-01-01.csv");

    // Another program's reader takes it: three records of equal width, the quoted cells whole.
    if (std::system("command -v python3 > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    // Placed beside the output folder and not in it.
    const auto script = holder.folder.path() / "read.py";
    // Three records are the header and the two items. The line break inside the password must not
    // make a fourth, which is why the script opens the file with newline='' and leaves line ends
    // to the csv reader.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                             "assert len(rows) == 3 and len({len(r) for r in rows}) == 1, rows\n"
                             "assert any('line one\\nline two' in r for r in rows), rows\n"
                             "assert any('Bank, \"main\"' in r for r in rows), rows\n";
    const std::string command = "python3 '" + script.string() + "' '" + window->chosen->string() + "'";
    // A failed Python assert ends the script with a status other than 0.
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(ExportRun, ACancelledSaveWritesNothingAndTheNextSaveChecksAgain) {
    store({note_item("Kept")});
    // The window will answer the prompt with no path, which the run takes as a cancel and not as a
    // failure: no error, no saved result, and the form is usable again.
    window->chosen.reset();
    start(kMaster, ExportFormat::EncryptedBackup);
    jobs.drain();
    EXPECT_EQ(window->cancels, 1);
    EXPECT_FALSE(window->state.saving);
    EXPECT_FALSE(window->state.error);
    EXPECT_FALSE(window->state.saved);
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_TRUE(tracked.empty());

    window->chosen = out / "export.file";
    // The first run got past the check, yet that is not remembered: the second is refused, and the
    // prompt count stays at 1.
    start("not the password", ExportFormat::EncryptedBackup);
    jobs.drain();
    ASSERT_TRUE(window->state.error);
    EXPECT_EQ(window->state.error->message, "Wrong master password.");
    EXPECT_EQ(window->prompts, 1);
}

TEST_F(ExportRun, AFailedWriteKeepsTheEarlierFile) {
    store({note_item("Kept")});
    std::ofstream(*window->chosen) << "the earlier backup";
    ASSERT_EQ(::chmod(window->chosen->c_str(), 0640), 0);
    // The disk fills once the path is chosen: no file may grow past 256 bytes (room for the
    // captured log line, none for the backup).
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Lowered from inside the prompt, after the check and the item read, so that the write is the
    // stage that fails. The limit holds for the whole process, and an earlier one would also hit
    // the vault's own files.
    window->before_answer = [&] {
        // Keeping the hard limit as it was lets an ordinary process raise the soft one again
        // afterwards.
        const rlimit small{256, old_limit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    };
    start(kMaster, ExportFormat::EncryptedBackup);
    ::testing::internal::CaptureStderr();
    jobs.drain();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Put back after the limit is raised: with the default handler and the low limit together, a
    // write past 256 bytes would end the test program.
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(file_text(*window->chosen), "the earlier backup");
    // An export that succeeds ends at 0600, so 0640 shows that the earlier file was not replaced
    // or touched.
    EXPECT_EQ(file_mode(*window->chosen), 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1) << "no temporary file is left";
    EXPECT_NE(log.find("kestrava: could not write the export: "), std::string::npos) << log;
    ASSERT_TRUE(window->state.error);
    EXPECT_EQ(window->state.error->message, "Something went wrong. Try again.");
    EXPECT_FALSE(window->state.saved);
    // Tracking follows a completed save, so a failed write must not be counted as an export.
    EXPECT_TRUE(tracked.empty());
}

TEST_F(ExportRun, AnUnreadableServiceRowWritesNothing) {
    store({note_item("Kept")});
    // Done after the save and before the run, so the password check still passes and the item read
    // is the stage that fails.
    st::under_lock(*holder.shared, [](vault::db::OpenVault& v) {
        ASSERT_EQ(sqlite3_exec(v.connection.handle(), "DROP TABLE server_items", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    });
    start(kMaster, ExportFormat::Csv, "");
    ::testing::internal::CaptureStderr();
    jobs.drain();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The message has to open the captured text, so nothing else may be logged before it.
    EXPECT_EQ(log.rfind("kestrava: could not export: ", 0), 0u) << log;
    ASSERT_TRUE(window->state.error);
    // The general error is shown at the master password field too. Zero shakes below tells it from
    // a wrong password.
    EXPECT_EQ(window->state.error->field, ExportField::MasterPassword);
    EXPECT_EQ(window->state.error->message, "Something went wrong. Try again.");
    EXPECT_EQ(window->shakes, 0);
    // The items are read before a path is asked for, so the user is not sent through the file
    // dialog for an export that cannot be made.
    EXPECT_EQ(window->prompts, 0);
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(ExportRun, AClosedWindowEndsTheRunWithoutWriting) {
    store({note_item("Kept")});
    start(kMaster, ExportFormat::EncryptedBackup);
    ASSERT_TRUE(jobs.step());  // the check
    ASSERT_TRUE(jobs.step());  // the item read
    // The fixture and this copy are the owners the test knows of. Once both let go, the window is
    // gone unless the run itself keeps it alive, and the run must not.
    auto seen = window;
    window.reset();
    seen.reset();  // the window is gone while the file is encoded
    // The rest of the work may still run, but with no window left to ask for a path it has to end
    // before writing.
    jobs.drain();
    EXPECT_TRUE(jobs.queue.empty());
    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_TRUE(tracked.empty());
}

// Writes one item of each of six kinds and reads both formats back with the import's own reader.
// The backup must return every item equal; for the CSV the login's fields and the note's text are
// compared.
TEST_F(ExportRun, BothFilesComeBackThroughTheImportReader) {
    auto login = vault::new_item(vault::Login{});
    login.title = "Mail";
    login.notes = "the work account";
    login.tags.push_back(vault::SecretString("work"));
    login.tags.push_back(vault::SecretString("mail"));
    // Refers into `login` itself, which stays in place while `all` holds a copy, so it still gives
    // the expected values at the end.
    auto& content = std::get<vault::Login>(login.content);
    content.username = "ana@example.com";
    content.password = "s3cret, \"quoted\"";
    content.urls.push_back(vault::SecretString("https://mail.example.com"));
    auto totp = vault::parse_otpauth_uri("otpauth://totp/Mail:ana?secret=JBFHX9CSUMMI2IFV&issuer=Mail");
    ASSERT_TRUE(totp.has_value());
    content.totp = std::move(*totp);
    auto card = vault::new_item(vault::CreditCard{});
    card.title = "Card";
    std::get<vault::CreditCard>(card.content).number = "4111111111111111";
    vault::Identity person;
    person.first_name = "Ana";
    auto identity = vault::new_item(vault::Boxed<vault::Identity>(std::move(person)));
    identity.title = "Ana";
    auto api = vault::new_item(vault::ApiKey{});
    api.title = "API";
    std::get<vault::ApiKey>(api.content).secret = "sk-1";
    auto wifi = vault::new_item(vault::Wifi{});
    wifi.title = "Home";
    std::get<vault::Wifi>(wifi.content).password = "wifi pass";
    const std::vector<vault::Item> all{login, note_item("Note"), card, identity, api, wifi};
    store(all);

    start(kMaster, ExportFormat::EncryptedBackup);
    jobs.drain();
    ASSERT_TRUE(window->state.saved);
    auto read = read_import_file(*window->chosen);
    // The reader recognises a backup but does not open it: it hands the bytes back for the step
    // that has the password.
    auto* locked = std::get_if<ReadNeedsPassword>(&read);
    ASSERT_NE(locked, nullptr) << "the import reader knows its own backup";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(locked->bytes.data()),
                                              locked->bytes.size());
    EXPECT_FALSE(vault::transfer::open_backup(bytes, "not the backup password").has_value());
    auto opened = vault::transfer::open_backup(bytes, kBackupPassword);
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->items.size(), all.size());
    for (const auto& item : all) {
        // A backup keeps the ids, so each item is found by its own.
        const auto back = std::ranges::find(opened->items, item.id, &vault::Item::id);
        ASSERT_NE(back, opened->items.end()) << item.title.view();
        EXPECT_TRUE(*back == item) << item.title.view();
    }

    // The first window still holds its saved result. A new one starts from a clean form and can be
    // given the second path.
    window = std::make_shared<RecordingWindow>();
    window->chosen = out / "export.csv";
    start(kMaster, ExportFormat::Csv, "");
    jobs.drain();
    ASSERT_TRUE(window->state.saved);
    auto plain = read_import_file(*window->chosen);
    auto* parsed = std::get_if<ReadParsed>(&plain);
    ASSERT_NE(parsed, nullptr);
    // The CSV has no id column, so items are looked up by title here.
    const auto found = std::ranges::find(parsed->result.items, std::string_view("Mail"),
                                         [](const vault::Item& i) { return i.title.view(); });
    ASSERT_NE(found, parsed->result.items.end());
    const auto* back = std::get_if<vault::Login>(&found->content);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->username, content.username);
    EXPECT_EQ(back->password, content.password);
    EXPECT_EQ(back->urls, content.urls);
    // The one-time code setup passes through the otpauth column as text and has to parse back to
    // an equal value.
    EXPECT_EQ(back->totp, content.totp);
    EXPECT_EQ(found->notes, login.notes);
    EXPECT_EQ(found->tags, login.tags);
    const auto note_back = std::ranges::find(parsed->result.items, std::string_view("Note"),
                                             [](const vault::Item& i) { return i.title.view(); });
    ASSERT_NE(note_back, parsed->result.items.end());
    EXPECT_EQ(note_back->notes.view(), "note of Note");
}

// Downloads is suggested just when it is a folder: missing or a plain file, the home folder itself
// is used.
TEST(ExportNames, SuggestedFolderAndUtcDate) {
    testing_support::TempFolder home;
    EXPECT_EQ(suggested_export_folder(home.path()), home.path());
    std::ofstream(home.path() / "Downloads") << "a file, not a folder";
    EXPECT_EQ(suggested_export_folder(home.path()), home.path());
    std::filesystem::remove(home.path() / "Downloads");
    std::filesystem::create_directory(home.path() / "Downloads");
    EXPECT_EQ(suggested_export_folder(home.path()), home.path() / "Downloads");

    i18n::set_current_locale("en");
    // 7 March 2026, 23:30 UTC: the next day already east of Greenwich, still the 7th here.
    const std::chrono::system_clock::time_point late{std::chrono::seconds(1'772'926'200)};
    // 1'772'926'200 seconds are 20'519 whole days and 84'600 seconds, which is 23.5 hours into the
    // day. A date taken in a zone one hour ahead of UTC would read 2026-03-08 and fail here.
    EXPECT_EQ(suggested_export_name(ExportFormat::EncryptedBackup, late), "Kestrava backup 2026-03-07.json");
    EXPECT_EQ(suggested_export_name(ExportFormat::Csv, late), "Kestrava passwords 2026-03-07.csv");
}

}  // namespace
}  // namespace kestrava::transfer::exporting
