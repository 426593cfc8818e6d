// The CSV import over sample exports of browsers and managers: columns found by header names,
// rows skipped and counted, kinds, titles, tags, archive marks and extra fields, with the
// clock passed in; and the rows a CSV reader cannot read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/transfer/csv_export.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"
#include "kestrava/vault/transfer/duplicates.hpp"
#include "transfer_import_fixtures.hpp"
#include "transfer_test_items.hpp"

namespace kestrava::vault::transfer {
namespace {

using test::field_views;
using test::FieldView;
using test::import_fixture;
using test::texts;

using test::kNow;
constexpr auto kLogin = ItemContentKind::Login;
constexpr auto kNote = ItemContentKind::SecureNote;
using test::kConcealed;
constexpr auto kTextField = CustomFieldKind::Text;

struct Expected {
    ItemContentKind kind;
    std::string title;
    std::vector<std::string> urls = {};
    std::string username = {};
    std::string password = {};
    std::vector<std::string> tags = {};
    std::optional<std::int64_t> archived = {};
    std::vector<FieldView> fields = {};
    bool favorite = false;
    std::string notes = {};
    std::int64_t created = kNow;
    bool totp = false;
};

void expect_item(const Item& item, const Expected& want) {
    EXPECT_EQ(content_kind(item.content), want.kind);
    EXPECT_EQ(item.title.view(), want.title);
    EXPECT_EQ(texts(item.tags), want.tags);
    EXPECT_EQ(item.archived_at, want.archived);
    EXPECT_EQ(field_views(item), want.fields);
    EXPECT_EQ(item.favorite, want.favorite);
    EXPECT_EQ(item.notes.view(), want.notes);
    EXPECT_EQ(item.created_at, want.created);
    EXPECT_EQ(item.updated_at, want.created);  // never read from a CSV file
    if (const auto* login = std::get_if<Login>(&item.content)) {
        EXPECT_EQ(texts(login->urls), want.urls);
        EXPECT_EQ(login->username.view(), want.username);
        EXPECT_EQ(login->password.view(), want.password);
        EXPECT_EQ(login->totp.has_value(), want.totp);
        EXPECT_TRUE(login->passkeys.empty() && login->sign_ins.empty() && login->previous_passwords.empty());
    }
}

TEST(CsvImport, SampleExports) {
    struct Case {
        const char* file;
        std::optional<ImportError> error;
        std::uint64_t skipped_rows = 0;
        std::vector<Expected> items = {};
    };
    const Case kCases[] = {
        {"browser.csv",
         std::nullopt,
         1,  // a row of commas; the empty line is no row
         {
             {kLogin, "example.com", {"https://example.com/login"}, "ana@example.com", "hunter2"},
             {kLogin, "Bank", {"https://bank.example/"}, "  ana  ", "p,w\"1"},
             // A browser page someone saved a sign-in for is kept with it.
             {kLogin, "settings", {"chrome://settings"}, "ana", "pw"},
             {.kind = kNote, .title = "", .notes = "A note\non two lines"},
             {kLogin, "Flags", {"Chrome://flags"}, "bob", "pw2"},
         }},
        {"manager.csv",
         std::nullopt,
         0,
         {
             {.kind = kLogin,
              .title = "Mail",
              .urls = {"https://mail.example.com"},
              .username = "ana",
              .password = "pw1",
              .totp = true},
             {.kind = kLogin, .title = "", .totp = true},
             {.kind = kLogin, .title = "Bad code", .fields = {{"TOTP", "not a secret!", kConcealed}}},
             {.kind = kLogin, .title = "Short row", .urls = {"https://short.example"}},
             // A row with only a title is what someone wrote down: a note.
             {.kind = kNote, .title = "Title only"},
         }},
        {"extended.csv",
         std::nullopt,
         0,
         {
             {.kind = kLogin,
              .title = "Work mail",
              .urls = {"https://work.example"},
              .username = "ana",
              .password = "pw",
              .tags = {"Work", "Mail"},
              .favorite = true,
              .created = 1'700'000'000'000},
             // What a note row holds beside its notes is kept beside them.
             {.kind = kNote,
              .title = "Door code",
              .tags = {"a", "b"},
              .archived = 1'714'557'600'000,
              .fields = {{"username", "ana", kTextField}, {"password", "pw", kConcealed}},
              .notes = "Code 1234"},
             {.kind = kNote,
              .title = "Server",
              .archived = kNow,
              // A line without ": " goes on the value before it.
              .fields = {{"PIN", "1234\nurl:x", kConcealed}, {"key", "a: b", kConcealed}},
              .favorite = true,
              .notes = "root pw"},
             {.kind = kNote, .title = "", .tags = {"Only folder"}},
         }},
        {"website_before_url.csv",
         std::nullopt,
         0,
         // A later column of a role already taken keeps its values as a field.
         {{.kind = kLogin,
           .title = "A",
           .urls = {"https://site.example"},
           .username = "ana",
           .password = "pw",
           .fields = {{"URL", "https://url.example", kTextField}}}}},
        {"email_before_username.csv",
         std::nullopt,
         0,
         {{.kind = kLogin,
           .title = "A",
           .username = "ana@example.com",
           .password = "pw",
           .fields = {{"Username", "anauser", kTextField}}}}},
        {"no_password_column.csv", ImportError::Unrecognized},
        {"empty.csv", ImportError::Unrecognized},
        {"header_only.csv", std::nullopt, 0, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::string text = import_fixture(c.file);
        auto result = import_csv(text, kNow);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(import_error_of(result.error()), c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->source, ImportSource::Csv);
        EXPECT_EQ(result->skipped_rows, c.skipped_rows);
        EXPECT_EQ(result->archived + result->attachments + result->unsupported_passkeys, 0u);
        ASSERT_EQ(result->items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            SCOPED_TRACE(i);
            expect_item(result->items[i], c.items[i]);
        }
    }
}

TEST(CsvImport, OneTimeCodesKeepTheirSettings) {
    auto result = import_csv(import_fixture("manager.csv"), kNow);
    ASSERT_TRUE(result.has_value());
    const auto& link = std::get<Login>(result->items[0].content).totp;
    const auto& bare = std::get<Login>(result->items[1].content).totp;
    ASSERT_TRUE(link && bare);
    const std::string hello = "Hello!\xDE\xAD\xBE\xEF";  // JBSWY3DPEHPK3PXP
    EXPECT_EQ(std::string(link->secret.begin(), link->secret.end()), hello);
    EXPECT_EQ(link->digits, 8);
    EXPECT_EQ(std::string(bare->secret.begin(), bare->secret.end()), hello);
    EXPECT_EQ(bare->digits, 6);
    EXPECT_EQ(bare->period, 30u);
}

TEST(CsvImport, FormFaults) {
    struct Case {
        const char* name;
        std::string text;
        ImportError error;
    };
    const Case kCases[] = {
        {"header with an unclosed quote", "name,\"password\n", ImportError::Unrecognized},
        {"only empty lines", "\n\r\n\r", ImportError::Unrecognized},
        {"row with an unclosed quote", "name,password\nA,\"secret\n", ImportError::Invalid},
        {"text after a closing quote", "name,password\nA,\"se\"cret\n", ImportError::Invalid},
        {"quote inside an unquoted field", "name,password\nA,se\"cret\n", ImportError::Invalid},
        {"row that is not UTF-8", "name,password\nA,\xC3\x28\n", ImportError::Invalid},
        {"good rows before a bad one", "name,password\nA,pw\nB,pw\nC,\"pw", ImportError::Invalid},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ImportFailure(c.error));
    }
}

TEST(CsvImport, RowsReadAsWritten) {
    // Only a username column; a short row; a quoted site holding commas; a created time with a
    // sign; a separator at the very end of the text.
    const std::string text =
        "Username,URL,TimeCreated,Title\r\n"
        "ana\r\n"
        ",\"a.example, b.example\",+1700000000000,Two sites\r\n"
        "bob,,-5,";
    auto result = import_csv(text, kNow);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->items.size(), 3u);
    expect_item(result->items[0], {kLogin, "ana", {}, "ana"});
    expect_item(result->items[1], {.kind = kLogin,
                                   .title = "Two sites",
                                   .urls = {"a.example, b.example"},
                                   .created = 1'700'000'000'000});
    expect_item(result->items[2], {.kind = kLogin, .title = "bob", .username = "bob", .created = -5});
    EXPECT_EQ(result->skipped_rows, 0u);
}

// Exports of managers whose columns the role table does not know: every value that the roles
// leave arrives as a field named by its header (concealed where the header names a secret),
// and the result names the columns that came over so.
TEST(CsvImport, ColumnsNoRoleTakesComeOverAsFields) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<FieldView> fields;
        std::vector<std::string> kept_columns;
        std::string username = {};
    };
    const Case kCases[] = {
        {"a password under a header of its own",
         "Name,Url,Login,Password,Passwd\nMail,https://mail.example,ana,pw,s3cret\n",
         {{"Passwd", "s3cret", kConcealed}},
         {"Passwd"},
         "ana"},
        {"a group of each entry",
         "Group,Title,Username,Password,URL,Notes\nRoot/Work,Mail,ana,pw,,\n",
         {{"Group", "Root/Work", kTextField}},
         {"Group"},
         "ana"},
        {"a list of collections",
         "collections,type,name,login_username,login_password\n\"Team A,Team B\",login,Mail,ana,pw\n",
         {{"collections", "Team A,Team B", kTextField}},
         {"collections"},
         "ana"},
        {"an unknown secret column and an empty one",
         "name,username,password,Recovery Code,CardPIN,Unused\nMail,ana,pw,R1-ABC,4321,\n",
         {{"Recovery Code", "R1-ABC", kConcealed}, {"CardPIN", "4321", kConcealed}},
         {"Recovery Code", "CardPIN"},
         "ana"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->items.size(), 1u);
        EXPECT_EQ(field_views(result->items[0]), c.fields);
        EXPECT_EQ(result->kept_columns, c.kept_columns);
        if (const auto* login = std::get_if<Login>(&result->items[0].content)) {
            EXPECT_EQ(login->username.view(), c.username);
        }
        EXPECT_EQ(result->unnamed_values, 0u);
    }
}

