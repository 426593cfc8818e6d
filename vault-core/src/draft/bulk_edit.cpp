// Bulk-edit drafts.
#include "kestrava/vault/draft/bulk_edit.hpp"

#include <algorithm>

#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::vault {
namespace {

// Measures every draft against the first one through `get`. An empty span yields true without
// touching drafts[0], because all_of then never calls the lambda.
template <typename Get>
bool all_equal(std::span<const Draft> drafts, Get get) {
    return std::all_of(drafts.begin(), drafts.end(),
                       [&](const Draft& d) { return get(d) == get(drafts[0]); });
}

template <typename T, typename Pred>
bool contains_if(const T& list, Pred pred) {
    return std::any_of(list.begin(), list.end(), pred);
}

}  // namespace

// Comparing neighbours is enough: if all adjacent pairs match, all drafts match. A field missing
// from a draft reads as empty text, so missing and empty count as equal. With zero or one draft
// the result is false.
bool draft_fields_differ(std::span<const Draft> drafts, DraftField field) {
    for (std::size_t i = 1; i < drafts.size(); ++i)
        if (draft_field_text(drafts[i - 1], field) != draft_field_text(drafts[i], field)) return true;
    return false;
}

// Walking the codes upwards gives a result in code order without duplicates, whatever order the
// drafts hold their values in.
std::vector<DraftField> draft_field_union(std::span<const Draft> drafts) {
    std::vector<DraftField> out;
    for (std::uint8_t code = 0; code < kDraftFieldCount; ++code) {
        const auto f = static_cast<DraftField>(code);
        if (std::any_of(drafts.begin(), drafts.end(), [&](const Draft& d) { return d.values.contains(f); }))
            out.push_back(f);
    }
    return out;
}

// False only for a field that was in the baseline and is gone from the edited list. With baseline
// {A, B} and edited {A}, B is dropped, while A stays and so does C, which is in neither list.
bool keep_custom_field(std::span<const CustomFieldDraft> edited, std::span<const CustomFieldDraft> baseline,
                       const CustomFieldDraft& field) {
    const auto same = [&](const CustomFieldDraft& f) { return f == field; };
    return !(contains_if(baseline, same) && !contains_if(edited, same));
}

Draft merge_drafts(std::span<const Draft> drafts) {
    if (drafts.empty()) return new_draft(kKindSecureNote, {});
    const Draft& first = drafts[0];
    const std::uint8_t kind =
        all_equal(drafts, [](const Draft& d) { return d.kind; }) ? first.kind : kKindSecureNote;
    // Properties on which the drafts disagree keep the value new_draft gives them. A login merged
    // with a card becomes a secure note.
    Draft m = new_draft(kind, first.context);
    // A new login draft starts with one blank line, which would otherwise sit ahead of the shared
    // URLs.
    m.urls.clear();

    if (all_equal(drafts, [](const Draft& d) { return d.title.view(); })) m.title = first.title;
    if (all_equal(drafts, [](const Draft& d) { return d.is_company; })) m.is_company = first.is_company;
    if (all_equal(drafts, [](const Draft& d) { return d.wifi_security; }))
        m.wifi_security = first.wifi_security;
    if (all_equal(drafts, [](const Draft& d) { return d.password_recipe; }))
        m.password_recipe = first.password_recipe;
    if (all_equal(drafts, [](const Draft& d) { return std::string_view(d.phone_region); }))
        m.phone_region = first.phone_region;

    // A field with differing texts is left unset in the merged draft, so it reads as empty.
    for (const DraftField f : draft_field_union(drafts))
        if (!draft_fields_differ(drafts, f)) set_draft_field(m, f, draft_field_text(first, f));

    // Keeps the lines present in all drafts, in the first draft's order and once each. {a, b, a}
    // merged with {b, a} gives {a, b}.
    for (const auto& line : first.urls) {
        if (trim_white_space(line.view()).empty()) continue;
        const auto same = [&](const SecretString& s) { return s.view() == line.view(); };
        if (contains_if(m.urls, same)) continue;
        if (std::all_of(drafts.begin(), drafts.end(),
                        [&](const Draft& d) { return contains_if(d.urls, same); }))
            m.urls.push_back(line);
    }
    // Restores the blank line a login draft has when it holds no URL.
    if (kind == kKindLogin && m.urls.empty()) m.urls.emplace_back();

    // Same intersection for custom fields, but the whole field must be equal: one label with two
    // different values is not shared.
    for (const auto& field : first.fields) {
        const auto same = [&](const CustomFieldDraft& f) { return f == field; };
        if (contains_if(m.fields, same)) continue;
        if (std::all_of(drafts.begin(), drafts.end(),
                        [&](const Draft& d) { return contains_if(d.fields, same); }))
            m.fields.push_back(field);
    }
    for (const auto& tag : first.tags) {
        const auto same = [&](const SecretString& s) { return s.view() == tag.view(); };
        if (contains_if(m.tags, same)) continue;
        if (std::all_of(drafts.begin(), drafts.end(),
                        [&](const Draft& d) { return contains_if(d.tags, same); }))
            m.tags.push_back(tag);
    }
    return m;
}

}  // namespace kestrava::vault
