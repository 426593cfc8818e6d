// The CSV export: exact goldens, read back by Python's csv module, the extra columns' order and
// flattening, time texts and what never appears.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kestrava/vault/transfer/csv_export.hpp"
#include "transfer_test_items.hpp"

namespace kestrava::vault::transfer {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The thirteen fixed columns come first in each export, with no line feed here, so a test can
// append either "\n" or a comma and the extra columns. Positions count from 0: url to otpauth are
// cells 2 to 5 and archived is cell 12, the numbers the tests below index by.
const std::string kHeader =
    "type,title,url,username,password,otpauth,notes,favorite,tags,fields,created,updated,archived";

// Takes the length from the buffer rather than looking for a terminator, so a zero byte in the
// output would show up in a comparison instead of cutting the text short.
std::string csv_text(const SecretBytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A failed export is recorded without ending the test, and the empty string returned keeps the
// caller from reading an absent result; its comparison with the golden then fails too.
std::string csv_of(const std::vector<Item>& items) {
    auto out = write_csv_export(items);
    EXPECT_TRUE(out.has_value());
    return out ? csv_text(*out) : std::string();
}

// newline='' leaves CR LF inside quoted cells as it stands, and strict=True makes malformed
// quoting raise, which ends Python with a non-zero code just as a mismatch does. With -c,
// sys.argv[0] is "-c", so the two paths are arguments 1 and 2.
constexpr const char* kReadBack =
    "import csv, json, sys\n"
    "with open(sys.argv[1], newline='', encoding='utf-8') as f: rows = list(csv.reader(f, strict=True))\n"
    "with open(sys.argv[2], encoding='utf-8') as f: want = json.load(f)\n"
    "if rows != want: print('python read', rows, file=sys.stderr)\n"
    "sys.exit(0 if rows == want else 1)\n";

// Writes the CSV text and the rows it should hold to files and has Python's csv module read
// the text back; true when it reads exactly those rows.
bool python_reads(const std::string& csv, const Rows& rows) {
    // The process id and the test's name keep parallel runs apart. Two calls in one test share the
    // directory, which works because each removes it before returning. current_test_info() is null
    // outside a running test, so call this only from a test body.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kestrava-csv-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    const auto csv_path = dir / "export.csv";
    const auto rows_path = dir / "rows.json";
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before Python opens it. Binary mode stops the platform from changing line ends.
    std::ofstream(csv_path, std::ios::binary) << csv;
    std::ofstream(rows_path, std::ios::binary) << nlohmann::json(rows).dump();
    // posix_spawn rather than system(): forking a sanitised test program is slow.
    const std::string csv_arg = csv_path.string(), rows_arg = rows_path.string();
    // The array borrows the characters of csv_arg and rows_arg, so both strings must outlive the
    // spawn; the null pointer ends the list.
    const char* argv[] = {"python3", "-c", kReadBack, csv_arg.c_str(), rows_arg.c_str(), nullptr};
    pid_t pid = 0;
    // -1 does not decode as a normal exit, so when python3 cannot be started the function returns
    // false and the test fails rather than passing unchecked.
    int status = -1;
    if (::posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
        ::waitpid(pid, &status, 0);
    }
    std::filesystem::remove_all(dir);
    // Both halves are needed: a Python killed by a signal has no exit code to trust.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CsvExport, NoItemsIsTheHeaderAndOneLineFeed) {
    const std::string csv = csv_of({});
    EXPECT_EQ(csv, kHeader + "\n");
    // The closing line feed ends the header row and does not start an empty second one.
    EXPECT_TRUE(python_reads(csv, Rows{{"type", "title", "url", "username", "password", "otpauth", "notes",
                                        "favorite", "tags", "fields", "created", "updated", "archived"}}));
    EXPECT_FALSE(python_reads(csv, Rows{{"type", "title"}}));  // the check itself can fail
}

// The header is the fixed columns plus each item's extras in item order: 12 from the login, 7 from
// the card, none from the note, so 32 cells in every row. Reordering the items would change the
// header as well as the rows.
TEST(CsvExport, LoginCardAndNoteGolden) {
    const std::vector<Item> items{vault::test::full_login(), vault::test::full_card(),
                                  vault::test::plain_note()};
    const std::string csv = csv_of(items);
    // Only cells holding a comma, a quote or a line break are quoted: "Ana Souza" stays bare, the
    // link is quoted for the comma in its label. Lists stay JSON in one cell, so replaced_at keeps
    // its milliseconds, while site_icon_fetched_at, a column of its own, becomes a time text. A
    // false recipe setting is spelled out; the favorite cell is left empty.
    const std::string golden =
        kHeader +
        ",login_password_recipe_length,login_password_recipe_lowercase,login_password_recipe_uppercase,"
        "login_password_recipe_digits,login_password_recipe_symbols,login_password_recipe_avoid_ambiguous,"
        "login_previous_passwords,login_sign_ins,site_icon_site,site_icon_media_type,site_icon_data,"
        "site_icon_fetched_at,credit_card_pin,credit_card_issuer,credit_card_cardholder_name,credit_card_"
        "number,"
        "credit_card_expiry_month,credit_card_expiry_year,credit_card_security_code\n"
        // The login: two sites on two lines, its one-time-code link, quotes doubled.
        "login,\"Mail, personal\",\"https://mail.example.com/login\nhttps://example.org\",ana@example.com,"
        "\"p\"\"a,ss\",\"otpauth://totp/"
        "Mail,%20personal?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30\","
        "\"line one\nline two\",,\"work,mail\",\"PIN: 1234\nRecovery: a@b.c\",2023-11-14T22:13:20Z,"
        "2023-11-14T22:21:40Z,,20,true,true,true,true,false,"
        "\"[{\"\"password\"\":\"\"older\"\",\"\"replaced_at\"\":1650000000000},"
        "{\"\"password\"\":\"\"oldest\"\",\"\"replaced_at\"\":1600000000000}]\","
        "\"[{\"\"provider\"\":\"\"google\"\",\"\"account\"\":\"\"ana@gmail.com\"\"}]\","
        "example.com,image/png,iVBORw,2023-11-14T22:13:20Z,,,,,,,\n"
        // The card: its extras in the order that swap removal of "kind" leaves.
        "credit_card,Card,,,,,,,,,2023-11-14T22:13:20Z,2023-11-14T22:21:40Z,,,,,,,,,,,,,,"
        "9876,Visa,Ana Souza,4111111111111111,7,2031,123\n"
        // The note: no content of its own, a quoted note with CR LF kept.
        "secure_note,Note,,,,,\"the \"\"door\"\" code, then\r\nthe gate\",,,,2023-11-14T22:13:20Z,"
        "2023-11-14T22:21:40Z,,,,,,,,,,,,,,,,,,,,\n";
    EXPECT_EQ(csv, golden);

    // 12 login columns and 7 card columns, all empty for the note.
    const std::vector<std::string> empty19(19);
    Rows rows;
    rows.push_back({"type",
                    "title",
                    "url",
                    "username",
                    "password",
                    "otpauth",
                    "notes",
                    "favorite",
                    "tags",
                    "fields",
                    "created",
                    "updated",
                    "archived",
                    "login_password_recipe_length",
                    "login_password_recipe_lowercase",
                    "login_password_recipe_uppercase",
                    "login_password_recipe_digits",
                    "login_password_recipe_symbols",
                    "login_password_recipe_avoid_ambiguous",
                    "login_previous_passwords",
                    "login_sign_ins",
                    "site_icon_site",
                    "site_icon_media_type",
                    "site_icon_data",
                    "site_icon_fetched_at",
                    "credit_card_pin",
                    "credit_card_issuer",
                    "credit_card_cardholder_name",
                    "credit_card_number",
                    "credit_card_expiry_month",
                    "credit_card_expiry_year",
                    "credit_card_security_code"});
    // The same row after parsing: doubled quotes are single again and the JSON lists are plain
    // strings. The last seven cells belong to the card.
    rows.push_back(
        {"login",
         "Mail, personal",
         "https://mail.example.com/login\nhttps://example.org",
         "ana@example.com",
         "p\"a,ss",
         "otpauth://totp/Mail,%20personal?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30",
         "line one\nline two",
         "",
         "work,mail",
         "PIN: 1234\nRecovery: a@b.c",
         "2023-11-14T22:13:20Z",
         "2023-11-14T22:21:40Z",
         "",
         "20",
         "true",
         "true",
         "true",
         "true",
         "false",
         R"([{"password":"older","replaced_at":1650000000000},{"password":"oldest","replaced_at":1600000000000}])",
         R"([{"provider":"google","account":"ana@gmail.com"}])",
         "example.com",
         "image/png",
         "iVBORw",
         "2023-11-14T22:13:20Z",
         "",
         "",
         "",
         "",
         "",
         "",
         ""});
    // After archived come twelve empty cells for the login's columns, then the card's seven.
    rows.push_back({"credit_card",
                    "Card",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "2023-11-14T22:13:20Z",
                    "2023-11-14T22:21:40Z",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "",
                    "9876",
                    "Visa",
                    "Ana Souza",
                    "4111111111111111",
                    "7",
                    "2031",
                    "123"});
    rows.push_back({"secure_note", "Note", "", "", "", "", "the \"door\" code, then\r\nthe gate", "", "", "",
                    "2023-11-14T22:13:20Z", "2023-11-14T22:21:40Z", ""});
    // Python compares whole lists, so the note's 13 cells must be padded to 32 to match.
    rows.back().insert(rows.back().end(), empty19.begin(), empty19.end());
    EXPECT_TRUE(python_reads(csv, rows));
}

// Column names are checked on the single row, values on the whole file, so a secret under a
// harmless name or inside a JSON list is caught too.
TEST(CsvExport, PasskeysAndOneTimeSecretsStayOutOfEveryOtherCell) {
    auto row = csv_row_of_item(vault::test::full_login());
    ASSERT_TRUE(row.has_value());
    for (const auto& [name, text] : row->extras) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find("passkey"), std::string::npos);
        EXPECT_EQ(name.find("totp"), std::string::npos);
    }
    const std::string csv = csv_of({vault::test::full_login()});
    EXPECT_EQ(csv.find("AQIDBA"), std::string::npos);                        // credential id
    EXPECT_EQ(csv.find("ERERERERERERERERERERERER"), std::string::npos);      // private key
    EXPECT_EQ(csv.find("SGVsbG8h3q2-7w"), std::string::npos);                // one-time secret, base64url
    // First and last position agree when the text occurs no more than once; that the link does
    // hold it is pinned by the golden above.
    EXPECT_EQ(csv.find("JBFHX9CSUMMI2IFV"), csv.rfind("JBFHX9CSUMMI2IFV"));  // once: in the link
}