// The headers of a few managers whose meaning is plain land in the slots they name, so that
// the password is filled and copied as a password; their other columns stay as fields.
TEST(CsvImport, WellKnownHeadersOfOtherManagersFillTheirSlots) {
    struct Case {
        const char* name;
        std::string text;
        Expected item;
        std::vector<std::string> kept_columns;
    };
    const Case kCases[] = {
        {"RoboForm",
         "Name,Url,MatchUrl,Login,Pwd,Note,Folder,RfFieldsV2\n"
         "Mail,https://mail.example/,https://mail.example/login,ana,s3cret,my "
         "note,/Work,\"user,,,txt,ana\"\n",
         {.kind = kLogin,
          .title = "Mail",
          .urls = {"https://mail.example/"},
          .username = "ana",
          .password = "s3cret",
          .tags = {"/Work"},
          .fields = {{"MatchUrl", "https://mail.example/login", kTextField},
                     {"RfFieldsV2", "user,,,txt,ana", kTextField}},
          .notes = "my note"},
         {"MatchUrl", "RfFieldsV2"}},
        {"KeePass 1.x",
         "\"Account\",\"Login Name\",\"Password\",\"Web Site\",\"Comments\"\n"
         "\"Bank\",\"ana\",\"pw\",\"https://bank.example\",\"pin below\"\n",
         {.kind = kLogin,
          .title = "Bank",
          .urls = {"https://bank.example"},
          .username = "ana",
          .password = "pw",
          .notes = "pin below"},
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->items.size(), 1u);
        expect_item(result->items[0], c.item);
        EXPECT_EQ(result->kept_columns, c.kept_columns);
    }
}

