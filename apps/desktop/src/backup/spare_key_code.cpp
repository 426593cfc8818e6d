// Spare-key code kinds and address comparisons.
#include "backup/spare_key_code.hpp"

#include <algorithm>

#include "kestrava/sync/backup/spare_key_state.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/crypto/key_code.hpp"

namespace kestrava::backup {

std::optional<std::uint8_t> spare_key_code_kind(std::string_view text) {
    // The decoded keys are zeroing arrays, wiped as they go out of scope.
    if (vault::parse_key_code(vault::kAccountKeyPrefix, text)) return sync::kAccountKeyKind;
    if (vault::parse_key_code(vault::kRecoveryCodePrefix, text)) return sync::kRecoveryCodeKind;
    return std::nullopt;
}

bool ascii_folded_equal(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

bool same_keeper_email(std::string_view a, std::string_view b) {
    return sync::normalize_email(a) == sync::normalize_email(b);
}

KeeperEmailCheck keeper_email_check(std::string_view typed, std::string_view own_email) {
    // White space anywhere, at the ends too, makes no address: the windows trim what was typed.
    if (!sync::looks_like_email(typed)) return KeeperEmailCheck::Invalid;
    if (same_keeper_email(typed, own_email)) return KeeperEmailCheck::OwnAddress;
    return KeeperEmailCheck::Usable;
}

}  // namespace kestrava::backup
