// Authenticator links: single otpauth links and migration payloads built here with a small
// Protocol Buffers writer, plus one export shaped like a phone's, written out by hand.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/transfer/code_links.hpp"

namespace kestrava::vault {
namespace {

// The wire format, as much as the payloads need.
std::string varint(std::uint64_t v) {
    // A varint holds seven bits to a byte, lowest group first, with the top bit set on each byte
    // except the last. 300 is written as 0xAC 0x02: its low seven bits are 0x2C, marked as
    // continued, and 2 is left over.
    std::string out;
    // The body runs before the test so that 0 still gives one byte, 0x00; an empty string would
    // leave a key without its value.
    do {
        const auto low = static_cast<char>(v & 0x7F);
        v >>= 7;
        out.push_back(v != 0 ? static_cast<char>(low | 0x80) : low);
    } while (v != 0);
    return out;
}
std::string number_field(std::uint64_t number, std::uint64_t value) {
    // The low three bits of a key are the wire type, and 0 means a varint follows. Field 6 with
    // value 2 comes out as 0x30 0x02.
    return varint(number << 3) + varint(value);
}
std::string bytes_field(std::uint64_t number, std::string_view bytes) {
    // Wire type 2 means a length and then that many bytes, so field 1 has the key 0x0A. Nested
    // messages use the same form, which is why an account is wrapped with this function too.
    return varint(number << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

// The defaults describe an account that is kept: SHA-1, six digits, TOTP. A case names only what
// it changes, and designated initializers must follow the order of the members here. The numbers
// are the wire's own: algorithm 2 is SHA-256 and 4 is MD5, digits 2 is eight digits, type 1 is
// HOTP.
struct Account {
    std::string secret = "12345678901234567890";
    std::string name = "Issuer:alice";
    std::string issuer{};
    std::uint64_t algorithm = 1;
    std::uint64_t digits = 1;
    std::uint64_t type = 2;
};
// Returns the bare fields without the outer key and length, so a caller can append another field
// before wrapping them in field 1. Appending number_field(6, 2) to an account of type 1 gives a
// message with its type written twice.
std::string account(const Account& a) {
    // An empty secret is still written, as a field of length 0, while an empty issuer is left out
    // altogether, so that the reader has only the name to take an issuer from.
    return bytes_field(1, a.secret) + bytes_field(2, a.name) +
           (a.issuer.empty() ? "" : bytes_field(3, a.issuer)) + number_field(4, a.algorithm) +
           number_field(5, a.digits) + number_field(6, a.type);
}

// "otpauth-migration://offline?data=" and the payload's base64, percent-encoded.
std::string migration_link(std::string_view payload,
                           std::string_view prefix = "otpauth-migration://offline?data=") {
    const std::string b64 =
        base64_encode({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    std::string out(prefix);
    // In a query "+" reads as a space, so these three characters have to be escaped for the base64
    // to arrive whole.
    for (const char c : b64) {
        if (c == '+')
            out += "%2B";
        else if (c == '/')
            out += "%2F";
        else if (c == '=')
            out += "%3D";
        else
            out += c;
    }
    return out;
}

// One entry flattened for comparison. The defaults match those of Account, so an expected value
// spells out the algorithm and digits only where they differ.
struct Found {
    std::string issuer, account;
    std::string secret;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    int digits = 6;
    std::uint32_t period = 30;
    friend bool operator==(const Found&, const Found&) = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
    // A failed comparison prints the length of the secret, since its bytes need not be printable.
    // Two values that differ only in secrets of equal length therefore print alike.
    return os << "{" << f.issuer << "|" << f.account << "|" << f.secret.size() << " bytes|alg "
              << int(f.algorithm) << "|" << f.digits << "|" << f.period << "}";
}
// An unreadable link and a readable one without a usable account both give an empty list here;
// tests that must tell them apart call read_code_link.
std::vector<Found> read_link(std::string_view link) {
    std::vector<Found> out;
    for (const auto& e : import_otpauth_migration(link))
        out.push_back({e.issuer, e.account, std::string(e.totp.secret.begin(), e.totp.secret.end()),
                       e.totp.algorithm, e.totp.digits, e.totp.period});
    return out;
}

const std::string kSecret = "12345678901234567890";  // JBSWY3DPEHPK3PXP is "Hello!\xde\xad\xbe\xef"
const std::string kHello = "Hello!\xDE\xAD\xBE\xEF";

TEST(CodeLinks, LinkReaderTable) {
    const std::string three = bytes_field(1, account({})) +
                              bytes_field(1, account({.name = "H:hotp", .type = 1})) +
                              bytes_field(1, account({.name = "M:md5", .algorithm = 4}));
    // The second account is 39 bytes long and its last six are the algorithm, digits and type
    // fields. Cutting four bytes leaves a length of 39 with only 35 bytes behind it, so the second
    // account is incomplete while the first is untouched.
    const std::string two = bytes_field(1, account({})) + bytes_field(1, account({.name = "Second:bo"}));
    const std::string empty_secret = bytes_field(1, account({.secret = "", .name = "E:empty"})) +
                                     bytes_field(1, account({.name = "Kept:bo"}));
    // What account({}) reads back as: the name "Issuer:alice" is split at the colon, and
    // everything else is at its default.
    const Found alice{"Issuer", "alice", kSecret};
    struct Case {
        const char* name;
        std::string link;
        std::vector<Found> want;
    };
    // Each row changes one thing. Parameter names ignore case in a single link, but "data" in a
    // migration link must match exactly. "+" is a space in the query and a plain character in the
    // label. The row with the foreign scheme drops the 33 characters of the usual prefix, so its
    // payload is good and only the scheme is wrong.
    const Case cases[] = {
        {"label issuer and issuer parameter",
         "otpauth://totp/Issuer:alice?secret=JBFHX9CSUMMI2IFV&issuer=Param",
         {{"Param", "alice", kHello}}},
        {"no colon, no parameter", "otpauth://totp/alice?secret=JBFHX9CSUMMI2IFV", {{"", "alice", kHello}}},
        {"encoded colon splits",
         "otpauth://totp/Ex%3A%20bob?secret=JBFHX9CSUMMI2IFV",
         {{"Ex", "bob", kHello}}},
        {"ISSUER parameter in any case, trimmed",
         "otpauth://totp/a?ISSUER=+Acme+&secret=JBFHX9CSUMMI2IFV",
         {{"Acme", "a", kHello}}},
        {"a + in the label stays",
         "otpauth://totp/A+B:c+d?secret=JBFHX9CSUMMI2IFV",
         {{"A+B", "c+d", kHello}}},
        {"hotp single link", "otpauth://hotp/a?secret=JBFHX9CSUMMI2IFV&counter=1", {}},
        {"single link without secret", "otpauth://totp/a?issuer=x", {}},
        {"three accounts, one TOTP", migration_link(three), {alice}},
        {"cut in the second account", migration_link(two.substr(0, two.size() - 4)), {alice}},
        {"empty secret dropped, next kept", migration_link(empty_secret), {{"Kept", "bo", kSecret}}},
        {"issuer field over the name's",
         migration_link(bytes_field(1, account({.name = "Old:al", .issuer = " New "}))),
         {{"New", "al", kSecret}}},
        {"SHA-256, eight digits",
         migration_link(bytes_field(1, account({.name = "x", .algorithm = 2, .digits = 2}))),
         {{"", "x", kSecret, TotpAlgorithm::Sha256, 8}}},
        {"unknown digit count", migration_link(bytes_field(1, account({.digits = 3}))), {}},
        {"last type counts",
         migration_link(bytes_field(1, account({.type = 1}) + number_field(6, 2))),
         {alice}},
        {"capital scheme",
         migration_link(bytes_field(1, account({})), "OTPAUTH-MIGRATION://offline?data="),
         {alice}},
        {"Data is not data",
         migration_link(bytes_field(1, account({})), "otpauth-migration://offline?Data="),
         {}},
        {"white space around", "  " + migration_link(bytes_field(1, account({}))) + "\n", {alice}},
        {"not canonical base64", "otpauth-migration://offline?data=QQ", {}},
        {"foreign scheme",
         "https://example.com/?data=" + migration_link(bytes_field(1, account({}))).substr(33),
         {}},
        {"not a URL", "otpauth-migration", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_link(c.link), c.want) << c.link;
    }
}

// The handler of opened links stops at an unreadable link but passes over a readable one
// that holds no usable account, so the two are told apart.
TEST(CodeLinks, UnreadableToldFromReadableButEmpty) {
    struct Case {
        const char* name;
        std::string link;
        // No value means the link cannot be read at all; 0 means it was read and gave nothing to
        // keep.
        std::optional<std::size_t> entries;
    };
    // The damaged payload is the key of field 1 and a length of 127 with nothing after it. Its
    // base64 is valid, so the link still counts as readable, with no entries.
    const Case cases[] = {
        {"single link", "otpauth://totp/a?secret=JBFHX9CSUMMI2IFV", 1},
        // Readable: its one account is named as left out.
        {"hotp single link", "otpauth://hotp/a?secret=JBFHX9CSUMMI2IFV&counter=1", 0},
        {"only an HOTP account", migration_link(bytes_field(1, account({.type = 1}))), 0},
        {"payload damaged from the start", migration_link("\x0a\x7f"), 0},
        {"no data", "otpauth-migration://offline?x=1", std::nullopt},
        {"not canonical base64", "otpauth-migration://offline?data=QQ", std::nullopt},
        {"foreign scheme", "https://example.com/", std::nullopt},
        {"not a URL", "otpauth-migration", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_code_link(c.link);
        // Has to be an ASSERT: past this point both optionals are set or neither is, which makes
        // reading c.entries below sound.
        ASSERT_EQ(read.has_value(), c.entries.has_value());
        if (read) {
            EXPECT_EQ(read->entries.size(), *c.entries);
        }
    }
}

// Every account a link holds that cannot be kept is named with why, in order, beside those
// that are kept.
TEST(CodeLinks, AccountsLeftOutAreNamed) {
    using enum CodeAccountDrop;
    const std::string three = bytes_field(1, account({})) +
                              bytes_field(1, account({.name = "H:hotp", .type = 1})) +
                              bytes_field(1, account({.name = "M:md5", .algorithm = 4}));
    struct Case {
        const char* name;
        std::string link;
        std::size_t kept;
        // Compared as a whole, so the order, the split names and the reason all have to match.
        std::vector<DroppedCodeAccount> dropped;
    };
    // A repeated algorithm field is not treated like a repeated type: a later valid type rescues
    // an account, but MD5 followed by SHA-1 still drops it. An issuer field wins over the one in
    // the name for dropped accounts as well, hence "Issuer E" and not "E".
    const Case cases[] = {
        {"HOTP and MD5 beside a TOTP account",
         migration_link(three),
         1,
         {{"H", "hotp", CounterBased}, {"M", "md5", Algorithm}}},
        {"MD5 before a valid algorithm still drops",
         migration_link(bytes_field(1, account({.name = "Late:al", .algorithm = 4}) + number_field(4, 1))),
         0,
         {{"Late", "al", Algorithm}}},
        {"seven digits",
         migration_link(bytes_field(1, account({.name = "D:dig", .digits = 3}))),
         0,
         {{"D", "dig", Digits}}},
        {"an empty secret",
         migration_link(bytes_field(1, account({.secret = "", .name = "E:empty", .issuer = "Issuer E"}))),
         0,
         {{"Issuer E", "empty", NoSecret}}},
        {"a single HOTP link",
         "otpauth://hotp/Bank:ana?secret=JBFHX9CSUMMI2IFV&counter=3",
         0,
         {{"Bank", "ana", CounterBased}}},
        {"a single TOTP link", "otpauth://totp/Bank:ana?secret=JBFHX9CSUMMI2IFV", 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_code_link(c.link);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->entries.size(), c.kept);
        EXPECT_EQ(read->dropped, c.dropped);
    }
}

// An export as a phone writes it: two accounts, then version, batch size, index and id; the
// second with SHA-256 and eight digits. Its base64 holds "+", "/" and "=".
constexpr const char* kPhoneExport =
    "CjUKCkhlbGxvId6tvu8SGEV4YW1wbGU6YWxpY2VAZ29vZ2xlLmNvbRoHRXhhbXBsZSABKAEwAgoxChLw8fLz9PX29%2Fj5%2Bvv8%"
    "2Ff7%"
    "2FPv8SD2JvYkBleGFtcGxlLm9yZxoEQmFuayACKAIwAhABGAEgACixvurrAg%3D%3D";

TEST(CodeLinks, PhoneExport) {
    std::string second_secret;
    // The counter is an int because an 8-bit one could never exceed 0xFF and the loop would not
    // end. It adds 16 bytes, and the two below make 18.
    for (int b = 0xF0; b <= 0xFF; ++b) second_secret.push_back(static_cast<char>(b));
    second_secret += "\x3E\xFF";
    const std::vector<Found> want{{"Example", "alice@google.com", kHello},
                                  {"Bank", "bob@example.org", second_secret, TotpAlgorithm::Sha256, 8}};
    EXPECT_EQ(read_link(std::string("otpauth-migration://offline?data=") + kPhoneExport), want);

    // Pasted with its "+" not encoded, the "+" reads as a space and nothing decodes.
    std::string pasted = std::string("otpauth-migration://offline?data=") + kPhoneExport;
    // Each replacement shortens the text by two characters and puts in no "%", so searching again
    // from the start comes to an end.
    for (const auto& [from, to] : {std::pair{"%2B", "+"}, std::pair{"%2F", "/"}, std::pair{"%3D", "="}})
        for (auto at = pasted.find(from); at != std::string::npos; at = pasted.find(from))
            pasted.replace(at, 3, to);
    EXPECT_EQ(read_link(pasted), std::vector<Found>{});
}

TEST(CodeLinks, NamesWithBrokenUtf8AreRepaired) {
    // 0xFF can occur nowhere in UTF-8, and 0xC3 opens a two-byte sequence that the end of the name
    // cuts off. Each becomes one U+FFFD, the bytes EF BF BD, and the text around it is kept.
    const auto found = read_link(migration_link(bytes_field(1, account({.name = "Is\xFFsuer:al\xC3"}))));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].issuer, "Is\xEF\xBF\xBDsuer");
    EXPECT_EQ(found[0].account, "al\xEF\xBF\xBD");
}

// libcurl's allocations watched as they are freed: whether one still held the secret.
std::atomic<int> curl_allocations{0};
// Once set it stays set until the test takes it with exchange, so one bad block among many is
// enough.
std::atomic<bool> curl_freed_the_secret{false};
// Borrowed, not owned: the string must outlive the time it is set. Null switches the search off,
// so that only what libcurl frees while a link is being read is looked at.
const char* watched_secret = nullptr;

// The count shows whether libcurl really uses these functions; without it the secret test could
// pass having watched nothing.
void* watched_malloc(size_t n) {
    ++curl_allocations;
    return std::malloc(n);
}
void watched_free(void* p) {
    if (p != nullptr && watched_secret != nullptr) {
        // Looks at the whole usable size of the block, not just up to a terminator, so a secret
        // behind a zero byte is found too. This has to come before the block is freed.
        const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
        if (block.find(watched_secret) != std::string_view::npos) curl_freed_the_secret = true;
    }
    std::free(p);
}
// realloc may move the data and release the old block without a call to watched_free, so the old
// contents are searched first. A block that grows in place is flagged as well.
void* watched_realloc(void* p, size_t n) {
    ++curl_allocations;
    if (p != nullptr && watched_secret != nullptr) {
        const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
        if (block.find(watched_secret) != std::string_view::npos) curl_freed_the_secret = true;
    }
    return std::realloc(p, n);
}
char* watched_strdup(const char* text) {
    ++curl_allocations;
    // strdup takes its memory from malloc, so the std::free in watched_free is the right partner
    // for it.
    return ::strdup(text);
}
void* watched_calloc(size_t n, size_t size) {
    ++curl_allocations;
    return std::calloc(n, size);
}

// Its own suite, so that its process sets up libcurl first, with these functions.
TEST(CodeLinkSecrets, NoCopyOfTheSecretIsLeftToLibcurl) {
    // If libcurl is already set up, this call still returns CURLE_OK but does not install the
    // functions, so the result alone proves little.
    ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_NOTHING, watched_malloc, watched_free, watched_realloc,
                                   watched_strdup, watched_calloc),
              CURLE_OK);
    // Creating a URL handle allocates, so a count still at zero afterwards means the functions are
    // not in use, and the test is skipped.
    CURLU* probe = curl_url();
    curl_url_cleanup(probe);
    if (curl_allocations == 0) GTEST_SKIP() << "libcurl was set up before this test in this process";
    // What carries the secret: the base32 text of a single link, a migration link's payload.
    const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const std::string migration = migration_link(bytes_field(1, account({})));
    // The first "=" ends the prefix, as the padding is written "%3D". 24 base64 characters are 18
    // bytes: four of keys and lengths, then the first 14 of the secret. None of these characters
    // needs escaping, so the same text is found in the link before and after decoding.
    const std::string payload = migration.substr(migration.find('=') + 1, 24);
    // The secret stands between other parameters, then last before a fragment, then inside a
    // payload.
    const std::pair<std::string, std::string> links[] = {
        {"otpauth://totp/Issuer:alice?secret=" + secret + "&issuer=Acme", secret},
        {"otpauth://totp/alice?issuer=Acme&secret=" + secret + "#x", secret},
        {migration, payload},
    };
    for (const auto& [link, carried] : links) {
        SCOPED_TRACE(link);
        watched_secret = carried.c_str();
        // The link must also be readable, or one refused early would pass without its secret
        // having been handled.
        EXPECT_TRUE(read_code_link(link).has_value());
        watched_secret = nullptr;
        // Reads the flag and clears it in one step, so a failure for one link does not carry over
        // to the next.
        EXPECT_FALSE(curl_freed_the_secret.exchange(false));
    }
    curl_global_cleanup();
}

}  // namespace
}  // namespace kestrava::vault