// The lines of a "fields" cell: every one is kept, a line without ": " on the value before it
// (a value of several lines) or, at the top, under the column's own name.
TEST(CsvImport, EveryLineOfTheFieldsCellIsKept) {
    struct Case {
        const char* name;
        std::string cell;
        std::vector<FieldView> fields;
    };
    const Case kCases[] = {
        {"a value of two lines",
         "\"note: line one\nline two\nPIN: 1234\"",
         {{"note", "line one\nline two", kConcealed}, {"PIN", "1234", kConcealed}}},
        {"a value of three lines with CR LF", "\"a: 1\r\n2\r\n3\"", {{"a", "1\n2\n3", kConcealed}}},
        {"a colon without a space", "\"a: 1\nb:2\"", {{"a", "1\nb:2", kConcealed}}},
        {"a first line naming no field",
         "\"loose text\nb: 2\"",
         {{"fields", "loose text", kConcealed}, {"b", "2", kConcealed}}},
        {"blank lines at the top", "\"  \nb: 2\"", {{"b", "2", kConcealed}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv("name,username,password,fields\nA,ana,pw," + c.cell + "\n", kNow);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->items.size(), 1u);
        EXPECT_EQ(field_views(result->items[0]), c.fields);
    }
}

// Which rows are left out: only those that hold nothing, and pages of the browser itself with
// no sign-in saved for them.
TEST(CsvImport, OnlyRowsHoldingNothingAreSkipped) {
    struct Case {
        const char* name;
        std::string row;
        std::optional<Expected> item;  // none: skipped
    };
    const Case kCases[] = {
        {"a browser page with a user name and a password", ",chrome://settings,ana,pw,",
         Expected{kLogin, "settings", {"chrome://settings"}, "ana", "pw"}},
        {"a browser page with a password only", "Flags,chrome://flags,,pw,",
         Expected{kLogin, "Flags", {"chrome://flags"}, "", "pw"}},
        {"a browser page alone", "Settings,chrome://settings,,,", std::nullopt},
        {"a title alone", "Door,,,,", Expected{.kind = kNote, .title = "Door"}},
        {"a title and a folder", "Door,,,,Home", Expected{.kind = kNote, .title = "Door", .tags = {"Home"}}},
        {"a folder alone", ",,,,Home\\Keys", Expected{.kind = kNote, .title = "", .tags = {"Home", "Keys"}}},
        {"white space only", " , ,  , , ", std::nullopt},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv("name,url,username,password,folder\n" + c.row + "\n", kNow);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->skipped_rows, c.item ? 0u : 1u);
        ASSERT_EQ(result->items.size(), c.item ? 1u : 0u);
        if (c.item) expect_item(result->items[0], *c.item);
    }
}

