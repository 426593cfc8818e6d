/*
 * Computes time-based codes and compares them with fixed tables and, where it is installed, with
 * the oathtool program, then checks the text forms a secret travels in: base32 and otpauth links.
 * Most tests build a TotpRecord from raw secret bytes through record_of and hand it to the code or
 * link writer. The base32 text of "foobar" pinned in one test is the secret expected in the exact
 * links of another, so a change to the encoder shows in both. Written links are also parsed again
 * and must give the record they came from.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "kestrava/vault/item/login_edits.hpp"
#include "kestrava/vault/totp/totp.hpp"

namespace kestrava::vault {
namespace {

// The secret is taken as raw key bytes, not as base32 text. The defaults of 8 digits and 30
// seconds are those of the RFC 6238 table, so that test names just the seed and the algorithm.
TotpRecord record_of(std::string_view secret, TotpAlgorithm algorithm, std::uint8_t digits = 8,
                     std::uint32_t period = 30) {
    TotpRecord r;
    r.secret.assign(secret.begin(), secret.end());
    r.algorithm = algorithm;
    r.digits = digits;
    r.period = period;
    return r;
}

// The RFC's test keys are 20, 32 and 64 bytes long, the output sizes of SHA-1, SHA-256 and
// SHA-512. Each algorithm needs the seed of its own length, or its column in the table does not
// match.
constexpr std::string_view kSeed20 = "12345678901234567890";
constexpr std::string_view kSeed32 = "12345678901234567890123456789012";
constexpr std::string_view kSeed64 = "1234567890123456789012345678901234567890123456789012345678901234";

// RFC 6238, appendix B.
TEST(TotpCode, Rfc6238AppendixB) {
    struct Case {
        std::uint64_t time;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    // 59 is the last second of step 1. 1111111109 and 1111111111 lie on the two sides of a
    // boundary, 1111111110 being 37037037 times 30, so their codes differ though they are two
    // seconds apart. 20000000000 does not fit in 32 bits, so the time must stay 64 bits wide.
    const Case kCases[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(totp_code_at(record_of(kSeed20, TotpAlgorithm::Sha1), c.time).code, c.sha1);
        EXPECT_EQ(totp_code_at(record_of(kSeed32, TotpAlgorithm::Sha256), c.time).code, c.sha256);
        EXPECT_EQ(totp_code_at(record_of(kSeed64, TotpAlgorithm::Sha512), c.time).code, c.sha512);
    }
}

TEST(TotpCode, SecondsLeftAndLeadingZeros) {
    const auto r = record_of(kSeed20, TotpAlgorithm::Sha1, 6, 30);
    // 60 is a multiple of 30, so a new step has just begun and all 30 seconds are left. 89 is 29
    // seconds into that step, which leaves 1; the count runs from 30 down to 1 and does not reach
    // 0.
    EXPECT_EQ(totp_code_at(r, 60).seconds_left, 30u);
    EXPECT_EQ(totp_code_at(r, 89).seconds_left, 1u);
    // 1111111109 gives 07081804 with 8 digits, so 081804 with 6: the zero stays.
    EXPECT_EQ(totp_code_at(r, 1111111109).code, "081804");
}

TEST(TotpCode, TenMinutePeriodChangesOnlyAtTheBoundary) {
    // With 600 seconds to a step, 1200 opens step 2, 1799 is its last second and 1800 opens step
    // 3. A step fixed at 30 seconds would change the code long before 1799.
    const auto r = record_of(kSeed20, TotpAlgorithm::Sha1, 8, 600);
    const auto first = totp_code_at(r, 1200);
    EXPECT_EQ(first.code.size(), 8u);
    EXPECT_EQ(first.seconds_left, 600u);
    EXPECT_EQ(totp_code_at(r, 1799).code, first.code);
    EXPECT_EQ(totp_code_at(r, 1799).seconds_left, 1u);
    EXPECT_NE(totp_code_at(r, 1800).code, first.code);
}

// Returns what the tool prints, without its line end. Its error text is discarded and its exit
// status is not looked at, so a failed run shows as an empty string, which the caller has to check
// for. The arguments reach the shell unquoted; the caller passes option words, numbers and base32
// letters, which need no quoting.
std::string run_oathtool(const std::string& args) {
    std::string out;
    FILE* p = popen(("oathtool " + args + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return out;
    // fgets hands over at most 127 characters at a time, and longer output is joined from several
    // reads.
    std::array<char, 128> buf{};
    while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(TotpCode, AgreesWithOathtool) {
    // The shell's own lookup gives a non-zero status when the program is not on the path; the test
    // is then skipped, not failed.
    if (std::system("command -v oathtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "oathtool is not installed; cross-check skipped";
    }
    struct Case {
        const char* name;
        std::string secret;
        TotpAlgorithm algorithm;
        const char* tool_algorithm;
        std::uint8_t digits;
        std::uint32_t period;
        std::uint64_t time;
    };
    // The keys lie on both sides of the HMAC block size: 100 bytes exceed SHA-1's 64-byte block,
    // so that key is hashed first, while the short ones are filled up with zeros. 4000000000 is
    // beyond a signed 32-bit time, and with a period of 1 the counter is the time itself, 99.
    const Case kCases[] = {
        {"sha1 short key", "hello!", TotpAlgorithm::Sha1, "sha1", 6, 30, 1700000000},
        {"sha256 7 digits", "0123456789abcdef0123", TotpAlgorithm::Sha256, "sha256", 7, 30, 1234567},
        {"sha512 period 60", std::string(40, '\xA5'), TotpAlgorithm::Sha512, "sha512", 8, 60, 4000000000},
        {"sha1 long key", std::string(100, 'k'), TotpAlgorithm::Sha1, "sha1", 6, 30, 1000},
        {"sha256 period 1", "\x01\x02\x03", TotpAlgorithm::Sha256, "sha256", 6, 1, 99},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r = record_of(c.secret, c.algorithm, c.digits, c.period);
        // The tool gets the key through base32_encode, so a wrong encoding would also show here as
        // a different code.
        const SecretString b32 = base32_encode(r.secret);
        const std::string expected = run_oathtool(
            std::string("--totp=") + c.tool_algorithm + " -N @" + std::to_string(c.time) + " --base32 -d " +
            std::to_string(c.digits) + " -s " + std::to_string(c.period) + "s " + std::string(b32.view()));
        // Stops at an empty answer, so a tool that failed is not reported as a wrong code.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(totp_code_at(r, c.time).code, expected);
    }
}

TEST(TotpBase32, LengthsWithoutPadding) {
    // Each character carries 5 bits. 10 bytes are 80 bits and give exactly 16 characters; 11 bytes
    // are 88 bits and need 18, the last one partly filled, with no '=' added.
    const SecretBytes ten(10, 0xFF), eleven(11, 0x00);
    EXPECT_EQ(base32_encode(ten).size(), 16u);
    EXPECT_EQ(base32_encode(eleven).view(), "AAAAAAAAAAAAAAAAAA");
    const std::string_view foobar = "foobar";
    EXPECT_EQ(base32_encode({reinterpret_cast<const std::uint8_t*>(foobar.data()), foobar.size()}).view(),
              "MZXW6YTBOI");
}

TEST(OtpauthUri, WritesExactText) {
    struct Case {
        const char* name;
        std::string_view label;
        TotpAlgorithm algorithm;
        std::uint8_t digits;
        std::uint32_t period;
        const char* want;
    };
    // The label is one path segment, so a slash, question mark or hash inside it must be encoded,
    // or the link would split there. A label of "." or ".." is left out altogether, since URL
    // readers resolve such segments away. The é is encoded byte by byte from its UTF-8 form, C3
    // A9.
    const Case kCases[] = {
        {"defaults", "alice@example.com", TotpAlgorithm::Sha1, 6, 30,
         "otpauth://totp/alice@example.com?secret=MZXW6YTBOI&algorithm=SHA1&digits=6&period=30"},
        {"space and slash encoded", "Acme Co/alice", TotpAlgorithm::Sha256, 8, 60,
         "otpauth://totp/Acme%20Co%2Falice?secret=MZXW6YTBOI&algorithm=SHA256&digits=8&period=60"},
        {"colon kept, percent and non-ascii encoded", "Bank:50% é", TotpAlgorithm::Sha512, 7, 600,
         "otpauth://totp/Bank:50%25%20%C3%A9?secret=MZXW6YTBOI&algorithm=SHA512&digits=7&period=600"},
        {"dot gives no segment", ".", TotpAlgorithm::Sha1, 6, 30,
         "otpauth://totp/?secret=MZXW6YTBOI&algorithm=SHA1&digits=6&period=30"},
        {"dot dot gives no segment", "..", TotpAlgorithm::Sha1, 6, 30,
         "otpauth://totp/?secret=MZXW6YTBOI&algorithm=SHA1&digits=6&period=30"},
        {"empty label", "", TotpAlgorithm::Sha1, 6, 30,
         "otpauth://totp/?secret=MZXW6YTBOI&algorithm=SHA1&digits=6&period=30"},
        {"query characters encoded", "a?b#c", TotpAlgorithm::Sha1, 6, 30,
         "otpauth://totp/a%3Fb%23c?secret=MZXW6YTBOI&algorithm=SHA1&digits=6&period=30"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(otpauth_uri(record_of("foobar", c.algorithm, c.digits, c.period), c.label), c.want);
    }
}

// What the form writes as a link reads back as the same record, whatever the label holds.
TEST(OtpauthUri, WrittenLinksReadBack) {
    struct Case {
        const char* name;
        std::string_view label;
        TotpAlgorithm algorithm;
        std::uint8_t digits;
        std::uint32_t period;
    };
    // record_of takes no label, so the record read back must not depend on it. The label with &
    // and = would add parameters of its own if it were written unencoded.
    const Case kCases[] = {
        {"defaults", "alice@example.com", TotpAlgorithm::Sha1, 6, 30},
        {"issuer and account", "Acme Co:alice", TotpAlgorithm::Sha256, 8, 60},
        {"reserved characters", "a?b#c&d=e/f%g", TotpAlgorithm::Sha512, 7, 600},
        {"non-ascii", "Conta \xC3\xA9 \xF0\x9F\x94\x91", TotpAlgorithm::Sha1, 6, 1},
        {"empty label", "", TotpAlgorithm::Sha256, 6, 45},
    };
    std::mt19937 rng(6238);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The sizes leave different numbers of unused bits in the last base32 character: 1 byte
        // fills 8 of 10 bits, 10 and 20 bytes come out even, 33 bytes leave one bit and 64 leave
        // three.
        for (std::size_t size : {1u, 10u, 20u, 33u, 64u}) {
            SCOPED_TRACE(size);
            std::string secret(size, '\0');
            // Keeps the low byte of each number, so zero bytes and bytes above 127 occur too. The
            // fixed seed gives the same secrets on every run.
            for (char& ch : secret) ch = static_cast<char>(rng());
            const TotpRecord written = record_of(secret, c.algorithm, c.digits, c.period);
            const std::string link(otpauth_uri(written, c.label));
            auto read = parse_otpauth_uri(link);
            ASSERT_TRUE(read.has_value()) << link;
            EXPECT_TRUE(*read == written) << link;
            // The form's field parser must take a whole link and give the same record as the link
            // parser.
            auto field = parse_totp_field(link);
            ASSERT_TRUE(field.has_value()) << link;
            EXPECT_TRUE(*field == written) << link;
        }
    }
}

TEST(OtpauthLink, RecognisesOnlyTheTwoSchemes) {
    struct Case {
        const char* text;
        bool want;
    };
    // The scheme name is compared without regard to case and must match as a whole: "otpauth"
    // alone counts even without a colon, while one extra letter does not. It must also stand at
    // the start, so a link inside another address is refused.
    const Case kCases[] = {
        {"otpauth://totp/x?secret=AA", true},
        {"OTPAUTH://totp/x", true},
        {"OtpAuth-Migration://offline?data=x", true},
        {"otpauth", true},
        {"otpauthx://totp/", false},
        {"otpauth-migrationx:", false},
        {"", false},
        {"https://example.com/otpauth", false},
        {"a:otpauth://totp/", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_otpauth_link(c.text), c.want);
    }
}

}  // namespace
}  // namespace kestrava::vault
