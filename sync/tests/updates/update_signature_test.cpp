// The archive checks before anything reaches the disk: size, minisign signature by the maker's
// key, and the version in the signed file name. Files signed by the minisign tool anchor the format;
// the stand-in's release listener serves archives the tool signs during the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "kestrava/standin/harness.hpp"
#include "kestrava/standin/https_fixture.hpp"
#include "kestrava/sync/updates/minisign.hpp"
#include "kestrava/sync/updates/update_download.hpp"
#include "update_test_support.hpp"

namespace kestrava::sync::updates {
namespace {

using testing::kStandInKeyDir;
using testing::minisign_tool_sign;
using testing::read_update_file;
using testing::TestSigner;
using testing::to_base64;

// Exercises the update checks at two depths: some tests call the archive check directly, with
// signatures read from prepared files or made by TestSigner, and the others run the whole download
// against a local HTTPS server. The two download fixtures pass an install callback that records
// the bytes it gets and counts its calls. A refusal therefore shows twice, in the returned error
// text and in a count that did not move. In both fixtures SetUp has to fill source_ before run is
// called, and a test sets the served answer before it asks for it.
std::string read_data(const std::string& name) {
    return read_update_file(std::filesystem::path(KESTRAVA_SOURCE_DIR) / "sync/tests/data/updates" / name);
}

// The platform is fixed at linux-x86_64, so the expected error texts name that build whatever
// machine runs the tests. No test serves the URL; the key, version, signature and archive bytes
// are what the cases vary.
std::expected<void, std::string> verify(const std::string& key_setting, const std::string& version,
                                        const std::string& signature, std::string_view archive) {
    return verify_update_archive(Release{version, "https://x/a.tar.gz", signature, "linux-x86_64"},
                                 key_setting, testing::bytes_of(archive));
}

TEST(UpdateSignature, AcceptsFilesSignedByTheMinisignTool) {
    // Key and signature files are base64-encoded as whole texts, the form in which the key setting
    // and the feed hold them. Their inner lines are base64 already, so there are two layers to
    // undo.
    const std::string key = to_base64(read_data("test.pub"));
    const std::string payload = read_data("payload.bin");
    for (const char* file : {"legacy.minisig", "prehashed.minisig"}) {
        SCOPED_TRACE(file);
        const std::string sig = to_base64(read_data(file));
        EXPECT_TRUE(verify(key, "0.9.1", sig, payload).has_value());
        std::string flipped = payload;
        // Changes one bit and leaves the length alone, so the refusal has to come from the
        // content. The payload must hold at least four bytes for this index.
        flipped[3] ^= 0x01;
        const auto r = verify(key, "0.9.1", sig, flipped);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "the update's signature doesn't match: the signature does not verify");
        // Key, signature and bytes are the ones accepted above; only the requested version
        // differs. The refusal thus comes from the file name inside the signed comment.
        const auto other = verify(key, "0.9.2", sig, payload);
        ASSERT_FALSE(other.has_value());
        EXPECT_EQ(other.error(),
                  "the update is signed as Kestrava_0.9.1_linux-x86_64.tar.gz, not as version 0.9.2");
    }
}

TEST(UpdateSignature, RefusesWhatTheMakersKeyDidNotSign) {
    const TestSigner maker;
    const TestSigner stranger;
    const std::string archive = "archive bytes \x01\x02\x03";
    const std::string good_comment = "timestamp:1766000000\tfile:Kestrava_1.2.3_linux-x86_64.tar.gz";
    // The global signature in this text covers the archive signature's bytes followed by the
    // trusted comment, which is what lets the next case detect an edited comment.
    const std::string signature_file = maker.signature_file(archive, good_comment);
    // The same signature file with its trusted comment changed after signing.
    std::string forged = signature_file;
    // The searched text is 20 characters long, 10 for "timestamp:" and 10 digits, and so is its
    // replacement. Only the last digit changes; the archive's own signature still fits, and the
    // one over the comment no longer does.
    forged.replace(forged.find("timestamp:1766000000"), 20, "timestamp:1766000001");
    struct Case {
        const char* name;
        std::string signature;
        std::string version;
        // Empty means the maker's own key, filled in by the loop below, so a row cannot use this
        // field to test an empty key setting.
        std::string key = {};
        std::string error = {};  // empty: accepted
    };
    // The version has to be followed by an underscore in the signed name. For 1.2.3 the name must
    // go on from "Kestrava_1.2.3_": "Kestrava_1.2.30_x.tar.gz" has a 0 at that place and
    // "Kestrava_1.2.3.tar.gz" a dot, so both count as another version. Names that pass this but do
    // not end as this build's archive does get the message about the build instead.
    const Case kCases[] = {
        {"prehashed ED", maker.feed_signature(archive, "Kestrava_1.2.3_linux-x86_64.tar.gz", true), "1.2.3"},
        {"plain Ed", maker.feed_signature(archive, "Kestrava_1.2.3_linux-x86_64.tar.gz", false), "1.2.3"},
        {"file piece after a tab", to_base64(maker.signature_file(archive, good_comment)), "1.2.3"},
        {"another machine's build",
         maker.feed_signature(archive, "Kestrava_1.2.3_linux-aarch64.tar.gz"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.3_linux-aarch64.tar.gz, not as the linux-x86_64 build"},
        {"the version's debug symbols",
         maker.feed_signature(archive, "Kestrava_1.2.3_debug-symbols.tar.gz"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.3_debug-symbols.tar.gz, not as the linux-x86_64 build"},
        {"universal name",
         maker.feed_signature(archive, "Kestrava_1.2.3_universal.tar.gz"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.3_universal.tar.gz, not as the linux-x86_64 build"},
        {"this build's name with more after it",
         maker.feed_signature(archive, "Kestrava_1.2.3_linux-x86_64.tar.gz.sig"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.3_linux-x86_64.tar.gz.sig, not as the linux-x86_64 build"},
        {"another key",
         stranger.feed_signature(archive, "Kestrava_1.2.3_linux-x86_64.tar.gz"),
         "1.2.3",
         {},
         "the update's signature doesn't match: signed by key "},
        {"trusted comment changed",
         to_base64(forged),
         "1.2.3",
         {},
         "the update's signature doesn't match: the trusted comment's signature does not verify"},
        {"no underscore after the version",
         maker.feed_signature(archive, "Kestrava_1.2.3.tar.gz"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.3.tar.gz, not as version 1.2.3"},
        {"longer version",
         maker.feed_signature(archive, "Kestrava_1.2.30_x.tar.gz"),
         "1.2.3",
         {},
         "the update is signed as Kestrava_1.2.30_x.tar.gz, not as version 1.2.3"},
        {"older archive under a newer version",
         maker.feed_signature(archive, "Kestrava_0.9.1_linux-x86_64.tar.gz"),
         "0.9.2",
         {},
         "the update is signed as Kestrava_0.9.1_linux-x86_64.tar.gz, not as version 0.9.2"},
        {"no file piece",
         to_base64(maker.signature_file(archive, "timestamp:1766000000\tKestrava_1.2.3_x")),
         "1.2.3",
         {},
         "the update's signature names no file"},
        {"bad base64", "not base64!", "1.2.3", {}, "unreadable signature"},
        {"base64 of bytes that are not UTF-8",
         to_base64(std::string("\xff\xfe")),
         "1.2.3",
         {},
         "unreadable signature"},
        {"base64 of text that is no signature file",
         to_base64(std::string("hello\n")),
         "1.2.3",
         {},
         "not a minisign signature: expected a comment, a signature, a trusted comment and a global "
         "signature"},
        {"key setting not base64", maker.feed_signature(archive, "Kestrava_1.2.3_x"), "1.2.3", "%%%",
         "unreadable signature"},
        {"key setting not a key file", maker.feed_signature(archive, "Kestrava_1.2.3_x"), "1.2.3",
         to_base64(std::string("untrusted comment: x\nRWQ=\n")), "not a minisign public key: bad key line"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto r =
            verify(c.key.empty() ? maker.public_setting() : c.key, c.version, c.signature, archive);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            // Asking an expected that holds a value for its error is undefined, so the test has to
            // stop here if a bad row was accepted.
            ASSERT_FALSE(r.has_value());
            // Compares the beginning only, because the "signed by key" row leaves out what follows
            // those words, and the key ids are random in each run.
            EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        }
    }
}

TEST(UpdateSignature, FlippingAnyByteOfTheArchiveIsRefused) {
    const TestSigner maker;
    const std::string archive(257, 'k');
    const std::string sig = maker.feed_signature(archive, "Kestrava_1.2.3_x");
    for (std::size_t at : {std::size_t{0}, std::size_t{128}, archive.size() - 1}) {
        std::string changed = archive;
        changed[at] ^= 0x40;
        EXPECT_FALSE(verify(maker.public_setting(), "1.2.3", sig, changed).has_value()) << at;
    }
    EXPECT_FALSE(verify(maker.public_setting(), "1.2.3", sig, archive + "x").has_value());
}

class UpdateDownload : public ::testing::Test {
  protected:
    // A fatal failure here keeps gtest from running the test body, so the tests can use server_
    // without checking it. The fixture's CA file goes into extra_ca so that the client can accept
    // the local server's certificate.
    void SetUp() override {
        auto started = standin::HttpsFixtureServer::start({.hosts = {"127.0.0.1"}, .root = {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        server_ = std::move(*started);
        source_ = DownloadSource{.http = {.user_agent = "Kestrava/0.9.0",
                                          .timeout = std::chrono::seconds(30),
                                          .extra_ca = server_->ca_file()},
                                 .public_key = signer_.public_setting(),
                                 .max_bytes = kMaxArchiveBytes};
    }
    std::string url(const std::string& path) const {
        // The port comes from the running server, so this works only after SetUp.
        return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
    }
    // Runs the download; counts the install step's calls and keeps the bytes it got.
    std::expected<void, std::string> run(const Release& release) {
        // The callback reports success every time, so an error returned by run comes from the
        // download or the checks and not from the install step. It copies the bytes because the
        // span is just a view of them.
        return download_and_verify_update(source_, release, [this](std::span<const std::uint8_t> bytes) {
            installed_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++installs_;
            return std::expected<void, std::string>{};
        });
    }

    // Supplies the public key in source_ and signs the archives, so both halves match within a
    // test. A new random pair is made for every test.
    TestSigner signer_;
    std::unique_ptr<standin::HttpsFixtureServer> server_;
    DownloadSource source_;
    // A refused run leaves the bytes of the last install here, so a test has to look at installs_
    // as well to tell the two apart.
    std::string installed_;
    int installs_ = 0;
};

TEST_F(UpdateDownload, InstallsOnlyAVerifiedArchive) {
    const std::string archive = "tar.gz bytes";
    server_->answer("127.0.0.1", "/a.tar.gz", {.status = 200, .headers = {}, .body = archive});
    const Release good{"0.9.1", url("/a.tar.gz"),
                       signer_.feed_signature(archive, "Kestrava_0.9.1_linux-x86_64.tar.gz"), "linux-x86_64"};
    ASSERT_TRUE(run(good).has_value());
    EXPECT_EQ(installs_, 1);
    EXPECT_EQ(installed_, archive);

    // Offers the 0.9.1 archive with its genuine signature as version 0.9.2, the way an old release
    // could be passed off as a new one.
    const Release wrong{"0.9.2", url("/a.tar.gz"), good.signature, "linux-x86_64"};
    const auto r = run(wrong);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the update is signed as Kestrava_0.9.1_linux-x86_64.tar.gz, not as version 0.9.2");
    // The count is not reset between the two runs, so 1 means that the second one did not reach
    // the install callback.
    EXPECT_EQ(installs_, 1);
}

// An archive of no announced length (chunked) is gathered in pieces and comes back whole, its
// bytes in order across the pieces; one of an announced length the same.
TEST_F(UpdateDownload, AnArchiveOfUnknownLengthComesBackWhole) {
    std::string archive;
    // Running numbers as text make the stretches of the archive differ, so a lost, repeated or
    // swapped piece changes the result; a single repeated character would hide a swap. The length
    // ends at or a few bytes past 3 MiB + 5, which is no multiple of the piece size.
    for (std::size_t i = 0; archive.size() < (3u << 20) + 5; ++i) archive += std::to_string(i) + ",";
    std::string chunked;
    for (std::size_t at = 0; at < archive.size(); at += 300'000) {
        const std::string piece = archive.substr(at, 300'000);
        char size[16];
        // HTTP chunk sizes are written in hexadecimal: a full piece of 300,000 bytes is announced
        // as "493e0". The last piece is shorter, since substr stops at the end of the archive.
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    // The chunk of size zero ends the body; without it the client could not tell a finished
    // archive from one cut short.
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        standin::FixtureAnswer answer;
    };
    // The chunked body already contains its framing, while the signature below is made over the
    // bare archive. It verifies only if the client has removed all the framing.
    const Case kCases[] = {
        {"chunked", {.status = 200, .headers = {{"transfer-encoding", "chunked"}}, .body = chunked}},
        {"announced", {.status = 200, .headers = {}, .body = archive}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        server_->answer("127.0.0.1", "/long.tar.gz", c.answer);
        // Keeps the second case from passing on the bytes left by the first.
        installed_.clear();
        const Release release{"0.9.1", url("/long.tar.gz"),
                              signer_.feed_signature(archive, "Kestrava_0.9.1_linux-x86_64.tar.gz"),
                              "linux-x86_64"};
        ASSERT_TRUE(run(release).has_value());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 3 MiB.
        EXPECT_TRUE(installed_ == archive);
    }
}

TEST_F(UpdateDownload, RefusesTooBigArchivesBeforeAnySignatureWork) {
    // Not valid base64, so any case that gets as far as the signature ends in "unreadable
    // signature". The error text thereby tells which check stopped the download.
    const std::string signature = "never looked at";
    struct Case {
        const char* name;
        standin::FixtureAnswer answer;
        std::size_t limit;
        std::string error;  // empty: reaches the signature check
    };
    // 314572801 is 300 * 1048576 + 1, and the body sent with it is tiny, so that refusal must rest
    // on the header. In the endless case pieces of 4096 bytes fill the limit of 65536 after
    // sixteen, and the seventeenth passes it. A body of exactly 65536 bytes is still let through
    // to the signature check.
    const Case kCases[] = {
        {"announced one byte past 300 MiB",
         {.status = 200, .headers = {{"content-length", "314572801"}}, .body = "tiny"},
         kMaxArchiveBytes,
         "the update is too big to be one"},
        {"no length, received past the limit",
         {.status = 200,
          .headers = {},
          .body = std::string(4096, 'a'),
          .trickle_bytes = 4096,
          .trickle_every = std::chrono::milliseconds(1),
          .endless = true},
         64 * 1024,
         "the update is too big to be one"},
        {"exactly the limit",
         {.status = 200, .headers = {}, .body = std::string(64 * 1024, 'a')},
         64 * 1024,
         "unreadable signature"},
        {"not found",
         {.status = 404, .headers = {}, .body = "no"},
         kMaxArchiveBytes,
         "HTTP status 404 for https://"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        server_->answer("127.0.0.1", "/big.tar.gz", c.answer);
        // source_ lives through the whole loop, so each case has to set its own limit.
        source_.max_bytes = c.limit;
        const auto r = run(Release{"0.9.1", url("/big.tar.gz"), signature, "linux-x86_64"});
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(installs_, 0);
}

// Serves both as the served path's last part and as the name of the file on disk. The minisign
// tool writes the signed file's name into its default trusted comment, so this text also decides
// which version and build the check sees.
constexpr const char* kArchiveName = "Kestrava_0.9.1_linux-x86_64.tar.gz";

// Downloads from the stand-in's HTTPS release listener, archives signed by the minisign tool.
class StandInDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start({.control = true, .state_dir = {}, .https = true});
        ASSERT_TRUE(started.has_value()) << started.error();
        standin_ = std::move(*started);
        // The public key belongs to the same key folder as the secret key that minisign_tool_sign
        // uses; replacing one without the other would make every signature here fail.
        source_ = DownloadSource{.http = {.user_agent = "Kestrava/0.9.0",
                                          .timeout = std::chrono::seconds(30),
                                          .extra_ca = standin_->https_ca_file()},
                                 .public_key = to_base64(read_update_file(kStandInKeyDir / "test.pub")),
                                 .max_bytes = kMaxArchiveBytes};
        // The part after "v1/releases/" is the name the tests give to set_release, so the two have
        // to change together.
        url_ = standin_->https_url() + "v1/releases/files/" + kArchiveName;
    }
    std::expected<void, std::string> run(const Release& release) {
        return download_and_verify_update(source_, release, [this](std::span<const std::uint8_t> bytes) {
            installed_.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++installs_;
            return std::expected<void, std::string>{};
        });
    }

    std::unique_ptr<standin::StandIn> standin_;
    DownloadSource source_;
    std::string url_;
    std::string installed_;
    // Tests that loop over accepted downloads set this back to 0 in each round, so that the
    // expected count holds for every round.
    int installs_ = 0;
};

TEST_F(StandInDownload, ChecksWhatTheToolSignedInBothModes) {
    const std::string archive = testing::make_tar_gz(testing::release_tree("build 0.9.1"));
    const std::filesystem::path file = standin_->state_dir() / kArchiveName;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the minisign tool reads it.
    std::ofstream(file, std::ios::binary) << archive;
    std::string flipped = archive;
    flipped[archive.size() / 2] ^= 0x01;
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy (Ed)" : "prehashed (ED)");
        const std::string sig = minisign_tool_sign(file, legacy);
        // A missing or failing tool gives an empty text and fails the test here, rather than
        // showing up later as a confusing signature error.
        ASSERT_FALSE(sig.empty()) << "the minisign tool (scripts/deps) did not sign";
        const Release release{"0.9.1", url_, to_base64(sig), "linux-x86_64"};

        // Needed in each round, because the first one ends with the flipped archive being served.
        standin_->set_release(std::string("files/") + kArchiveName, standin::ReleaseFile::answer(archive));
        installs_ = 0;
        ASSERT_TRUE(run(release).has_value());
        EXPECT_EQ(installs_, 1);
        EXPECT_EQ(installed_, archive);

        const auto other_version = run(Release{"0.9.2", url_, release.signature, "linux-x86_64"});
        ASSERT_FALSE(other_version.has_value());
        EXPECT_EQ(other_version.error(),
                  "the update is signed as Kestrava_0.9.1_linux-x86_64.tar.gz, not as version 0.9.2");

        // Swaps the served bytes for a copy of equal length with one bit changed in the middle,
        // while the release keeps its signature.
        standin_->set_release(std::string("files/") + kArchiveName, standin::ReleaseFile::answer(flipped));
        const auto changed = run(release);
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error(), "the update's signature doesn't match: the signature does not verify");
        EXPECT_EQ(installs_, 1);
    }
}

// Each build of a version carries the maker's signature: another machine's archive, or the
// version's debug symbols, served where this platform's build should be, is not installed.
TEST_F(StandInDownload, RefusesAnotherArtefactOfTheSameVersion) {
    const std::string archive = testing::make_tar_gz(testing::release_tree("build 0.9.1"));
    for (const char* other : {"Kestrava_0.9.1_linux-aarch64.tar.gz", "Kestrava_0.9.1_debug-symbols.tar.gz"}) {
        SCOPED_TRACE(other);
        // The archive is saved under the other artefact's name because the tool signs the name it
        // finds on disk. It is then served at this build's path, so the bytes, key and version are
        // all right and only the build in the signed name is wrong.
        const std::filesystem::path file = standin_->state_dir() / other;
        std::ofstream(file, std::ios::binary) << archive;
        const std::string sig = minisign_tool_sign(file, false);
        ASSERT_FALSE(sig.empty()) << "the minisign tool (scripts/deps) did not sign";
        standin_->set_release(std::string("files/") + kArchiveName, standin::ReleaseFile::answer(archive));
        installs_ = 0;
        const auto r = run(Release{"0.9.1", url_, to_base64(sig), "linux-x86_64"});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(),
                  "the update is signed as " + std::string(other) + ", not as the linux-x86_64 build");
        EXPECT_EQ(installs_, 0);
    }
}

TEST_F(StandInDownload, RefusesWhatTheListenerGetsWrong) {
    const std::string archive = testing::make_tar_gz(testing::release_tree("build 0.9.1"));
    // Only the cases that end in a timeout get a short one: on a loaded machine the TLS
    // handshake alone can take longer than a second.
    using std::chrono::seconds;
    struct Case {
        const char* name;
        standin::ReleaseFile file;
        std::string error;
        seconds timeout = seconds(30);
    };
    // The two timeout rows expect just the start of the message, up to the port, which differs
    // between runs. Announcing one byte more than is sent leaves the client waiting for it until
    // the timeout of one second.
    const Case kCases[] = {
        {"announced one byte past 300 MiB", standin::ReleaseFile::answer("tiny").announcing(314'572'801),
         "the update is too big to be one"},
        {"announced longer than sent", standin::ReleaseFile::answer(archive).announcing(archive.size() + 1),
         "request to https://127.0.0.1:", seconds(1)},
        {"stalled", standin::ReleaseFile::answer(archive).stalled(),
         "request to https://127.0.0.1:", seconds(1)},
        {"not found", standin::ReleaseFile::answer("no", 404), "HTTP status 404 for https://"},
        {"server error", standin::ReleaseFile::answer("busy", 502), "HTTP status 502 for https://"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin_->set_release(std::string("files/") + kArchiveName, c.file);
        // Set for every row, since source_ is shared; otherwise the short timeout of one row would
        // carry over to the next.
        source_.http.timeout = c.timeout;
        // This signature would give "unreadable signature" if it were checked, so the expected
        // texts show that each case ended during the transfer.
        const auto r = run(Release{"0.9.1", url_, "never looked at", "linux-x86_64"});
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_EQ(installs_, 0);
}

}  // namespace
}  // namespace kestrava::sync::updates