TEST(CsvImport, ValuesPastTheHeaderAreCountedAndRowsWithOnlyFieldsStay) {
    // A row with only a kept column's value is a note holding it, not an empty row; values that
    // have no header to be named by are counted, not kept.
    auto result = import_csv("name,password,Group\nA,pw,,extra, more\n,,Root\n,,\n", kNow);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(content_kind(result->items[1].content), kNote);
    EXPECT_EQ(field_views(result->items[1]), (std::vector<FieldView>{{"Group", "Root", kTextField}}));
    EXPECT_EQ(result->unnamed_values, 2u);
    EXPECT_EQ(result->skipped_rows, 1u);
}

TEST(CsvImport, ARefusalNamesTheHeadersItSaw) {
    auto result = import_csv("Title,Web Site,Comments\nMail,https://mail.example,secret value\n", kNow);
    ASSERT_FALSE(result.has_value());
    const auto* refusal = std::get_if<ImportRefusal>(&result.error());
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->error, ImportError::Unrecognized);
    EXPECT_EQ(refusal->columns, (std::vector<std::string>{"Title", "Web Site", "Comments"}));  // names only
    EXPECT_FALSE(refusal->no_header);
}

// A file without a header row has a data row first: its cells are values (a password among
// them), so the refusal names none of them and says that the header row is missing.
TEST(CsvImport, ARefusalOfAFileWithoutAHeaderRowShowsNoValue) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case kCases[] = {
        {"folder, title, login, password, site, notes",
         "Work,Mail,ana@example.com,hunter2,https://mail.example,my notes\n"
         "Home,Bank,ana,s3cret,https://bank.example,\n"},
        {"a single row of one value", "hunter2\n"},
        {"a row of site, user and password", "https://mail.example,ana,hunter2\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_FALSE(result.has_value());
        const auto* refusal = std::get_if<ImportRefusal>(&result.error());
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->error, ImportError::Unrecognized);
        EXPECT_TRUE(refusal->no_header);
        EXPECT_TRUE(refusal->columns.empty());
    }
}

