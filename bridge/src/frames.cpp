/*
 * Reads and writes the bridge's messages, each a 4-byte length followed by JSON, on a stream
 * socket. On the way in, read_socket_frame delivers one payload and parse_extension_frame turns it
 * into a typed frame or nothing; on the way out, reply_frame_json builds the text and
 * write_socket_frame sends it. Binary replies are encoded as base64 here, while incoming texts
 * stay encoded until a caller runs decode_base64. No state or lock is kept between calls, so
 * callers must see that one thread at a time reads, and one writes, a given socket.
 */
#include "kestrava/bridge/frames.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::bridge {
namespace {

// Every member name that some frame kind lists. Each is read once wherever it stands, so the
// frame's kind can come last; only the members of the kind named by "type" are then checked.
enum FrameMember { kType, kCommitment, kClient, kPublicKey, kNonce, kPairing, kNotices, kData, kMemberCount };
// The order must match FrameMember, because the index of a name found here serves as the index
// into Slots.
constexpr std::array<std::string_view, kMemberCount> kNames = {"type",  "commitment", "client",  "public_key",
                                                               "nonce", "pairing",    "notices", "data"};

// What was seen of one member: count 0 means absent, and after a repeat the kind and value are
// those of the last occurrence.
struct Slot {
    int count = 0;
    enum class Kind { Text, Boolean, Other } kind = Kind::Other;
    SecretString text;
    bool boolean = false;
};

using Slots = std::array<Slot, kMemberCount>;

// The member as a string, when the frame's kind lists it: present once and a JSON string.
bool take_text(Slots& slots, FrameMember m, SecretString& out) {
    Slot& s = slots[m];
    if (s.count != 1 || s.kind != Slot::Kind::Text) return false;
    out = std::move(s.text);
    return true;
}

}  // namespace

// Reads the whole object into slots first and looks at the type afterwards. An unknown type, or a
// listed member that is missing, repeated or of the wrong kind, gives nullopt and not a
// half-filled frame.
std::optional<ExtensionFrame> parse_extension_frame(std::string_view payload) {
    vault::JsonReader reader(payload);
    if (!reader.begin_object()) return std::nullopt;
    Slots slots;
    for (;;) {
        std::string_view key;
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        int found = -1;
        for (int i = 0; i < kMemberCount; ++i) {
            if (kNames[static_cast<std::size_t>(i)] == key) found = i;
        }
        if (found < 0) {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        Slot& slot = slots[static_cast<std::size_t>(found)];
        // A repeat is only counted here. With type "sealed", a second data makes its count 2 and
        // fails in take_text, while a repeated client goes unnoticed because that kind does not
        // list it.
        ++slot.count;
        const int next = reader.peek();
        if (next == '"') {
            if (!reader.read_text(slot.text)) return std::nullopt;
            slot.kind = Slot::Kind::Text;
        } else if (next == 't' || next == 'f') {
            auto b = reader.read_boolean();
            if (!b) return std::nullopt;
            slot.boolean = *b;
            slot.kind = Slot::Kind::Boolean;
        } else {
            if (!reader.skip_value()) return std::nullopt;
            slot.kind = Slot::Kind::Other;
        }
    }
    if (!reader.finish()) return std::nullopt;

    SecretString type;
    if (!take_text(slots, kType, type)) return std::nullopt;
    if (type == "pair_start") {
        PairStart f;
        if (!take_text(slots, kCommitment, f.commitment) || !take_text(slots, kClient, f.client))
            return std::nullopt;
        return f;
    }
    if (type == "pair_reveal") {
        PairReveal f;
        if (!take_text(slots, kPublicKey, f.public_key) || !take_text(slots, kNonce, f.nonce))
            return std::nullopt;
        return f;
    }
    if (type == "hello") {
        Hello f;
        if (!take_text(slots, kPairing, f.pairing) || !take_text(slots, kNonce, f.nonce)) return std::nullopt;
        // notices may be left out and then counts as false; given twice or as anything but a
        // boolean, it fails the whole hello.
        const Slot& notices = slots[kNotices];
        if (notices.count > 1 || (notices.count == 1 && notices.kind != Slot::Kind::Boolean))
            return std::nullopt;
        f.notices = notices.count == 1 && notices.boolean;
        return f;
    }
    if (type == "sealed") {
        Sealed f;
        if (!take_text(slots, kData, f.data)) return std::nullopt;
        return f;
    }
    return std::nullopt;
}

SecretString reply_frame_json(const ReplyFrame& frame) {
    SecretString out;
    out.reserve(128);
    vault::JsonSecretStringSink sink{out};
    vault::JsonWriter writer(sink);
    writer.begin_object();
    writer.plain_key("type");
    std::visit(
        [&](const auto& f) {
            using T = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<T, PairReply>) {
                writer.string("pair_reply");
                writer.plain_key("public_key");
                writer.string(vault::base64_encode(f.public_key));
                writer.plain_key("nonce");
                writer.string(vault::base64_encode(f.nonce));
            } else if constexpr (std::is_same_v<T, PairDone>) {
                writer.string("pair_done");
                writer.plain_key("pairing");
                writer.string(f.pairing);
                writer.plain_key("proof");
                writer.string(vault::base64_encode(f.proof));
            } else if constexpr (std::is_same_v<T, PairRejected>) {
                writer.string("pair_rejected");
            } else if constexpr (std::is_same_v<T, HelloReply>) {
                writer.string("hello_reply");
                writer.plain_key("nonce");
                writer.string(vault::base64_encode(f.nonce));
            } else if constexpr (std::is_same_v<T, UnknownPairing>) {
                writer.string("unknown_pairing");
            } else if constexpr (std::is_same_v<T, SealedReply>) {
                writer.string("sealed");
                writer.plain_key("data");
                SecretString encoded(vault::base64_encode(f.data));
                writer.string(encoded);
            } else {
                // Catches whatever alternative has no branch above, so a new ReplyFrame kind
                // without its own branch would go out as app_unavailable.
                writer.string("app_unavailable");
            }
        },
        frame);
    writer.end_object();
    return out;
}

