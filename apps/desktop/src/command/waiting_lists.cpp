// The lists shown while a verification-code link or an AutoFill request waits.
#include <algorithm>

#include "command/result_list.hpp"
#include "command/search_fold.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command {
namespace {

// Only A to Z are folded, byte by byte. Other bytes must be equal as they stand, so two UTF-8
// spellings that differ in the case of an accented letter do not match.
bool equal_ascii_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool account_matches(const VaultEntry& login, const WaitingCodeLink& link) {
    const std::string_view account = vault::trim_white_space(link.account_name.view());
    // A login's subtitle is its user name when it has one.
    const std::string_view user =
        login.has_username ? vault::trim_white_space(login.subtitle) : std::string_view{};
    if (account.empty() || user.empty()) return false;
    if (equal_ascii_case(account, user)) return true;
    const std::size_t at = account.find('@');
    return user.find('@') == std::string_view::npos && at != std::string_view::npos &&
           equal_ascii_case(account.substr(0, at), user);
}

bool editable_login(const VaultEntry& e) {
    return e.kind == kKindLogin && e.can_edit;
}

// Positions index the entries, and `entry_rows` is read at the same position without a bounds
// check, so it must be filled in step with the entries.
std::vector<ResultRow> rows_of(std::span<const std::uint32_t> positions, const ListInputs& in) {
    std::vector<ResultRow> rows;
    rows.reserve(positions.size());
    for (const auto i : positions) rows.push_back(ResultRow::item(in.entry_rows[i]));
    return rows;
}

}  // namespace

// The result is 4 for account and site, 3 for the account alone, 2 for the site alone, 1 for the
// issuer in the title and 0 for nothing. `code_link_list` uses it directly as a bucket index, so a
// new score needs a larger array there.
std::uint8_t code_link_score(const VaultEntry& login, const WaitingCodeLink& link) {
    const bool account = account_matches(login, link);
    const std::string key = alnum_lower(link.issuer.view());
    // An empty key would be found in every text and a single character in very many, so such an
    // issuer counts for nothing and the account alone decides between 3 and 0.
    if (code_point_count(key) < 2) return account ? 3 : 0;
    bool site = false;
    for (const auto& website : login.websites) {
        const auto url = vault::parse_url(website);
        const bool has_host = url && url->host_kind != vault::UrlHostKind::None && !url->host.empty();
        // A website that does not parse to a host is searched as its raw text, so an entry typed
        // loosely can still count as a site match.
        if (alnum_lower(has_host ? std::string_view(url->host) : std::string_view(website)).find(key) !=
            std::string::npos) {
            site = true;
            break;
        }
    }
    if (account && site) return 4;
    if (account) return 3;
    if (site) return 2;
    return alnum_lower(login.title).find(key) != std::string::npos ? 1 : 0;
}

// With a query the list holds the editable logins found, then the action if the query fits it, and
// it may end up without sections. Without a query the action row is present in every case, between
// the suggested logins and the rest.
ResultList code_link_list(const ListInputs& in, const WaitingCodeLink& link) {
    const SearchQuery& q = *in.query;
    ResultList list;
    std::vector<ResultRow> actions = {ResultRow::suggestion(SuggestionCode::NewLoginWithCode)};
    if (!q.empty()) {
        const SearchMatches m = find_in_list(in, q, in.category);
        std::vector<std::uint32_t> taken;
        // Title matches come before the other matches, and the search's own order is kept inside
        // both groups.
        for (const auto i : m.title)
            if (editable_login(in.entries[i])) taken.push_back(i);
        for (const auto i : m.other)
            if (editable_login(in.entries[i])) taken.push_back(i);
        if (!taken.empty()) list.sections.push_back({in.texts->results, rows_of(taken, in)});
        const std::string& label = in.texts->folded_suggestions[3];
        // The action is searched like a row: each query word must occur in its folded label, and a
        // filter in the query hides it.
        const bool offered = !q.has_filters() && every_word_in(q.words, label);
        if (offered) list.sections.push_back({in.texts->actions, std::move(actions)});
        return list;
    }
    // Scores take five values: a bucket per score keeps the entry order inside each.
    std::array<std::vector<std::uint32_t>, 5> by_score;
    for (std::uint32_t i = 0; i < in.entries.size(); ++i) {
        const VaultEntry& e = in.entries[i];
        if (!editable_login(e) || !in_category(e, in.category, in.category_space)) continue;
        by_score[code_link_score(e, link)].push_back(i);
    }
    std::vector<std::uint32_t> suggested;
    // Best score first. Entries 0 to 3 with the scores 2, 4, 0, 2 give the suggested order 1, 0,
    // 3, and entry 2 goes to the last section.
    for (int s = 4; s >= 1; --s) suggested.insert(suggested.end(), by_score[s].begin(), by_score[s].end());
    if (!suggested.empty()) list.sections.push_back({in.texts->suggested, rows_of(suggested, in)});
    list.sections.push_back({in.texts->actions, std::move(actions)});
    if (!by_score[0].empty())
        list.sections.push_back({category_label(in.space_labels, in.category, in.category_space, *in.texts),
                                 rows_of(by_score[0], in)});
    return list;
}