// Exports written without a header row whose first entry holds a word of the column table by
// chance: a folder "Email", a title "Login", "Account" or "Website", a note "Notes", a
// router's password "password". The first row is no header; the refusal shows none of its
// cells, and no row is imported under a wrong column.
TEST(CsvImport, AHeaderlessFileWhoseFirstRowHoldsAColumnWordShowsNoValue) {
    const std::string second = "Home,Bank,user-b2,PW-b2-Qq7!x,https://bank.example/,note-b2\n";
    struct Case {
        const char* name;
        std::string first_row;
    };
    const Case kCases[] = {
        {"a folder Email", "Email,Gmail,user-e1@gmail.example,PW-e1-Hh5#k,https://mail.example/,note-e1"},
        {"a title Login", "Finance,Login,user-l1,PW-l1-Zz3$q,https://login.example/,note-l1"},
        {"a title Account", "Finance,Account,user-a1,PW-a1-Mm1*r,https://fin.example/,note-a1"},
        {"a title Website", "Work,Website,user-w1,PW-w1-Kk2%t,https://web.example/,note-w1"},
        {"a note Notes", "Work,Mail,user-n1,PW-n1-Jj4^u,https://mail.example/,Notes"},
        {"a password password", "Router,admin,password,http://192.168.1.1/,note-r1"},
        {"a password password without a site", "Router,admin,password"},
        {"a folder Email and a title Website",
         "Email,Website,user-x1@mail.example,PW-x1-Qq9!z,https://x.example/,note-x1"},
        {"a title Login and a password password", "Login,admin,password,http://10.0.0.1/"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.first_row + "\n" + second, kNow);
        ASSERT_FALSE(result.has_value());
        const auto* refusal = std::get_if<ImportRefusal>(&result.error());
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->error, ImportError::Unrecognized);
        EXPECT_TRUE(refusal->no_header);
        EXPECT_TRUE(refusal->columns.empty());
        EXPECT_EQ(refusal->separator, CsvSeparator::Comma);
    }
    // Headers of exports keep being read, numbered and unknown columns among them.
    const std::string long_names =
        "name,username,password," + std::string(3000, 'a') + "," + std::string(3000, 'b');
    for (const std::string& header :
         {std::string("Name,Url,MatchUrl,Login,Pwd,Note,Folder,RfFieldsV2"),
          std::string("Title,E-mail,Password,Column 2,Pwd Hint"), std::string("username"),
          std::string("Group,Title,Username,Password,URL,Notes"), long_names}) {
        SCOPED_TRACE(header);
        EXPECT_TRUE(import_csv(header + "\n" + second, kNow).has_value());
    }
}

