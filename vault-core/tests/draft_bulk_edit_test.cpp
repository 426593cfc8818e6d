/*
 * Checks how several drafts are merged into one for editing together, and how that edit is applied
 * back to custom fields. merge_drafts keeps what the drafts agree on and leaves the rest blank or
 * absent. draft_fields_differ and draft_field_union report on the same set of drafts, so a field
 * missing from the merge can still be known to exist in some of them. keep_custom_field then
 * compares the edited list with the merged baseline to decide which fields of one draft survive.
 */
#include <gtest/gtest.h>

#include "kestrava/vault/draft/bulk_edit.hpp"

using namespace kestrava::vault;

namespace {

const DraftContext kCtx{"BR", true};
const DraftContext kOther{"US", false};

Draft login(const char* title, std::vector<const char*> urls, const char* user = "") {
    Draft d = new_draft(kKindLogin, kCtx);
    d.title = title;
    // A new login draft starts with one blank site line, which would otherwise sit in front of the
    // sites given here.
    d.urls.clear();
    for (auto u : urls) d.urls.emplace_back(u);
    set_draft_field(d, DraftField::Username, user);
    return d;
}

// Copies the secret strings into plain ones so that a whole list can be compared in one
// expectation.
std::vector<std::string> lines(const SecretVector<SecretString>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.emplace_back(s.view());
    return out;
}

}  // namespace

TEST(BulkEdit, MergesKindTitleAndSites) {
    Draft card = new_draft(kKindCreditCard, kOther);
    const Draft mixed[] = {login("A", {"a.com"}), card};
    // A login and a card share no kind, so the merge falls back to a secure note, which has no
    // site lines. The context is that of the first draft, not of the card.
    const Draft merged_mixed = merge_drafts(mixed);
    EXPECT_EQ(merged_mixed.kind, kKindSecureNote);
    EXPECT_TRUE(merged_mixed.urls.empty());
    EXPECT_EQ(merged_mixed.context, kCtx);

    // The first draft has a blank line and the shared site twice. A site survives when both drafts
    // have it, and it appears once, so four lines and two lines merge into one. The titles "A" and
    // "B" differ and give an empty title.
    const Draft two[] = {login("A", {"x.com", "shared.com", " ", "shared.com"}, "bob"),
                         login("B", {"shared.com", "y.com"}, "bob")};
    const Draft m = merge_drafts(two);
    EXPECT_EQ(m.kind, kKindLogin);
    EXPECT_EQ(m.title.view(), "");
    EXPECT_EQ(lines(m.urls), (std::vector<std::string>{"shared.com"}));
    EXPECT_EQ(draft_field_text(m, DraftField::Username), "bob");

    const Draft none_shared[] = {login("T", {"x.com"}), login("T", {"y.com"})};
    const Draft n = merge_drafts(none_shared);
    EXPECT_EQ(n.title.view(), "T");
    // With no site in common the merged login still gets one blank line, as a new login does, and
    // not an empty list.
    EXPECT_EQ(lines(n.urls), (std::vector<std::string>{""}));
}

TEST(BulkEdit, FieldsThatDifferStayAbsent) {
    Draft a = login("", {}, "bob");
    // An empty username is not stored at all, so this compares "bob" with a missing value, and
    // that counts as a difference.
    Draft b = login("", {}, "");
    set_draft_field(a, DraftField::Password, "same");
    set_draft_field(b, DraftField::Password, "same");
    const Draft drafts[] = {a, b};
    EXPECT_TRUE(draft_fields_differ(drafts, DraftField::Username));
    EXPECT_FALSE(draft_fields_differ(drafts, DraftField::Password));
    // A single draft has nothing to differ from, so the answer is false even for a field that
    // holds text.
    EXPECT_FALSE(draft_fields_differ(std::span(drafts).first(1), DraftField::Username));
    EXPECT_EQ(draft_field_union(drafts),
              (std::vector<DraftField>{DraftField::Username, DraftField::Password}));
    const Draft m = merge_drafts(drafts);
    // The differing field is absent from the map, while the union above still lists it.
    EXPECT_FALSE(m.values.contains(DraftField::Username));
    EXPECT_EQ(draft_field_text(m, DraftField::Password), "same");
}

TEST(BulkEdit, ChoicesCustomFieldsAndTags) {
    Draft a = new_draft(kKindWifi, kCtx);
    Draft b = new_draft(kKindWifi, kCtx);
    a.wifi_security = 1;
    b.wifi_security = 2;
    a.password_recipe = PasswordRecipe{};
    b.password_recipe = PasswordRecipe{};
    a.phone_region = "US";
    // The concealed flag is part of a field's identity: the concealed copy has no partner in the
    // second draft and drops out. The two plain copies match the same field there and collapse
    // into one.
    a.fields = {{"k", "v", false}, {"k", "v", true}, {"k", "v", false}};
    b.fields = {{"k", "v", false}};
    // The repeated "x" and the padded " y" add nothing to the result, which follows the first
    // draft's order and not the second's "y", "x".
    a.tags = {"x", "y", "x", " y"};
    b.tags = {"y", "x"};
    // Kept passkeys are positions in one item's own list, so they mean nothing for a merged draft
    // and are emptied. The account code below is dropped even though both drafts hold the same
    // one.
    a.kept_passkeys = {0};
    a.account_code.emplace("e", "c");
    b.account_code.emplace("e", "c");
    const Draft drafts[] = {a, b};
    const Draft m = merge_drafts(drafts);
    EXPECT_EQ(m.wifi_security, kNoWifiSecurity);
    EXPECT_EQ(m.password_recipe, PasswordRecipe{});
    EXPECT_EQ(m.phone_region, "BR");
    ASSERT_EQ(m.fields.size(), 1u);
    EXPECT_FALSE(m.fields[0].concealed);
    EXPECT_EQ(lines(m.tags), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(m.kept_passkeys.empty());
    EXPECT_FALSE(m.account_code);
}

TEST(BulkEdit, KeepCustomField) {
    const CustomFieldDraft kept{"a", "1", false};
    const CustomFieldDraft removed{"b", "2", false};
    const CustomFieldDraft fresh{"c", "3", false};
    const CustomFieldDraft baseline[] = {kept, removed};
    const CustomFieldDraft edited[] = {kept};
    EXPECT_TRUE(keep_custom_field(edited, baseline, kept));
    EXPECT_FALSE(keep_custom_field(edited, baseline, removed));
    // A field is removed from a draft when it stood in the baseline and is gone from the edited
    // list. This one was never in the baseline, so the user did not delete it and it must stay.
    EXPECT_TRUE(keep_custom_field(edited, baseline, fresh));
    // Same label and value as the removed field but concealed, so it does not match the baseline
    // entry and is kept.
    EXPECT_TRUE(keep_custom_field(edited, baseline, CustomFieldDraft{"b", "2", true}));
}
