// Compact JSON writing with one fixed escaping: quotation mark and backslash behind a
// backslash, \b \f \n \r \t, other characters below U+0020 as \u00xx (lower-case hex), every
// other byte (the slash and all non-ASCII included) unchanged. The writer puts commas and
// colons itself; the sink decides where bytes go, so one pass can count and the next fill.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kestrava/vault/json/json_error.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

// Adds up the bytes only.
struct JsonCountingSink {
    std::size_t size = 0;
    void put(std::string_view s) noexcept { size += s.size(); }
    void put(char) noexcept { ++size; }
};

// Writes into a buffer of fixed size, never growing it; `overflow` is set instead.
struct JsonFixedSink {
    std::span<std::uint8_t> out;
    std::size_t used = 0;
    bool overflow = false;
    void put(std::string_view s) noexcept {
        if (overflow || s.size() > out.size() - used) {
            overflow = true;
            return;
        }
        std::memcpy(out.data() + used, s.data(), s.size());
        used += s.size();
    }
    void put(char c) noexcept {
        if (overflow || used == out.size()) {
            overflow = true;
            return;
        }
        out[used++] = static_cast<std::uint8_t>(c);
    }
};

// Appends to a zeroing text.
struct JsonSecretStringSink {
    SecretString& out;
    void put(std::string_view s) { out.append(s); }
    void put(char c) { out.push_back(c); }
};

template <typename Sink>
class JsonWriter {
  public:
    explicit JsonWriter(Sink& sink) : sink_(sink) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void key(std::string_view k) {
        separate();
        escaped(k);
        sink_.put(':');
        after_key_ = true;
    }
    // A key that needs no escaping (a fixed ASCII name of the caller's own), written unchecked.
    void plain_key(std::string_view k) {
        separate();
        char buf[40];
        if (k.size() + 3 > sizeof buf) {
            sink_.put('"');
            sink_.put(k);
            sink_.put(std::string_view("\":"));
        } else {
            buf[0] = '"';
            std::memcpy(buf + 1, k.data(), k.size());
            buf[k.size() + 1] = '"';
            buf[k.size() + 2] = ':';
            sink_.put(std::string_view(buf, k.size() + 3));
        }
        after_key_ = true;
    }
    void string(std::string_view s) {
        separate();
        escaped(s);
    }
    void boolean(bool b) {
        separate();
        sink_.put(b ? std::string_view("true") : std::string_view("false"));
    }
    void null() {
        separate();
        sink_.put(std::string_view("null"));
    }
    void uint(std::uint64_t v) { number(v); }
    void sint(std::int64_t v) { number(v); }
    void real(double f);
    // Base64url without padding.
    void bytes(std::span<const std::uint8_t> b);

  private:
    template <typename T>
    void number(T v) {
        separate();
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v);
        sink_.put(std::string_view(buf, r.ptr - buf));
    }
    void open(char c) {
        separate();
        sink_.put(c);
        need_comma_ = false;
    }
    void close(char c) {
        sink_.put(c);
        need_comma_ = true;
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            need_comma_ = true;
            return;
        }
        if (need_comma_) sink_.put(',');
        need_comma_ = true;
    }
    void escaped(std::string_view s);

    Sink& sink_;
    bool need_comma_ = false;
    bool after_key_ = false;
};

extern template class JsonWriter<JsonCountingSink>;
extern template class JsonWriter<JsonFixedSink>;
extern template class JsonWriter<JsonSecretStringSink>;

// Writes a tree compactly into `out` (appending), without recursion.
void write_json_tree(const JsonTree& tree, JsonTree::Index root, SecretString& out);

}  // namespace kestrava::vault