TEST(CsvExport, TimesUnderNamesEndingInAtAndOtherNumbers) {
    // 2031 is an expiry in milliseconds here, 2.031 seconds after the epoch, and deliberately the
    // digits of the card's expiry year: the column's name, not the value, decides which becomes a
    // time.
    Item key = vault::test::base_item(7, ApiKey{"id", "secret", "", 2031}, "Key");
    key.archived_at = -1;
    Item card = vault::test::full_card();
    auto key_row = csv_row_of_item(key);
    auto card_row = csv_row_of_item(card);
    ASSERT_TRUE(key_row && card_row);
    // Cell 12 is archived; one millisecond before the epoch falls in the last second of 1969.
    EXPECT_EQ(key_row->cells[12].view(), "1969-12-31T23:59:59Z");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    auto plain = [](const CsvRow& r) {
        Pairs out;
        for (const auto& [name, text] : r.extras) out.emplace_back(name, std::string(text.view()));
        return out;
    };
    // Taking "kind" out moved the last member, the expiry, to the front; the empty host gives
    // no column. The expiry is a time, the card's year the same digits.
    EXPECT_EQ(plain(*key_row), (Pairs{{"api_key_expires_at", "1970-01-01T00:00:02Z"},
                                      {"api_key_key_id", "id"},
                                      {"api_key_secret", "secret"}}));
    // Index 5 because the pin moved to the front: pin, issuer, cardholder, number, month, year.
    EXPECT_EQ(plain(*card_row)[5], (Pairs::value_type{"credit_card_expiry_year", "2031"}));
}

