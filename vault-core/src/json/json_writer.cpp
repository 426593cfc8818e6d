// The compact JSON writer's escaping, base64url output and the iterative tree writer.
#include "kestrava/vault/json/json_writer.hpp"

#include <array>
#include <cstring>
#include <type_traits>

namespace kestrava::vault {
namespace {

// Bytes a character adds when escaped: 1 for the two-character escapes, 5 for \u00xx, 0 for
// characters written unchanged.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;
    for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) t[static_cast<unsigned char>(c)] = 1;
    return t;
}();

// The position of the first character at or after `from` that needs escaping, or s.size().
// Eight bytes at a time: a byte below 0x20, or equal to '"' or '\\', shows as a set high bit.
std::size_t plain_run_end(std::string_view s, std::size_t from) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = from;
    // Only whole words are read here, so the copy never runs past the end of s; the loop below
    // handles the tail.
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        std::uint64_t quote = w ^ (kOnes * '"');
        std::uint64_t backslash = w ^ (kOnes * '\\');
        // The three subtractions set a byte's high bit for a control character, a quote or a
        // backslash, and & ~w discards bytes of 0x80 and above, which need no escape. A borrow can
        // mark a neighbouring byte wrongly, but only next to a real hit, so testing the whole word
        // against zero is exact. The bytewise loop then finds the position, which also makes byte
        // order irrelevant.
        std::uint64_t hit = ((w - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~w & kHigh;
        if (hit != 0) break;
    }
    while (i < s.size() && kEscapeExtra[static_cast<unsigned char>(s[i])] == 0) ++i;
    return i;
}

}  // namespace

// The counting sink gets only a length, the other sinks get the text, and both branches must agree
// byte for byte. A string of a, newline, b counts 3 + 2 quotes + 1 extra = 6, the size of "a\nb"
// written with its two-character escape. Changing an escape means changing kEscapeExtra too.
template <typename Sink>
void JsonWriter<Sink>::escaped(std::string_view s) {
    if constexpr (std::is_same_v<Sink, JsonCountingSink>) {
        std::size_t extra = 0;
        for (std::size_t i = plain_run_end(s, 0); i < s.size(); ++i) {
            extra += kEscapeExtra[static_cast<unsigned char>(s[i])];
        }
        sink_.size += s.size() + 2 + extra;
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    sink_.put('"');
    std::size_t run = 0;
    // Unescaped stretches go out in one piece: `run` is the start of text not yet written, and the
    // search resumes just after the escaped character.
    for (std::size_t i = plain_run_end(s, 0); i < s.size(); i = plain_run_end(s, i + 1)) {
        auto c = static_cast<unsigned char>(s[i]);
        if (i > run) sink_.put(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                sink_.put(std::string_view("\\\""));
                break;
            case '\\':
                sink_.put(std::string_view("\\\\"));
                break;
            case '\b':
                sink_.put(std::string_view("\\b"));
                break;
            case '\f':
                sink_.put(std::string_view("\\f"));
                break;
            case '\n':
                sink_.put(std::string_view("\\n"));
                break;
            case '\r':
                sink_.put(std::string_view("\\r"));
                break;
            case '\t':
                sink_.put(std::string_view("\\t"));
                break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
                sink_.put(std::string_view(esc, 6));
            }
        }
    }
    if (s.size() > run) sink_.put(s.substr(run));
    sink_.put('"');
}

