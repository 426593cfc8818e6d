/*
 * Checks how a login's password, site lines, sign-ins and TOTP entry are edited and parsed. The
 * edit functions change the Login they are given, so several tests make a series of calls on one
 * object and each expectation depends on the calls before it. Matching and parsing keep no state
 * between calls and are mostly checked from tables. The times passed in are small numbers, which
 * makes it visible which call created a history entry.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/login_edits.hpp"

using namespace kestrava::vault;

namespace {
// Keeps the stored order, newest first, and drops the times. Plain strings let a failed comparison
// print both lists.
std::vector<std::string> history(const Login& l) {
    std::vector<std::string> out;
    for (const auto& p : l.previous_passwords) out.emplace_back(p.password.view());
    return out;
}
std::string secret_hex(const TotpRecord& r) {
    return hex_encode(r.secret);
}
}  // namespace

TEST(LoginEdits, PasswordHistory) {
    Login l;
    set_login_password(l, "A", 1);
    EXPECT_TRUE(l.previous_passwords.empty()) << "empty old password adds no entry";
    set_login_password(l, "A", 2);
    EXPECT_TRUE(l.previous_passwords.empty()) << "same password changes nothing";
    set_login_password(l, "B", 3);
    set_login_password(l, "A", 4);
    set_login_password(l, "B", 5);
    // The change at 3 records A, the one at 4 records B and the one at 5 records A again. A
    // password used before is not merged with its older entry.
    EXPECT_EQ(history(l), (std::vector<std::string>{"A", "B", "A"}));
    // The time is that of the replacement, not the time when the old password was set.
    EXPECT_EQ(l.previous_passwords[0].replaced_at, 5);
    EXPECT_EQ(l.password.view(), "B");

    // Clearing the password still keeps the old one in the history; only an empty old password is
    // skipped.
    set_login_password(l, "", 6);
    EXPECT_EQ(l.password.view(), "");
    EXPECT_EQ(history(l).front(), "B");
}

TEST(LoginEdits, HistoryKeepsTenNewestFirst) {
    Login l;
    // Set directly, so p0 enters the history only when the first call replaces it.
    l.password = "p0";
    // Call i replaces p(i-1) at time i. Eleven calls record p0 to p10, one more than the limit, so
    // the oldest left is p1 with time 2.
    for (int i = 1; i <= 11; ++i) set_login_password(l, SecretString("p" + std::to_string(i)), i);
    ASSERT_EQ(l.previous_passwords.size(), 10u);
    EXPECT_EQ(l.previous_passwords.front().password.view(), "p10");
    EXPECT_EQ(l.previous_passwords.back().password.view(), "p1");  // p0 fell off
    EXPECT_EQ(l.previous_passwords.back().replaced_at, 2);
}

TEST(LoginEdits, SiteLines) {
    const SecretString lines[] = {
        "  ", "example.com", " \xE3\x80\x80www.a.org/x ", "https://b.net", "c.com/?r=http://x", ""};
    const auto urls = site_urls_from_lines(lines);
    std::vector<std::string> got;
    for (const auto& u : urls) got.emplace_back(u.view());
    EXPECT_EQ(got, (std::vector<std::string>{"https://example.com", "https://www.a.org/x", "https://b.net",
                                             "c.com/?r=http://x"}));
}

TEST(LoginEdits, RecordSignIn) {
    Login l;
    record_sign_in(l, "Google ", "Bob@Example.com");
    ASSERT_EQ(l.sign_ins.size(), 1u);
    EXPECT_EQ(l.sign_ins[0].provider.view(), "google");
    record_sign_in(l, "google", "bob@example.COM");
    // An empty account matches any account of the same provider, so it adds no entry once Google
    // is listed.
    record_sign_in(l, "GOOGLE", "");
    EXPECT_EQ(l.sign_ins.size(), 1u);
    record_sign_in(l, "google", "alice@example.com");
    ASSERT_EQ(l.sign_ins.size(), 2u);
    EXPECT_EQ(l.sign_ins[1].account.view(), "alice@example.com");

    Login empty_account;
    record_sign_in(empty_account, "github", "  ");
    ASSERT_EQ(empty_account.sign_ins.size(), 1u);
    EXPECT_EQ(empty_account.sign_ins[0].account.view(), "");
    // The entry with no account is completed by this call instead of gaining a second one beside
    // it.
    record_sign_in(empty_account, "GitHub", " dev ");
    ASSERT_EQ(empty_account.sign_ins.size(), 1u);
    EXPECT_EQ(empty_account.sign_ins[0].account.view(), "dev");

    Login custom;
    // An unknown provider is trimmed but keeps its capitals, unlike Google above, which is stored
    // in lower case.
    record_sign_in(custom, " MyCorp SSO ", "x");
    EXPECT_EQ(custom.sign_ins[0].provider.view(), "MyCorp SSO");
    EXPECT_EQ(provider_display_name(custom.sign_ins[0].provider.view()), "MyCorp SSO");
    EXPECT_FALSE(is_known_provider("MyCorp SSO"));
}

TEST(LoginEdits, AccountsMatchByUnicodeLowerCase) {
    EXPECT_TRUE(sign_in_accounts_match(" \xC3\x89MILE ", "\xC3\xA9mile"));  // É / é
    EXPECT_TRUE(sign_in_accounts_match("", "anyone"));
    EXPECT_TRUE(sign_in_accounts_match("ANNA", "anna"));
    EXPECT_FALSE(sign_in_accounts_match("anna", "hanna"));
    // ASCII takes a path of its own: only A-Z map, not their neighbours '@', '[', '`' and '{'.
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // '@' and '`' differ by 0x20, just as 'A' and 'a' do, so setting that bit on every byte would
    // wrongly match them. The last case shows that ß is lower-cased but not expanded to ss.
    const Case cases[] = {
        {"AZaz09", "azAZ09", true},     {"@[", "`{", false},       {"`{", "@[", false},
        {"a@b[c", "A@B[C", true},       {"x\x7f", "X\x7f", true},  {"K\xC3\x89Z", "k\xC3\xA9z", true},
        {"\xC3\x89", "\xC3\xA9", true}, {"ss", "\xC3\x9F", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sign_in_accounts_match(c.a, c.b), c.match) << c.a << " / " << c.b;
}

TEST(LoginEdits, Providers) {
    EXPECT_TRUE(is_known_provider(" GitHub "));
    // Only the outer blanks are ignored; one inside the name makes it a different provider.
    EXPECT_FALSE(is_known_provider("Git Hub"));
    EXPECT_EQ(match_sign_in_provider(" GITHUB").view(), "github");
    EXPECT_EQ(match_sign_in_provider("Microsoft").view(), "microsoft");
    EXPECT_EQ(provider_display_name("x"), "X");
    EXPECT_EQ(provider_display_name(" github "), "GitHub");
    EXPECT_EQ(known_sign_in_providers().size(), 10u);
}

TEST(LoginEdits, PasswordLessSignIn) {
    Login l;
    // The custom provider comes first, yet the known one is expected back.
    l.sign_ins.push_back({"Custom", "a"});
    l.sign_ins.push_back({"google", "b"});
    const SignIn* s = password_less_sign_in(l);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->account.view(), "b");
    // Any password at all turns the result into null, although both sign-ins are still there.
    l.password = "pw";
    EXPECT_EQ(password_less_sign_in(l), nullptr);
}

// In links a later parameter replaces an earlier one before the range check, so digits=10 followed
// by digits=8 passes. A bad second secret still fails the link. %2B7 decodes to +7 and is
// accepted, while a bare plus decodes to a blank and is refused.
TEST(LoginEdits, ParsesTotpEntries) {
    struct Case {
        const char* name;
        const char* text;
        // Empty means that parsing must succeed. The members after it then hold the expected
        // record, with defaults that are also what a bare secret gets.
        std::optional<TotpError> error;
        const char* secret_hex = "";
        TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
        int digits = 6;
        unsigned period = 30;
    };
    // "JBFHX9CSUMMI2IFV" is the bytes of "Hello!" followed by 0xDE 0xAD 0xBE 0xEF.
    const char* kHex = "48656c6c6f21deadbeef";
    // Base32 carries 5 bits per character, so whole bytes never leave a remainder of 1, 3 or 6
    // characters. JB is 01001 00001: the first 8 bits are 0x48 and the last two are dropped, even
    // though they are not zero.
    const Case cases[] = {
        {"bare upper", "JBFHX9CSUMMI2IFV", {}, kHex},
        {"bare lower with separators",
         " jbsw-y3dp ehpk\xC2\xA0"
         "3pxp== ",
         {},
         kHex},
        {"bare with 0", "JBSWY3D0", TotpError::Secret},
        {"bare with 1", "JBSWY3D1", TotpError::Secret},
        {"bare with 8 and 9", "JBSW89", TotpError::Secret},
        {"length rem 1", "JBSWY3DPE", TotpError::Secret},
        {"length rem 3", "JBS", TotpError::Secret},
        {"length rem 6", "JBSWY3", TotpError::Secret},
        {"spare bits ignored", "JB", {}, "48"},
        {"empty", "   ", TotpError::Secret},
        {"link", "otpauth://totp/Ex:bob?secret=JBFHX9CSUMMI2IFV&issuer=Ex", {}, kHex},
        {"link in capitals",
         "OTPAUTH://TOTP/Ex?SECRET=jbakq3syrdoz7pza&Digits=8&period=60&algorithm=sha256",
         {},
         kHex,
         TotpAlgorithm::Sha256,
         8,
         60},
        {"sha512 plus sign",
         "otpauth://totp/x?secret=JB&algorithm=SHA512&digits=%2B7&period=%2b600",
         {},
         "48",
         TotpAlgorithm::Sha512,
         7,
         600},
        {"hotp host", "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV", TotpError::Link},
        {"no host", "otpauth:totp?secret=JB", TotpError::Link},
        {"other scheme", "otpauthx://totp/x?secret=JB", TotpError::Secret},
        {"no secret", "otpauth://totp/x?issuer=a", TotpError::Secret},
        {"digits 10", "otpauth://totp/x?secret=JB&digits=10", TotpError::Digits},
        {"form plus is a blank", "otpauth://totp/x?secret=JB&digits=+7", TotpError::Digits},
        {"digits empty", "otpauth://totp/x?secret=JB&digits=", TotpError::Digits},
        {"digits 256", "otpauth://totp/x?secret=JB&digits=256", TotpError::Digits},
        {"period 0", "otpauth://totp/x?secret=JB&period=0", TotpError::Period},
        {"period 601", "otpauth://totp/x?secret=JB&period=601", TotpError::Period},
        {"period -1", "otpauth://totp/x?secret=JB&period=-1", TotpError::Period},
        {"md5", "otpauth://totp/x?secret=JB&algorithm=md5", TotpError::Algorithm},
        {"algorithm empty", "otpauth://totp/x?secret=JB&algorithm", TotpError::Algorithm},
        {"second secret kept", "otpauth://totp/x?secret=JB&secret=JBFHX9CSUMMI2IFV", {}, kHex},
        {"bad second secret", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&secret=0", TotpError::Secret},
        {"encoded secret", "otpauth://totp/x?secret=JBSW%59+3DPEHPK3PXP", {}, kHex},
        {"query in fragment ignored", "otpauth://totp/x#?secret=JB", TotpError::Secret},
        {"later digits win",
         "otpauth://totp/x?digits=10&digits=8&secret=JB",
         {},
         "48",
         TotpAlgorithm::Sha1,
         8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = parse_totp_field(c.text);
        // Failing cases stop here, since a result without a record has nothing to compare.
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(r) << totp_error_message(r.error());
        EXPECT_EQ(secret_hex(*r), c.secret_hex);
        EXPECT_EQ(r->algorithm, c.algorithm);
        EXPECT_EQ(r->digits, c.digits);
        EXPECT_EQ(r->period, c.period);
    }
}

// The checks run in the order secret, digits, period. The first call breaks all three rules and
// reports the secret; the second has a secret and reports the digits, although its period is wrong
// too.
TEST(LoginEdits, ChecksRecords) {
    EXPECT_EQ(check_totp_record({}, TotpAlgorithm::Sha1, 0, 0).error(), TotpError::Secret);
    EXPECT_EQ(check_totp_record({1}, TotpAlgorithm::Sha1, 5, 0).error(), TotpError::Digits);
    EXPECT_EQ(check_totp_record({1}, TotpAlgorithm::Sha1, 6, 0).error(), TotpError::Period);
    EXPECT_TRUE(check_totp_record({1}, TotpAlgorithm::Sha1, 8, 1));
}