// A spreadsheet that writes its CSV with semicolons or tabs has a header row all the same:
// the refusal names the separator, never a missing header, and shows no cell.
TEST(CsvImport, ASemicolonOrTabFileIsToldItsSeparator) {
    struct Case {
        const char* name;
        std::string text;
        CsvSeparator separator;
    };
    const Case kCases[] = {
        {"semicolons", "name;url;username;password\nMail;https://mail.example;ana;pw,1\n",
         CsvSeparator::Semicolon},
        {"quoted semicolons", "\"Title\";\"Login Name\";\"Password\"\r\n\"Bank\";\"ana\";\"pw\"\r\n",
         CsvSeparator::Semicolon},
        {"tabs", "Title\tURL\tUsername\tPassword\tNotes\nMail\thttps://mail.example\tana\thunter2\t\n",
         CsvSeparator::Tab},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_FALSE(result.has_value());
        const auto* refusal = std::get_if<ImportRefusal>(&result.error());
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->error, ImportError::Unrecognized);
        EXPECT_EQ(refusal->separator, c.separator);
        EXPECT_FALSE(refusal->no_header);
        EXPECT_TRUE(refusal->columns.empty());
    }
    // Without a header row in any separator it is a file without a header.
    auto headerless = import_csv("Work;Mail;ana@example.com;hunter2\n", kNow);
    ASSERT_FALSE(headerless.has_value());
    EXPECT_EQ(headerless.error(), ImportFailure([] {
                  ImportRefusal r(ImportError::Unrecognized);
                  r.no_header = true;
                  return r;
              }()));
}

TEST(CsvImport, CapsRefuseTheFileAsTooLarge) {
    struct Case {
        const char* name;
        std::string text;
        ImportLimit limit;
    };
    std::string wide = "name,password";
    for (int c = 0; c < 990; ++c) wide += ",c" + std::to_string(c);
    wide += "\n";
    for (int r = 0; r < 200; ++r) {
        wide += "A,pw";
        for (int c = 0; c < 990; ++c) wide += ",v";
        wide += "\n";
    }
    const Case kCases[] = {
        {"a header of too many columns", "name,password" + std::string(kMaxCsvFields, ','),
         ImportLimit::Fields},
        // 198,000 values kept as fields from 400 KB: more than its size lets it keep.
        {"very many short values kept as fields", wide, ImportLimit::Values},
        {"a row of commas", "name,password\nA," + std::string(4 * kMaxCsvFields, ',') + "\n",
         ImportLimit::Fields},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto result = import_csv(c.text, kNow);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ImportFailure(ImportRefusal(ImportError::TooLarge, c.limit)));
    }
    // The last field the cap allows is still read, and a wide file of a few rows comes in whole.
    EXPECT_TRUE(
        import_csv("name,password" + std::string(kMaxCsvFields - 2, ',') + "\nA,pw\n", kNow).has_value());
    auto few = import_csv(wide.substr(0, wide.find('\n') + 1 + 20 * (4 + 2 * 990 + 1)), kNow);
    ASSERT_TRUE(few.has_value());
    ASSERT_EQ(few->items.size(), 20u);
    EXPECT_EQ(few->items[19].fields.size(), 990u);
}

