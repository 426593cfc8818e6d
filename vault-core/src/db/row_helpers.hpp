// Small helpers shared by the row conversions of the vault database.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "kestrava/vault/crypto/keys.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/sqlite.hpp"

namespace kestrava::vault::db::detail {

template <std::size_t N>
bool copy_exact(std::span<const std::uint8_t> from, std::array<std::uint8_t, N>& to) {
    if (from.size() != N) return false;
    std::copy(from.begin(), from.end(), to.begin());
    return true;
}

// Associated data of a local sealed row: label, account id and the row's key, without lengths.
inline Bytes local_row_ad(std::string_view label, const Id16& account_id,
                          std::span<const std::uint8_t> row_key) {
    Bytes ad;
    ad.reserve(label.size() + account_id.size() + row_key.size());
    ad.insert(ad.end(), label.begin(), label.end());
    ad.insert(ad.end(), account_id.begin(), account_id.end());
    ad.insert(ad.end(), row_key.begin(), row_key.end());
    return ad;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Binds in order, stopping at the first failure.
#define KV_BIND(expr)                                             \
    do {                                                          \
        if (auto kv_b = (expr); !kv_b) return fail(kv_b.error()); \
    } while (0)

}  // namespace kestrava::vault::db::detail
