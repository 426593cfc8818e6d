// An in-memory JSON value tree kept in flat arrays: objects keep their keys in the order read
// (duplicates included), nothing about it is recursive, and every string is wiped on release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::vault {

class JsonTree {
  public:
    using Index = std::uint32_t;
    enum class Kind : std::uint8_t { Null, Bool, Uint, Int, Float, String, Array, Object };

    // Room for a typical item up front, so that reading one grows nothing.
    JsonTree();

    Kind kind(Index n) const { return nodes_[n].kind; }
    bool boolean(Index n) const { return nodes_[n].kind == Kind::Bool && nodes_[n].u != 0; }
    std::uint64_t uint(Index n) const {
        return nodes_[n].kind == Kind::Uint ? nodes_[n].u : 0;
    }  // Uint: a number without "-"
    std::int64_t sint(Index n) const {
        return nodes_[n].kind == Kind::Int ? nodes_[n].i : 0;
    }  // Int: a number with "-"
    double real(Index n) const { return nodes_[n].kind == Kind::Float ? nodes_[n].f : 0; }
    std::string_view text(Index n) const { return strings_[nodes_[n].span.begin].view(); }
    // Moves a String node's text out, leaving it empty.
    SecretString take_text(Index n) { return std::move(strings_[nodes_[n].span.begin]); }

    // Elements of an Array, members of an Object.
    std::size_t size(Index n) const { return is_container(n) ? nodes_[n].span.size : 0; }
    Index element(Index array, std::size_t i) const { return children_[nodes_[array].span.begin + i]; }
    std::string_view key(Index object, std::size_t i) const {
        const KeySpan& k = keys_[children_[nodes_[object].span.begin + 2 * i]];
        return key_text_.view().substr(k.offset, k.size);
    }
    Index value(Index object, std::size_t i) const {
        return children_[nodes_[object].span.begin + 2 * i + 1];
    }
    // First member with this key, or none.
    const Index* find(Index object, std::string_view key) const;

    // Removes the first member with this key by swap removal: the last member takes its place.
    // False when there is no such member.
    bool remove_member_swap(Index object, std::string_view key);

    // Building. Containers are opened, filled with values (members: key then value) and closed.
    Index add_null();
    Index add_bool(bool b);
    Index add_uint(std::uint64_t u);
    Index add_int(std::int64_t i);  // writes as a signed number; any sign
    Index add_float(double f);
    Index add_string(SecretString s);
    Index open_array();
    Index open_object();
    void add_key(std::string_view key);  // inside the innermost open object, before its value
    void close();                        // closes the innermost open container

    bool is_container(Index n) const {
        return nodes_[n].kind == Kind::Array || nodes_[n].kind == Kind::Object;
    }

    bool empty() const { return nodes_.empty(); }
    std::size_t node_count() const { return nodes_.size(); }
    void clear();

    // A reader keeps at most this many nodes in the tree (tied to the size of the text it reads,
    // so that a tree never outgrows a small multiple of its text); full() says when no node is
    // left. The building calls themselves never refuse.
    void set_node_budget(std::size_t nodes) { budget_ = nodes; }
    bool full() const { return nodes_.size() >= budget_; }

  private:
    // One value in 16 bytes: the scalar, or where a string or a container's children are.
    struct Span {
        std::uint32_t begin;  // String: index into strings_; containers: into children_
        std::uint32_t size;
    };
    struct Node {
        Kind kind = Kind::Null;
        union {
            std::uint64_t u = 0;  // Bool (0 or 1), Uint
            std::int64_t i;
            double f;
            Span span;
        };
    };
    static_assert(sizeof(Node) == 16);
    Index push(Node node);
    void attach(Index child);

    std::vector<Node> nodes_;
    std::vector<SecretString> strings_;
    struct KeySpan {
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::vector<KeySpan> keys_;
    SecretString key_text_;  // all keys back to back
    std::vector<Index> children_;
    std::vector<Index> pending_;  // children of the open containers, innermost last
    struct Open {
        Index node;
        std::size_t first_pending;
    };
    std::vector<Open> open_;
    std::size_t budget_ = SIZE_MAX;
};

// Names the kind of a value as a reading error tells what it found, never the value itself:
// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
std::string describe_json_value(const JsonTree& tree, JsonTree::Index n);

// Shortest decimal form of a double that always shows a fraction ("1.0", "0.5", "1e300" in full).
std::string format_json_float(double f);

}  // namespace kestrava::vault
