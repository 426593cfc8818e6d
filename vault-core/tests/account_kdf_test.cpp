// Master-password key derivation: RFC 9106, the argon2 tool, parameter checks and NFKC.
// Only small parameters run here; the default cost is measured by the benchmark.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "account/kdf_internal.hpp"
#include "crypto_test_util.hpp"
#include "kestrava/vault/account/kdf.hpp"

namespace kestrava::vault {
namespace {
using test::id_of;
using test::to_hex;

// Fields go memory in KiB, iterations, parallelism. 64 KiB over two lanes is 32 KiB a lane, above
// the minimum of 8, so this set is valid and still cheap.
constexpr KdfParams kSmall{64, 1, 2};

// Copies at most 16 bytes of the text and leaves the rest of the salt zero, so "salt" becomes four
// letters followed by zeros. Longer text is cut without notice, so two texts that share their
// first 16 bytes give the same salt.
Salt salt_of(std::string_view text) {
    Salt s{};
    std::copy_n(text.begin(), std::min<std::size_t>(16, text.size()), s.begin());
    return s;
}

TEST(Argon2id, Rfc9106Vector) {
    Bytes password(32, 0x01);
    const Bytes salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    Bytes tag(32);
    // The raw call takes passes, memory, lanes (3, 32, 4), not the memory-first order of
    // KdfParams. It also accepts a secret and associated data, which the published vector needs.
    ASSERT_EQ(detail::argon2id_raw(password, salt, secret, ad, 3, 32, 4, tag), 0);
    EXPECT_EQ(to_hex(tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// Runs the argon2 command-line tool; empty when it is not installed.
std::string argon2_tool(std::string_view password, std::string_view salt, const KdfParams& p) {
    // Password and salt stand inside single quotes, so test cases must not contain that character.
    // printf '%s' writes no newline, which the tool would otherwise hash as part of the password.
    // The -r flag asks for the bare hex digest and -l 32 for 32 bytes of it.
    const std::string cmd = "printf '%s' '" + std::string(password) + "' | argon2 '" + std::string(salt) +
                            "' -id -t " + std::to_string(p.iterations) + " -k " +
                            std::to_string(p.memory_kib) + " -p " + std::to_string(p.parallelism) +
                            " -l 32 -r";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return {};
    // A 32-byte tag prints as 64 hex digits and a line end, well inside the 255 bytes read here.
    char buf[256] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    // The trailing line end has to go, because the result is compared with to_hex output that has
    // none.
    std::string out(buf, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(DeriveMasterKey, MatchesTheArgon2Tool) {
    // Without the tool argon2_tool returns an empty string and each comparison would fail, so the
    // test is skipped instead.
    if (access("/usr/bin/argon2", X_OK) != 0 && access("/usr/local/bin/argon2", X_OK) != 0)
        GTEST_SKIP() << "the argon2 command-line tool is not installed; cross-check skipped";
    struct Case {
        const char* name;
        const char* password;
        KdfParams params;
    };
    // The tool hashes the bytes as given, while derive_master_key normalises first, so passwords
    // here must already be in NFKC form; the accented one is precomposed. In the row with three
    // lanes Argon2 uses memory in multiples of 4 × 3 = 12 KiB, so 1000 becomes 996 on both sides.
    const Case cases[] = {
        {"one lane, smallest memory", "correct horse", {8, 1, 1}},
        {"four lanes", "hunter2", {256, 2, 4}},
        {"odd memory rounds down", "p\xc3\xa9", {1000, 3, 3}},
        {"two lanes", "a longer pass phrase with spaces", {64, 1, 2}},
    };
    // Exactly 16 characters, so salt_of neither cuts nor pads it and the tool receives the same
    // salt bytes.
    const std::string salt = "kestrava-salt-16";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = derive_master_key(c.password, salt_of(salt), c.params);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(to_hex(key->span()), argon2_tool(c.password, salt, c.params));
    }
}

TEST(DeriveMasterKey, ParameterRanges) {
    struct Case {
        const char* name;
        KdfParams params;
        bool valid;
    };
    // Refused rows break one rule while keeping the others. The 65-lane row has 1024 KiB, more
    // than the 65 × 8 = 520 it would need, so the lane count alone is at fault. Four lanes need 4
    // × 8 = 32 KiB: 31 fails and 32 passes. The upper memory row is 4,194,304 KiB plus one.
    const Case cases[] = {
        {"parallelism 0", {64, 1, 0}, false},
        {"parallelism 65", {1024, 1, 65}, false},
        {"iterations 0", {64, 0, 1}, false},
        {"iterations 65", {64, 65, 1}, false},
        {"memory 7 with one lane", {7, 1, 1}, false},
        {"memory below 8 per lane", {31, 1, 4}, false},
        {"memory over 4 GiB", {4'194'305, 1, 1}, false},
        {"memory 8 with one lane", {8, 1, 1}, true},
        {"memory 8 per lane", {32, 1, 4}, true},
        {"64 lanes", {512, 1, 64}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = derive_master_key("pw", salt_of("s"), c.params);
        ASSERT_EQ(r.has_value(), c.valid);
        if (!r) {
            EXPECT_EQ(r.error(), CryptoError::InvalidKdfParams);
        }
    }
}

TEST(DeriveMasterKey, NormalisesToNfkc) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
    };
    // The ligature row needs the compatibility part of NFKC, since canonical composition alone
    // would leave the ligature as it is. The other two rows would already match under canonical
    // composition.
    const Case cases[] = {
        {"composed and decomposed acute", "caf\xc3\xa9", "cafe\xcc\x81"},
        {"fi ligature", "\xef\xac\x81le", "file"},
        {"Hangul syllable and jamo", "\xea\xb0\x80", "\xe1\x84\x80\xe1\x85\xa1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = derive_master_key(c.a, salt_of("salt"), kSmall);
        auto b = derive_master_key(c.b, salt_of("salt"), kSmall);
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(*a == *b);
    }
    // Guards against a normalisation that goes too far: dropping accents would satisfy the pairs
    // above but make these two passwords equal.
    auto plain = derive_master_key("cafe", salt_of("salt"), kSmall);
    auto accent = derive_master_key("caf\xc3\xa9", salt_of("salt"), kSmall);
    ASSERT_TRUE(plain && accent);
    EXPECT_FALSE(*plain == *accent);
}

TEST(UnlockWithMasterPassword, AccountKeyAndIdChangeBothKeys) {
    const AccountKey account_key = test::filled<16>(1);
    auto a = unlock_with_master_password("pw", account_key, id_of(9), salt_of("salt"), kSmall);
    auto again = unlock_with_master_password("pw", account_key, id_of(9), salt_of("salt"), kSmall);
    // Differs from the first derivation in the account key alone, as other_id below differs in the
    // id alone, so a changed output can be traced to that one input.
    auto other_key =
        unlock_with_master_password("pw", test::filled<16>(2), id_of(9), salt_of("salt"), kSmall);
    auto other_id = unlock_with_master_password("pw", account_key, id_of(8), salt_of("salt"), kSmall);
    ASSERT_TRUE(a && again && other_key && other_id);
    EXPECT_TRUE(a->account_unlock_key == again->account_unlock_key);
    EXPECT_EQ(a->login_key.public_key(), again->login_key.public_key());
    for (const auto* other : {&*other_key, &*other_id}) {
        EXPECT_FALSE(a->account_unlock_key == other->account_unlock_key);
        EXPECT_NE(a->login_key.public_key(), other->login_key.public_key());
    }
    // The two outputs of one derivation are independent keys.
    EXPECT_FALSE(a->account_unlock_key == a->login_key.seed());
    // A bad parameter set fails before anything is derived.
    auto bad = unlock_with_master_password("pw", account_key, id_of(9), salt_of("salt"), {7, 1, 1});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), CryptoError::InvalidKdfParams);
}

TEST(KdfParams, DefaultsPassTheServiceMinimum) {
    EXPECT_TRUE(meets_service_minimum(kDefaultKdfParams));
    EXPECT_TRUE(meets_service_minimum(kMinServiceKdfParams));
    // These three sets sit one step below {19'456, 2, 1} in memory, passes and lanes in turn, so a
    // good value in two fields does not make up for the third.
    EXPECT_FALSE(meets_service_minimum({19'455, 2, 1}));
    EXPECT_FALSE(meets_service_minimum({19'456, 1, 1}));
    EXPECT_FALSE(meets_service_minimum({19'456, 2, 0}));
}

TEST(KdfParams, ServiceParametersAboveWhatADesktopBearsAreRefused) {
    struct Case {
        const char* name;
        KdfParams params;
        bool bearable;
    };
    // The limit is on memory times passes. 4,194,304 × 4 and 1,048,576 × 16 both give 16,777,216
    // and pass, while 4,194,304 × 5 = 20,971,520 and 1,048,576 × 17 = 17,825,792 are refused.
    // Lanes do not enter the product, so 64 of them at two passes are accepted.
    const Case kCases[] = {
        {"default", kDefaultKdfParams, true},
        {"service minimum", kMinServiceKdfParams, true},
        {"4 GiB, 4 passes: eight times the default", {4'194'304, 4, 4}, true},
        {"1 GiB, 16 passes", {1'048'576, 16, 4}, true},
        {"4 GiB, 5 passes", {4'194'304, 5, 4}, false},
        {"1 GiB, 17 passes", {1'048'576, 17, 1}, false},
        {"4 GiB, 64 passes", {4'194'304, 64, 64}, false},
        {"64 lanes cost no more work", {1'048'576, 2, 64}, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(within_service_maximum(c.params), c.bearable);
    }
}

}  // namespace
}  // namespace kestrava::vault

namespace kestrava::vault {
namespace {

// The argon2 tool refuses an empty password, so this one is checked on its own.
TEST(DeriveMasterKey, EmptyPasswordDerivesAKey) {
    // An empty password is valid input and not an error. Comparing it with a single space also
    // shows that white space is not trimmed before hashing.
    auto empty = derive_master_key("", salt_of("salt"), kSmall);
    auto space = derive_master_key(" ", salt_of("salt"), kSmall);
    ASSERT_TRUE(empty && space);
    EXPECT_FALSE(*empty == *space);
}

}  // namespace
}  // namespace kestrava::vault
