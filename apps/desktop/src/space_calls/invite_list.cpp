// The invite fields' address list.
#include "space_calls/invite_list.hpp"

#include <algorithm>

#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/membership.hpp"

namespace kestrava::space_calls {

namespace {

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Trimmed and lower-cased (the case mapping does not touch the brackets or white space, so
// mapping before the brackets go gives the same text), then the runs of '<' and '>' at both ends
// taken off; white space they uncover stays.
std::string cleaned_invite_address(std::string_view typed) {
    std::string text = sync::normalize_email(typed);
    const auto is_bracket = [](char c) { return c == '<' || c == '>'; };
    const auto first = std::ranges::find_if_not(text, is_bracket) - text.begin();
    text.erase(0, static_cast<std::size_t>(first));
    while (!text.empty() && is_bracket(text.back())) text.pop_back();
    return text;
}

}  // namespace

std::vector<std::string> split_addresses(std::string_view text) {
    return sync::split_address_list(text);
}

void classify_invite_address(InviteList& list, std::string_view typed, std::string_view own_address,
                             std::span<const std::string> known) {
    std::string address = cleaned_invite_address(typed);
    if (address.empty()) return;
    list.outcome = InviteOutcome::Listed;
    if (same_ignoring_ascii_case(address, own_address)) {
        list.outcome = InviteOutcome::OwnAddress;
        return;
    }
    if (std::ranges::any_of(known,
                            [&](const std::string& k) { return same_ignoring_ascii_case(address, k); })) {
        list.outcome = InviteOutcome::Known;
        return;
    }
    if (std::ranges::any_of(list.entries, [&](const InviteEntry& e) { return e.address == address; })) return;
    const bool valid = sync::looks_like_email(address);
    list.entries.push_back(InviteEntry{std::move(address), valid});
}

std::vector<std::string> valid_invite_addresses(std::span<const InviteEntry> entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.valid) out.push_back(e.address);
    return out;
}

}  // namespace kestrava::space_calls