// Writes unpadded base64url, the form json_base64url reads back. A tail of one byte gives two
// characters and a tail of two gives three: 0xFF alone becomes "_w".
template <typename Sink>
void JsonWriter<Sink>::bytes(std::span<const std::uint8_t> b) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    separate();
    sink_.put('"');
    // Small stack pieces, wiped after use: the bytes may be a secret key.
    char chunk[64];
    std::size_t n = 0;
    std::size_t i = 0;
    auto flush = [&] {
        sink_.put(std::string_view(chunk, n));
        n = 0;
    };
    for (; i + 3 <= b.size(); i += 3) {
        std::uint32_t v = (std::uint32_t{b[i]} << 16) | (std::uint32_t{b[i + 1]} << 8) | b[i + 2];
        // The chunk holds 16 groups of four, so it is sent after every 48 input bytes.
        if (n + 4 > sizeof chunk) flush();
        chunk[n++] = kAlphabet[(v >> 18) & 63];
        chunk[n++] = kAlphabet[(v >> 12) & 63];
        chunk[n++] = kAlphabet[(v >> 6) & 63];
        chunk[n++] = kAlphabet[v & 63];
    }
    std::size_t rest = b.size() - i;
    if (rest > 0) {
        if (n + 4 > sizeof chunk) flush();
        std::uint32_t v = std::uint32_t{b[i]} << 16;
        if (rest == 2) v |= std::uint32_t{b[i + 1]} << 8;
        chunk[n++] = kAlphabet[(v >> 18) & 63];
        chunk[n++] = kAlphabet[(v >> 12) & 63];
        if (rest == 2) chunk[n++] = kAlphabet[(v >> 6) & 63];
    }
    flush();
    // Must follow the last flush, which still reads the chunk.
    sodium_memzero(chunk, sizeof chunk);
    sink_.put('"');
}

// Uses the shortest text that reads back as the same double, which fits easily in 64 characters. A
// whole number such as 2 comes out as "2" and gets ".0", so it stays a float when read again;
// "1e+30" already shows that and is left alone.
template <typename Sink>
void JsonWriter<Sink>::real(double f) {
    separate();
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    std::string_view text(buf, r.ptr - buf);
    sink_.put(text);
    if (text.find_first_of(".eE") == std::string_view::npos) sink_.put(std::string_view(".0"));
}

// The member templates defined above are visible only in this source, so a new sink type needs its
// own line here or it will fail to link.
template class JsonWriter<JsonCountingSink>;
template class JsonWriter<JsonFixedSink>;
template class JsonWriter<JsonSecretStringSink>;

// Walks the tree with its own stack, so deep nesting uses heap memory rather than call depth. For
// {"a":[1]} it opens the object, writes the key, opens the array, writes 1, then closes the array
// and the object as each frame runs out. A scalar root never enters the loop.
void write_json_tree(const JsonTree& tree, JsonTree::Index root, SecretString& out) {
    JsonSecretStringSink sink{out};
    JsonWriter<JsonSecretStringSink> w(sink);
    struct Frame {
        JsonTree::Index node;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto emit = [&](JsonTree::Index n) {
        switch (tree.kind(n)) {
            case JsonTree::Kind::Null:
                w.null();
                break;
            case JsonTree::Kind::Bool:
                w.boolean(tree.boolean(n));
                break;
            case JsonTree::Kind::Uint:
                w.uint(tree.uint(n));
                break;
            case JsonTree::Kind::Int:
                w.sint(tree.sint(n));
                break;
            case JsonTree::Kind::Float:
                w.real(tree.real(n));
                break;
            case JsonTree::Kind::String:
                w.string(tree.text(n));
                break;
            case JsonTree::Kind::Array:
                w.begin_array();
                stack.push_back({n, 0});
                break;
            case JsonTree::Kind::Object:
                w.begin_object();
                stack.push_back({n, 0});
                break;
        }
    };
    emit(root);
    while (!stack.empty()) {
        Frame& f = stack.back();
        bool object = tree.kind(f.node) == JsonTree::Kind::Object;
        if (f.next == tree.size(f.node)) {
            if (object)
                w.end_object();
            else
                w.end_array();
            stack.pop_back();
            continue;
        }
        // Advance before emit: a nested container pushes onto `stack`, which may move the frames
        // and leave f dangling. Nothing may use f after emit.
        std::size_t i = f.next++;
        if (object) {
            w.key(tree.key(f.node, i));
            emit(tree.value(f.node, i));
        } else {
            emit(tree.element(f.node, i));
        }
    }
}

}  // namespace kestrava::vault
