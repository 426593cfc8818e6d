// The flat JSON value tree: building, swap removal and the descriptions used in errors.
#include "kestrava/vault/json/json_tree.hpp"

#include <charconv>
#include <cmath>

namespace kestrava::vault {

// Stores a JSON document in flat arrays whose entries refer to each other by index. While
// containers are being filled, open_ remembers where each one's entries start in pending_, and
// close() moves that tail into children_ as one contiguous block. Values therefore arrive in
// document order, with each open matched by a close. find and remove_member_swap then work on the
// finished blocks, and the free functions at the end turn numbers and kinds into text.
JsonTree::JsonTree() {
    nodes_.reserve(64);
    strings_.reserve(32);
    keys_.reserve(32);
    key_text_.reserve(512);
    children_.reserve(96);
    pending_.reserve(64);
    open_.reserve(8);
}

JsonTree::Index JsonTree::push(Node node) {
    Index n = static_cast<Index>(nodes_.size());
    nodes_.push_back(node);
    attach(n);
    return n;
}

// A node added with no container open is a root and gets no parent entry.
void JsonTree::attach(Index child) {
    if (!open_.empty()) pending_.push_back(child);
}

namespace {

template <typename Node, typename Kind>
Node tree_node(Kind kind) {
    Node node;
    node.kind = kind;
    return node;
}

}  // namespace

JsonTree::Index JsonTree::add_null() {
    return push(tree_node<Node>(Kind::Null));
}

JsonTree::Index JsonTree::add_bool(bool b) {
    Node node = tree_node<Node>(Kind::Bool);
    node.u = b ? 1 : 0;
    return push(node);
}

JsonTree::Index JsonTree::add_uint(std::uint64_t u) {
    Node node = tree_node<Node>(Kind::Uint);
    node.u = u;
    return push(node);
}

JsonTree::Index JsonTree::add_int(std::int64_t i) {
    Node node = tree_node<Node>(Kind::Int);
    node.i = i;
    return push(node);
}

JsonTree::Index JsonTree::add_float(double f) {
    Node node = tree_node<Node>(Kind::Float);
    node.f = f;
    return push(node);
}

// The span holds the position in strings_, not a text length, so its size stays 0.
JsonTree::Index JsonTree::add_string(SecretString s) {
    Node node = tree_node<Node>(Kind::String);
    node.span = Span{static_cast<std::uint32_t>(strings_.size()), 0};
    strings_.push_back(std::move(s));
    return push(node);
}

JsonTree::Index JsonTree::open_array() {
    Node node = tree_node<Node>(Kind::Array);
    node.span = Span{0, 0};
    // The push must come before open_ grows: it files the array as a child of its parent, and
    // pending_.size() then marks the start of the array's own children.
    Index n = push(node);
    open_.push_back(Open{n, pending_.size()});
    return n;
}

JsonTree::Index JsonTree::open_object() {
    Node node = tree_node<Node>(Kind::Object);
    node.span = Span{0, 0};
    Index n = push(node);
    open_.push_back(Open{n, pending_.size()});
    return n;
}

// Puts an index into keys_, not nodes_, on pending_. Exactly one value has to follow each key,
// since readers of an object expect key and value slots to alternate.
void JsonTree::add_key(std::string_view key) {
    auto at = static_cast<Index>(keys_.size());
    keys_.push_back(
        KeySpan{static_cast<std::uint32_t>(key_text_.size()), static_cast<std::uint32_t>(key.size())});
    key_text_.append(key);
    pending_.push_back(at);
}

// Needs an open container. For [1,[2]] the inner close moves node 3 to children_ and cuts pending_
// back to nodes 1 and 2; the outer close then appends those, giving children_ 3, 1, 2 and the
// outer span begin 1, size 2.
void JsonTree::close() {
    Open o = open_.back();
    open_.pop_back();
    Node& node = nodes_[o.node];
    std::size_t count = pending_.size() - o.first_pending;
    node.span.begin = static_cast<std::uint32_t>(children_.size());
    // An object's size counts members, not slots: two members leave four pending entries and give
    // 2.
    node.span.size = static_cast<std::uint32_t>(node.kind == Kind::Object ? count / 2 : count);
    children_.insert(children_.end(), pending_.begin() + static_cast<std::ptrdiff_t>(o.first_pending),
                     pending_.end());
    pending_.resize(o.first_pending);
}

// With duplicate keys the first match wins. The pointer leads into children_, so a later close()
// or clear() can invalidate it, and remove_member_swap can put another member's value behind it.
const JsonTree::Index* JsonTree::find(Index object, std::string_view k) const {
    if (nodes_[object].kind != Kind::Object) return nullptr;
    const Span& node = nodes_[object].span;
    for (std::uint32_t i = 0; i < node.size; ++i) {
        if (key(object, i) == k) return &children_[node.begin + 2 * i + 1];
    }
    return nullptr;
}

// Fills the gap with the last member, so order is not kept: removing a from a, b, c leaves c, b.
// One call removes one match, and the node itself stays in nodes_ until clear().
bool JsonTree::remove_member_swap(Index object, std::string_view k) {
    if (nodes_[object].kind != Kind::Object) return false;
    Span& node = nodes_[object].span;
    for (std::uint32_t i = 0; i < node.size; ++i) {
        if (key(object, i) != k) continue;
        std::uint32_t last = node.size - 1;
        children_[node.begin + 2 * i] = children_[node.begin + 2 * last];
        children_[node.begin + 2 * i + 1] = children_[node.begin + 2 * last + 1];
        node.size = last;
        return true;
    }
    return false;
}

void JsonTree::clear() {
    nodes_.clear();
    strings_.clear();
    keys_.clear();
    key_text_.clear();
    children_.clear();
    pending_.clear();
    open_.clear();
}

// Fixed notation without an exponent; 400 characters are enough for the longest double. A whole
// number such as 3 becomes "3.0", and NaN and infinities return early so they don't gain that
// suffix.
std::string format_json_float(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
    std::string out(buf, r.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string describe_json_value(const JsonTree& tree, JsonTree::Index n) {
    // Only the kind: a value read from a decrypted item may be a secret.
    switch (tree.kind(n)) {
        case JsonTree::Kind::Null:
            return "null";
        case JsonTree::Kind::Bool:
            return "boolean";
        case JsonTree::Kind::Uint:
        case JsonTree::Kind::Int:
            return "integer";
        case JsonTree::Kind::Float:
            return "floating point";
        case JsonTree::Kind::String:
            return "string";
        case JsonTree::Kind::Array:
            return "sequence";
        case JsonTree::Kind::Object:
            return "map";
    }
    return "value";
}

}  // namespace kestrava::vault
