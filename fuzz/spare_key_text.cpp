// Typed spare-key codes and keeper addresses come from the user: the readers must never
// misbehave, and their answers must agree with the rules they are built from.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/spare_key_code.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/vault/crypto/key_code.hpp"

namespace kb = kestrava::backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto kind = kb::spare_key_code_kind(input);
    if (kind && *kind > 1) std::abort();
    if (kind && *kind == 1 && kestrava::vault::parse_key_code(kestrava::vault::kAccountKeyPrefix, input))
        std::abort();

    // The first line is the typed address, the rest the account's own.
    const auto cut = input.find('\n');
    const std::string_view typed = input.substr(0, cut);
    const std::string_view own = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    const auto check = kb::keeper_email_check(typed, own);
    // The check takes the text as typed: white space at its ends makes no address.
    const bool looks = kestrava::sync::looks_like_email(typed);
    if ((check == kb::KeeperEmailCheck::Invalid) == looks) std::abort();
    if (check == kb::KeeperEmailCheck::OwnAddress && !kb::same_keeper_email(typed, own)) std::abort();
    if (kb::ascii_folded_equal(typed, own) != kb::ascii_folded_equal(own, typed)) std::abort();
    return 0;
}