// The own export read back by the own import: every kind it writes comes back equal.
TEST(CsvImport, OwnExportReadsBackWhole) {
    using vault::test::base_item;
    std::vector<Item> items;
    {
        Login login;
        login.username = "ana@example.com";
        login.password = "p\"a,ss";
        login.urls.push_back("https://mail.example.com/login");
        login.urls.push_back("https://example.org");
        login.totp = TotpRecord{.secret = SecretBytes{0x48, 0x65, 0x6c, 0x6c, 0x6f},
                                .period = 30,
                                .algorithm = TotpAlgorithm::Sha1,
                                .digits = 6};
        Item item = base_item(1, std::move(login), "Mail, personal");
        item.notes = "line one\nline two";
        item.tags = {"work", "a\\b"};
        item.favorite = true;
        item.fields.push_back(CustomField{"PIN", "1234", CustomFieldKind::Concealed});
        item.fields.push_back(CustomField{"Hint", "first line\nsecond line", CustomFieldKind::Text});
        item.fields.push_back(CustomField{"Recovery", "a@b.c", CustomFieldKind::Email});
        item.fields.push_back(CustomField{"Docs", "https://docs.example", CustomFieldKind::Url});
        items.push_back(std::move(item));
    }
    {
        // What the fixed cells join with commas and line feeds, held inside the values, and
        // what a login keeps beside its password.
        Login login;
        login.username = "bo";
        login.password = "now";
        login.previous_passwords.push_back(PreviousPassword{"older", 1'650'000'000'000});
        login.previous_passwords.push_back(PreviousPassword{"old, \"quoted\"", 1'600'000'000'000});
        PasswordRecipe recipe;
        recipe.length = 24;
        recipe.style = PasswordStyle::EasyToType;
        recipe.symbols = false;
        recipe.avoid_ambiguous = true;
        recipe.excluded = "0O";
        login.password_recipe = recipe;
        login.sign_ins.push_back(SignIn{"google", "bo@gmail.com"});
        Item item = base_item(11, std::move(login), "Escapes");
        item.tags = {"Team, A", "back\\slash,comma", "plain"};
        item.fields.push_back(CustomField{"Note: two", "first\nkey: value", CustomFieldKind::Concealed});
        item.fields.push_back(CustomField{"Path", "C:\\new\\dir\\", CustomFieldKind::Concealed});
        item.fields.push_back(CustomField{"Lines", "a\r\nb\\n", CustomFieldKind::Concealed});
        items.push_back(std::move(item));
    }
    {
        Item item = base_item(2, Login{}, "Only a field");
        item.fields.push_back(CustomField{"Member id", "42", CustomFieldKind::Text});
        items.push_back(std::move(item));
    }
    items.push_back(vault::test::full_card());
    items.push_back(vault::test::full_identity());
    {
        Item item = base_item(5, SecureNote{}, "Note with text");
        item.notes = "the \"door\" code, then\nthe gate";
        items.push_back(std::move(item));
    }
    {
        Item item = base_item(6, SecureNote{}, "Empty note");
        item.archived_at = 1'710'000'000'000;
        items.push_back(std::move(item));
    }
    items.push_back(base_item(7, ApiKey{"key-1", "s3cr3t", "api.example", 1'800'000'000'000}, "API"));
    items.push_back(base_item(8, AccountCode{"ana@example.com", "A1-XYZ"}, "Account"));
    items.push_back(base_item(9, Wifi{"Home", "wifi-pass", WifiSecurity::Wpa3}, "Wi-Fi"));
    {
        Identity company;
        company.entity = IdentityEntity::Company;
        company.trade_name = "Acme";
        company.state_registration = "123";
        items.push_back(base_item(10, Boxed<Identity>(std::move(company)), "Company"));
    }

    auto csv = write_csv_export(items);
    ASSERT_TRUE(csv.has_value());
    auto result = import_csv(std::string_view(reinterpret_cast<const char*>(csv->data()), csv->size()), kNow);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->skipped_rows, 0u);
    EXPECT_TRUE(result->kept_columns.empty());
    ASSERT_EQ(result->items.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i].title.view());
        const Item& back = result->items[i];
        // The fields cell says no field's kind: each comes back concealed, its label and value whole.
        Item sent = items[i];
        for (auto& field : sent.fields) field.kind = CustomFieldKind::Concealed;
        EXPECT_TRUE(is_duplicate_item(back, std::span<const Item>(&sent, 1)));
        EXPECT_EQ(field_views(back), field_views(sent));
        EXPECT_EQ(back.content, items[i].content);
        EXPECT_EQ(texts(back.tags), texts(items[i].tags));
        EXPECT_EQ(back.favorite, items[i].favorite);
        EXPECT_EQ(back.archived_at, items[i].archived_at);
        EXPECT_EQ(back.created_at, items[i].created_at);
    }
}

}  // namespace
}  // namespace kestrava::vault::transfer
