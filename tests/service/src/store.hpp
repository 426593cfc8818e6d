// The stand-in's state: one SQLite file in a private folder held under an exclusive lock, and
// small query helpers with numbered parameters.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrava/vault/db/sqlite.hpp"
#include "wire.hpp"

namespace kestrava::standin {

using Value = std::variant<std::nullptr_t, std::int64_t, std::string, Bytes>;

template <typename X>
requires std::is_integral_v<X> Value I(X v) {
    return Value(static_cast<std::int64_t>(v));
}
inline Value T(std::string_view v) {
    return Value(std::string(v));
}
inline Value B(std::span<const std::uint8_t> v) {
    return Value(Bytes(v.begin(), v.end()));
}
inline Value N() {
    return Value(nullptr);
}
template <typename X>
Value opt(const std::optional<X>& v) {
    if (!v) return N();
    if constexpr (std::is_same_v<X, std::string>)
        return T(*v);
    else if constexpr (std::is_integral_v<X>)
        return I(*v);
    else
        return B(*v);
}

// One row of a result, columns by index.
struct Row {
    std::vector<Value> cols;
    bool null(std::size_t k) const { return std::holds_alternative<std::nullptr_t>(cols.at(k)); }
    std::int64_t i(std::size_t k) const;
    std::uint64_t u(std::size_t k) const { return static_cast<std::uint64_t>(i(k)); }
    std::string s(std::size_t k) const;
    Bytes b(std::size_t k) const;
    IdBytes id(std::size_t k) const;
    std::optional<std::int64_t> oi(std::size_t k) const {
        return null(k) ? std::nullopt : std::optional(i(k));
    }
    std::optional<std::string> os(std::size_t k) const {
        return null(k) ? std::nullopt : std::optional(s(k));
    }
};

class Store {
  public:
    // Makes the folder (0700), takes its lock, opens or creates the database (0600). An error
    // text when the folder is not usable or another stand-in holds it.
    [[nodiscard]] static std::expected<Store, std::string> open(const std::filesystem::path& dir);
    Store(Store&&) noexcept;
    Store& operator=(Store&&) = delete;
    ~Store();

    Checked<void> run(std::string_view sql, std::initializer_list<Value> values = {});
    Checked<std::vector<Row>> rows(std::string_view sql, std::initializer_list<Value> values = {});
    Checked<std::optional<Row>> row(std::string_view sql, std::initializer_list<Value> values = {});
    std::int64_t changes() const { return db_.changes(); }

    vault::db::Connection& connection() { return db_; }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    Store(vault::db::Connection db, int lock_fd, std::filesystem::path dir)
        : db_(std::move(db)), lock_fd_(lock_fd), dir_(std::move(dir)) {}
    Checked<std::vector<Row>> query(std::string_view sql, std::initializer_list<Value> values,
                                    bool want_rows);

    vault::db::Connection db_;
    // Each statement is prepared once, by its text, and kept until the store closes.
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    int lock_fd_ = -1;
    std::filesystem::path dir_;
};

}  // namespace kestrava::standin