// The relying party goes before the page, the same precedence that `request_list` uses for
// matching, so the header names what the rows were matched against.
std::string request_site_name(const PendingAutofillRequest& request) {
    if (request.relying_party) return *request.relying_party;
    if (request.page && request.page->host_kind != vault::UrlHostKind::None)
        return std::string(request.page->host.view());
    return {};
}

// Entries are first matched against the request, then ordered by last update or narrowed by the
// query. A request with neither a relying party nor a page matches no entry.
ResultList request_list(const ListInputs& in, const PendingAutofillRequest& request) {
    std::optional<vault::SecretString> page_domain;
    if (request.page) page_domain = vault::registrable_domain(*request.page);
    // One flag per entry position, so that the search results below can be checked against the
    // request without a second match.
    std::vector<char> fits(in.entries.size(), 0);
    std::vector<std::uint32_t> matching;
    for (std::uint32_t i = 0; i < in.entries.size(); ++i) {
        const VaultEntry& e = in.entries[i];
        if (e.kind != kKindLogin || !in_category(e, in.category, in.category_space)) continue;
        if (request.wants_code && !e.has_totp) continue;
        bool ok = false;
        // With a relying party only an exact passkey site counts, and the page is then not looked
        // at.
        if (request.relying_party) {
            ok = std::find(e.passkey_sites.begin(), e.passkey_sites.end(), *request.relying_party) !=
                 e.passkey_sites.end();
        } else if (request.page) {
            for (std::uint32_t s = 0; s < e.sites.size() && !ok; ++s)
                ok = match_entry_site(e, s, *request.page, page_domain).has_value();
        }
        if (!ok) continue;
        fits[i] = 1;
        matching.push_back(i);
    }
    // Newest update first; the stable sort keeps entry order among equal times.
    std::stable_sort(matching.begin(), matching.end(), [&](std::uint32_t a, std::uint32_t b) {
        return in.entries[a].updated_at > in.entries[b].updated_at;
    });
    std::vector<std::uint32_t> shown;
    if (in.query->empty()) {
        shown = std::move(matching);
    } else {
        // A query replaces the order by update with the search's order. The search knows nothing
        // of the request, hence the check of `fits`.
        const SearchMatches m = find_in_list(in, *in.query, in.category);
        for (const auto i : m.title)
            if (fits[i]) shown.push_back(i);
        for (const auto i : m.other)
            if (fits[i]) shown.push_back(i);
    }
    if (request.item) {
        // The item the request names leads the list, so that Enter answers with it.
        for (std::uint32_t i = 0; i < in.entries.size(); ++i) {
            if (in.entries[i].item_id != *request.item || in.entries[i].kind != kKindLogin) continue;
            // Erased before it is inserted, so an item that is already listed moves to the front
            // and does not appear twice.
            std::erase(shown, i);
            shown.insert(shown.begin(), i);
            break;
        }
    }
    ResultList list;
    // Without rows the list has no section at all, so no header stands over an empty list.
    if (shown.empty()) return list;
    const std::string site = request_site_name(request);
    const i18n::Placeholder values[] = {{"site", site}};
    list.sections.push_back({i18n::fill_placeholders(in.texts->for_site, values), rows_of(shown, in)});
    return list;
}

}  // namespace kestrava::command