std::optional<SecretBytes> decode_base64(std::string_view text) {
    return vault::base64_decode(text);
}

// Fills the whole span or returns false; end of stream, an error and a receive timeout all count
// as failure and may leave it partly filled. An empty span succeeds without touching the socket.
bool recv_exact(int socket, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::recv(socket, into.data() + done, into.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Tells apart how the stream ended: Orderly when the peer closes between frames, Broken when it
// closes after, say, 2 of the 4 length bytes or inside the payload.
std::expected<SecretBytes, ReadEnd> read_socket_frame(int socket) {
    std::array<std::uint8_t, 4> length{};
    std::size_t done = 0;
    while (done < length.size()) {
        const ssize_t n = ::recv(socket, length.data() + done, length.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 && done == 0) return std::unexpected(ReadEnd::Orderly);
        if (n <= 0) return std::unexpected(ReadEnd::Broken);
        done += static_cast<std::size_t>(n);
    }
    std::uint32_t size = 0;
    // The length is in the machine's own byte order; on a little-endian one, the bytes 05 00 00 00
    // announce 5 bytes of JSON.
    std::memcpy(&size, length.data(), 4);
    // Checked before the buffer is allocated, so the announced length can't make it larger than
    // kMaxFrame.
    if (size > kMaxFrame) return std::unexpected(ReadEnd::TooLarge);
    SecretBytes payload(size, 0);
    if (!recv_exact(socket, payload)) return std::unexpected(ReadEnd::Broken);
    return payload;
}

namespace {

bool send_all(int socket, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(socket, bytes + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// After a failed send the peer may hold part of a frame, so the stream can't carry another one. An
// oversized payload is refused before a byte is sent.
bool write_socket_frame(int socket, std::string_view payload) {
    if (payload.size() > kMaxFrame) return false;
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::array<std::uint8_t, 4> length{};
    std::memcpy(length.data(), &size, 4);
    return send_all(socket, length.data(), length.size()) && send_all(socket, payload.data(), payload.size());
}

}  // namespace kestrava::bridge
