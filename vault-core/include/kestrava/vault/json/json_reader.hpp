// A strict, iterative JSON reader over one text: a pull interface for records read straight
// from the text, value trees for buffered parts, and skipping of unknown values. No call
// recurses on the nesting of the input, so hostile depth cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/json/json_error.hpp"
#include "kestrava/vault/json/json_tree.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

// A number as read: Uint without "-", Int with "-" (in range), Float otherwise.
struct JsonNumber {
    JsonTree::Kind kind = JsonTree::Kind::Uint;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class JsonReader {
  public:
    // Where reading stands, to go back to it and read the same text another way.
    struct Mark {
        std::size_t pos;
        std::size_t depth_left;
        bool first;
    };

    // The reader does not own `input`; it must outlive the reader. Entering an object or an
    // array that is read (not skipped) spends one level of `depth_budget`.
    explicit JsonReader(std::string_view input, std::size_t depth_budget = 128)
        : in_(input), depth_left_(depth_budget) {}

    // The next character after white space (space, tab, line feed, carriage return), or -1 at
    // the end of the input. Consumes only the white space.
    int peek() {
        // Compact texts have no white space between tokens: that case needs no loop.
        if (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) > ' ')
            return static_cast<unsigned char>(in_[pos_]);
        return peek_past_space();
    }

    // Objects: begin_object consumes "{"; next_member gives false at "}" and otherwise the
    // key (after its ":"), which stays valid until the next call.
    [[nodiscard]] std::expected<void, JsonError> begin_object();
    [[nodiscard]] std::expected<bool, JsonError> next_member(std::string_view& key);
    // Arrays: begin_array consumes "["; next_element gives false at "]".
    [[nodiscard]] std::expected<void, JsonError> begin_array();
    [[nodiscard]] std::expected<bool, JsonError> next_element();

    // Single values read straight from the text, each failing with the error read_value would
    // give when the value is malformed, and with "expected value" when another kind of value
    // starts here. read_text replaces `out`.
    [[nodiscard]] std::expected<void, JsonError> read_text(SecretString& out);
    [[nodiscard]] std::expected<JsonNumber, JsonError> read_number();
    [[nodiscard]] std::expected<bool, JsonError> read_boolean();
    [[nodiscard]] std::expected<void, JsonError> read_null();

    Mark mark() const noexcept { return Mark{pos_, depth_left_, first_}; }
    void rewind(const Mark& m) noexcept {
        pos_ = m.pos;
        depth_left_ = m.depth_left;
        first_ = m.first;
    }

    // Reads one whole value into `tree` (appending) and gives its node. Fails with "too many
    // values" (and over_budget()) when the tree's node budget runs out.
    [[nodiscard]] std::expected<JsonTree::Index, JsonError> read_value(JsonTree& tree);
    // Checks and skips one value of any depth; spends no nesting budget.
    [[nodiscard]] std::expected<void, JsonError> skip_value();
    // Checks and skips one value exactly as read_value would read it (its containers spend the
    // nesting budget while they are open), keeping nothing: for values a reader's rules count
    // as read but that it has no use for.
    [[nodiscard]] std::expected<void, JsonError> skip_read_value();
    // After a whole text's value: fails with "trailing characters" unless only white space is left.
    [[nodiscard]] std::expected<void, JsonError> finish();

    // An error with the reader's current position.
    JsonError error(std::string message) const;
    std::size_t position() const noexcept { return pos_; }
    // Whether a failure so far was the text's own form (bad syntax, a cut-off text, nesting
    // past the budget) rather than a value of another kind than the caller asked for: the first
    // means a damaged file, the second a file of another shape.
    bool malformed() const noexcept { return malformed_; }
    // Whether read_value ran out of its tree's node budget.
    bool over_budget() const noexcept { return over_budget_; }

  private:
    JsonError form_error(std::string message) const;
    JsonError mismatch();
    std::expected<void, JsonError> walk_value(JsonTree* tree, bool spend_depth, JsonTree::Index* root);
    int peek_past_space();
    std::expected<bool, JsonError> next_member_impl(std::string_view& key);
    std::expected<bool, JsonError> next_element_impl();
    std::expected<void, JsonError> read_string(SecretString& out);
    std::expected<JsonTree::Index, JsonError> read_scalar(JsonTree& tree);
    std::expected<void, JsonError> read_literal(std::string_view word);
    std::expected<void, JsonError> enter();
    JsonError eof_error(std::string_view what) const;

    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t depth_left_;
    bool first_ = false;  // the container just opened has had no member or element yet
    mutable bool malformed_ = false;
    bool over_budget_ = false;
    SecretString scratch_;
    SecretString key_;        // an escaped key, which may be a secret (a fingerprint)
    std::vector<char> open_;  // '{' or '[' per container being read or skipped, innermost last
};

// True when `text` is well-formed UTF-8 by the reader's rule for strings (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool json_utf8_valid(std::string_view text) noexcept;

// Parses a whole text into `tree` (appending): one value, then only white space.
[[nodiscard]] std::expected<JsonTree::Index, JsonError> parse_json(std::string_view text, JsonTree& tree,
                                                                   std::size_t depth_budget = 128);

}  // namespace kestrava::vault
