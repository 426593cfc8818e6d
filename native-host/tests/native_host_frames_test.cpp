// The frame reader over bytes in memory, handed out in small and large pieces, and the
// start-request matcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/native_host/frames.hpp"

namespace kestrava::native_host {
namespace {

// Gives the bytes `piece` at a time, then the end, or a failure when `fails` is set.
class MemorySource final : public ByteSource {
  public:
    // A `piece` of 0 would make the next read return 0, which a reader takes for the end, so
    // callers pass at least 1.
    MemorySource(std::vector<std::uint8_t> bytes, std::size_t piece, bool fails)
        : bytes_(std::move(bytes)), piece_(piece), fails_(fails) {}
    ssize_t read_some(std::span<std::uint8_t> into) override {
        // The end or the failure comes only once the stored bytes are used up, so a failing source
        // still delivers its whole input first. That is how a frame can be read well before
        // ReadFailed.
        if (at_ == bytes_.size()) return fails_ ? -1 : 0;
        // A seven-byte frame with `piece` 3 comes out as at most 3, 3 and 1 bytes. The span's size
        // is a bound too, so the copy never runs past the reader's buffer.
        const std::size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
        std::memcpy(into.data(), bytes_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t piece_;
    bool fails_;
    std::size_t at_ = 0;
};

// The length is copied in the machine's own byte order. On a little-endian machine 5 becomes 05 00
// 00 00, the layout that the hand-written length in the `{4, 0, 0, 0, 'a'}` case relies on.
void append_length(std::vector<std::uint8_t>& out, std::uint32_t length) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &length, 4);
    out.insert(out.end(), bytes, bytes + 4);
}

std::vector<std::uint8_t> frame(const std::string& payload) {
    std::vector<std::uint8_t> out;
    append_length(out, static_cast<std::uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What one read gives: a payload, the clean end, or a failure.
struct End {};
using Outcome = std::variant<std::string, End, FrameError>;

TEST(FrameReader, ReadsFramesUntilTheEndOrAFailure) {
    const std::string largest(kMaxFrame, 'q');
    std::vector<std::uint8_t> too_large;
    // Only the length is over the limit and no such payload follows it, so the refusal has to come
    // from the length alone.
    append_length(too_large, kMaxFrame + 1);
    std::vector<std::uint8_t> short_payload;
    // Announces five payload bytes while three follow, so the source ends inside the payload.
    append_length(short_payload, 5);
    short_payload.insert(short_payload.end(), {'a', 'b', 'c'});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> input;
        bool source_fails;
        // The results of successive reads on one source. An end or an error comes last, since the
        // loop makes one read for each entry and then stops.
        std::vector<Outcome> expected;
    };
    const Case cases[] = {
        {"nothing at all is the clean end", {}, false, {End{}}},
        {"a zero-length frame", frame(""), false, {std::string(), End{}}},
        {"frames back to back",
         join({frame("{\"a\":1}"), frame(""), frame("xyz")}),
         false,
         {std::string("{\"a\":1}"), std::string(), std::string("xyz"), End{}}},
        {"the largest frame", frame(largest), false, {largest, End{}}},
        {"one length byte", {0x01}, false, {FrameError::CutShort}},
        {"three length bytes after a frame",
         join({frame("k"), {0, 0, 0}}),
         false,
         {std::string("k"), FrameError::CutShort}},
        {"a payload cut short", short_payload, false, {FrameError::CutShort}},
        {"one byte over the limit, nothing more read",
         join({too_large, frame("x")}),
         false,
         {FrameError::TooLarge}},
        {"a failing source after a frame", frame("ok"), true, {std::string("ok"), FrameError::ReadFailed}},
        {"a failing source inside a payload", {4, 0, 0, 0, 'a'}, true, {FrameError::ReadFailed}},
    };
    for (const auto& c : cases) {
        // Single bytes split the length and the payload everywhere, pieces of 3 split the
        // four-byte length as 3 and 1, and the large piece lets one read fill whatever is asked
        // for.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            // A source only moves forward, so each piece size needs a new one.
            MemorySource source(c.input, piece, c.source_fails);
            for (const auto& want : c.expected) {
                auto got = read_frame(source);
                if (const auto* payload = std::get_if<std::string>(&want)) {
                    // The outer level tells success from failure and the inner one a frame from
                    // the clean end. Both must hold before the payload is dereferenced.
                    ASSERT_TRUE(got.has_value() && got->has_value());
                    EXPECT_EQ(std::string((*got)->begin(), (*got)->end()), *payload);
                    // Pins the payload's allocation to exactly its length, so a buffer that grew
                    // in steps and kept spare room would fail here even with the right bytes.
                    EXPECT_EQ((*got)->capacity(), payload->size());
                } else if (std::holds_alternative<End>(want)) {
                    // The clean end is a success that holds no frame, unlike a stream cut inside
                    // one, which is an error.
                    ASSERT_TRUE(got.has_value());
                    EXPECT_FALSE(got->has_value());
                } else {
                    ASSERT_FALSE(got.has_value());
                    EXPECT_EQ(got.error(), std::get<FrameError>(want));
                }
            }
        }
    }
    EXPECT_EQ(frame_error_message(FrameError::TooLarge), "message is too large");
}

TEST(StartRequest, MatchesOnlyTheExactMessageWithWhiteSpaceLeftOut) {
    struct Case {
        const char* name;
        std::string payload;
        bool start;
    };
    const Case cases[] = {
        {"the message as sent", R"({"type":"start_app"})", true},
        {"spread over lines with spaces around the colon", "{ \"type\" :\n \"start_app\" }", true},
        {"white space inside the strings too", "\t{\"ty pe\":\"start_\r\napp\"}\f", true},
        {"another member", R"({"type":"start_app","x":1})", false},
        {"trailing text", R"({"type":"start_app"}x)", false},
        {"single quotes", R"({'type':'start_app'})", false},
        {"cut short", R"({"type":"start_app")", false},
        {"a vertical tab is not white space here", "{\"type\":\v\"start_app\"}", false},
        {"another type", R"({"type":"app_starting"})", false},
        {"empty", "", false},
        {"only white space", " \n\t", false},
    };
    // With the ignored characters left out, the third payload becomes {"type":"start_app"}, so it
    // matches although a JSON parser would see a different key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.payload.data());
        // The span carries the length explicitly, so the empty payload is passed as zero bytes.
        EXPECT_EQ(is_start_app(std::span(bytes, c.payload.size())), c.start);
    }
}

}  // namespace
}  // namespace kestrava::native_host