TEST(CsvExport, UtcTimeTexts) {
    struct Case {
        const char* name;
        std::int64_t millis;
        const char* text;
    };
    // Seconds round down, not towards zero: -1 gives 23:59:59, and the smallest time, which ends
    // in .808 seconds below zero, gives :04 rather than :05. Years are padded to four digits, grow
    // beyond that when needed and carry a minus sign below zero.
    const Case kCases[] = {
        {"the epoch", 0, "1970-01-01T00:00:00Z"},
        {"one millisecond before", -1, "1969-12-31T23:59:59Z"},
        {"milliseconds dropped, not rounded", 1'999, "1970-01-01T00:00:01Z"},
        {"a leap day", 951'825'599'000, "2000-02-29T11:59:59Z"},
        {"a year before 1000", -30'610'310'400'000, "0999-12-31T00:00:00Z"},
        {"a year of five digits", 253'402'300'800'000, "10000-01-01T00:00:00Z"},
        {"the largest time", INT64_MAX, "292278994-08-17T07:12:55Z"},
        {"the smallest time", INT64_MIN, "-292275055-05-16T16:47:04Z"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_utc_time(c.millis), c.text);
    }
}

TEST(CsvExport, KindsWithoutExtrasAndColumnsOfLaterKinds) {
    // The empty password and the absent security give no column, so wifi_ssid is the only one this
    // item adds.
    Item wifi = vault::test::base_item(8, Wifi{"Home", "", std::nullopt}, "Wi-Fi");
    const std::string csv = csv_of({vault::test::plain_note(), wifi, vault::test::full_card()});
    // No column name holds a line feed, so the first one in the text ends the header.
    const std::string header = csv.substr(0, csv.find('\n'));
    EXPECT_EQ(header, kHeader +
                          ",wifi_ssid,credit_card_pin,credit_card_issuer,credit_card_cardholder_name,"
                          "credit_card_number,credit_card_expiry_month,credit_card_expiry_year,"
                          "credit_card_security_code");
    auto note = csv_row_of_item(vault::test::plain_note());
    ASSERT_TRUE(note.has_value());
    EXPECT_TRUE(note->extras.empty());
    // The cells for url, username, password and otpauth still exist for a note, only empty, which
    // keeps later cells in their columns.
    for (std::size_t column : {2, 3, 4, 5}) EXPECT_TRUE(note->cells[column].empty()) << column;
}

}  // namespace
}  // namespace kestrava::vault::transfer
