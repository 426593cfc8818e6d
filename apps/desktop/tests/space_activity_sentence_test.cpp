// The activity log's sentences: one event of every kind in both languages, the fallbacks for
// missing or unknown values, the template walk and the category labels.
#include <gtest/gtest.h>

#include "space_activity_fixture.hpp"

namespace kestrava::settings::activity {
namespace {

using namespace testing;

// One event with its sentence in each language, written as marked() gives it: emphasised spans in
// brackets.
struct SentenceCase {
    space_calls::ActivityEvent event;
    std::string en;
    std::string pt;
};

// Each event is rendered once per language against the same space. People are emphasised; names of
// groups, items, rules and roles stay plain.
TEST(ActivitySentence, EveryKindReadsInBothLanguagesWithItsSpansMarked) {
    // The quotes are part of the string, so that it can be put into JSON details as a complete
    // value.
    const std::string finance = "\"" + id_string(kFinance) + "\"";
    const std::string bea = "\"" + id_string(kBea) + "\"";
    // Fills in the item target and the title, which a case about an item needs together: a title
    // without an item target is not used.
    const auto wifi = [](std::string action, std::string details = "null") {
        return activity_event(std::move(action), item_target(kWifi), std::move(details), kAna, "Wi-Fi");
    };
    // Where a name comes from depends on the kind. For group.created the target id is looked up in
    // the space, giving Finance and not the Finance old of the details. For group.deleted the id
    // is unknown there, so the details give Gone. For group.renamed the new name, Payroll, comes
    // from the details. Events about a group's member have the person as target, so the group's id
    // is read from the details.
    const SentenceCase cases[] = {
        {activity_event("space.created"), "[Ana] created the space", "[Ana] criou o espaço"},
        {activity_event("space.renamed", {}, R"({"name":"Acme Ltd"})"), "[Ana] renamed the space to Acme Ltd",
         "[Ana] renomeou o espaço para Acme Ltd"},
        {activity_event("space.key_rotated"), "[Ana] changed the space's key",
         "[Ana] trocou a chave do espaço"},
        {activity_event("policy.changed", {}, R"({"policy":"memberExport","enabled":true})"),
         "[Ana] turned on the rule “Members can export the space's items”",
         "[Ana] ligou a regra “Membros podem exportar os itens do espaço”"},
        {activity_event("policy.changed", {}, R"({"policy":"confirmMembers","enabled":false})"),
         "[Ana] turned off the rule “Confirm each new person”",
         "[Ana] desligou a regra “Confirmar cada pessoa nova”"},
        {activity_event("invitation.created", {}, R"({"email":"cy@example.com","role":"member"})"),
         "[Ana] invited cy@example.com", "[Ana] convidou cy@example.com"},
        {activity_event("invitation.accepted"), "[Ana] accepted the invitation", "[Ana] aceitou o convite"},
        {activity_event("invitation.declined"), "[Ana] declined the invitation", "[Ana] recusou o convite"},
        {activity_event("invitation.revoked"), "[Ana] canceled an invitation", "[Ana] cancelou um convite"},
        {activity_event("member.confirmed", user_target(kBea)),
         "[Ana] confirmed the security code of [bea@example.com]",
         "[Ana] confirmou o código de segurança de [bea@example.com]"},
        {activity_event("member.key_given", user_target(kBea)),
         "[Ana] gave the space's key to [bea@example.com]",
         "[Ana] deu a chave do espaço a [bea@example.com]"},
        {activity_event("member.role_changed", user_target(kBea), R"({"to":"admin"})"),
         "[Ana] made [bea@example.com] Admin", "[Ana] tornou [bea@example.com] Administrador"},
        {activity_event("member.removed", user_target(kBea)),
         "[Ana] removed [bea@example.com] from the space", "[Ana] removeu [bea@example.com] do espaço"},
        {activity_event("member.left", user_target(kAna)), "[Ana] left the space", "[Ana] saiu do espaço"},
        // The details name the group by its name: the id comes from the target.
        {activity_event("group.created", group_target(kFinance), R"({"group":"Finance old"})"),
         "[Ana] created the group Finance", "[Ana] criou o grupo Finance"},
        {activity_event("group.renamed", group_target(kFinance), R"({"group":"Old","name":"Payroll"})"),
         "[Ana] renamed the group to Payroll", "[Ana] renomeou o grupo para Payroll"},
        {activity_event("group.deleted", group_target(activity_id(0x99)), R"({"name":"Gone"})"),
         "[Ana] deleted the group Gone", "[Ana] apagou o grupo Gone"},
        {activity_event("group.member_added", user_target(kBea),
                        R"({"group":)" + finance + R"(,"role":"member"})"),
         "[Ana] put [bea@example.com] in the group Finance",
         "[Ana] colocou [bea@example.com] no grupo Finance"},
        {activity_event("group.member_removed", user_target(kBea), R"({"group":)" + finance + "}"),
         "[Ana] took [bea@example.com] out of the group Finance",
         "[Ana] tirou [bea@example.com] do grupo Finance"},
        {activity_event("group.role_changed", user_target(kBea),
                        R"({"group":)" + finance + R"(,"role":"manager"})"),
         "[Ana] made [bea@example.com] Manager in the group Finance",
         "[Ana] tornou [bea@example.com] Gerente no grupo Finance"},
        {activity_event("group.key_given", user_target(kBea), R"({"group":)" + finance + "}"),
         "[Ana] gave the key of the group Finance to [bea@example.com]",
         "[Ana] deu a chave do grupo Finance a [bea@example.com]"},
        {activity_event("group.key_rotated", group_target(kFinance)),
         "[Ana] changed the key of the group Finance", "[Ana] trocou a chave do grupo Finance"},
        {activity_event("group.left", user_target(kAna), R"({"group":)" + finance + "}"),
         "[Ana] left the group Finance", "[Ana] saiu do grupo Finance"},
        {wifi("item.created"), "[Ana] created Wi-Fi", "[Ana] criou Wi-Fi"},
        {wifi("item.shared", R"({"granteeType":"group","granteeId":)" + finance + "}"),
         "[Ana] shared Wi-Fi with Finance", "[Ana] compartilhou Wi-Fi com Finance"},
        {wifi("item.unshared", R"({"granteeType":"user","granteeId":)" + bea + "}"),
         "[Ana] removed [bea@example.com] from Wi-Fi", "[Ana] removeu [bea@example.com] de Wi-Fi"},
        {wifi("item.moved"), "[Ana] brought Wi-Fi into the space", "[Ana] trouxe Wi-Fi para o espaço"},
        // No title was read: not in the vault, in the trash, or the vault was locked.
        {activity_event("item.moved_out", item_target(kWifi)), "[Ana] moved an item out of the space",
         "[Ana] tirou um item do espaço"},
        {wifi("item.trashed"), "[Ana] moved Wi-Fi to the trash", "[Ana] moveu Wi-Fi para a lixeira"},
        {wifi("item.restored"), "[Ana] restored Wi-Fi from the trash", "[Ana] restaurou Wi-Fi da lixeira"},
        {wifi("item.purged"), "[Ana] deleted Wi-Fi for good", "[Ana] apagou Wi-Fi de vez"},
        {wifi("item.left"), "[Ana] left Wi-Fi", "[Ana] saiu de Wi-Fi"},
        {activity_event("outside.removed", user_target(activity_id(0x77))),
         "[Ana] removed [someone] from every item", "[Ana] removeu [alguém] de todos os itens"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(marked(activity_sentence(c.event, acme("en"))), c.en) << c.event.entry.action;
        EXPECT_EQ(marked(activity_sentence(c.event, acme("pt-BR"))), c.pt) << c.event.entry.action;
    }
}

// Events come with details that may lack a field, hold another type or use an unknown word. Each
// case must still give a sentence, or at least the action's own text.
TEST(ActivitySentence, MissingAndUnknownValuesFallBack) {
    const std::string finance = "\"" + id_string(kFinance) + "\"";
    struct FallbackCase {
        // Printed with a failure, since several cases share the same action.
        const char* why;
        space_calls::ActivityEvent event;
        std::string en;
    };
    // A rule reads as turned off for the JSON value false; the text "false" or a missing field
    // reads as turned on. An unknown rule shows its own key, and a missing one shows empty quotes.
    // Roles fall back to Member, and a group does not know the space's word admin, so that becomes
    // Member too. A person target must have the type user and a readable id: Bea's id under the
    // type group gives someone.
    const FallbackCase cases[] = {
        {"enabled as text is not false",
         activity_event("policy.changed", {}, R"({"policy":"memberExport","enabled":"false"})"),
         "[Ana] turned on the rule “Members can export the space's items”"},
        {"enabled missing", activity_event("policy.changed", {}, R"({"policy":"newRule"})"),
         "[Ana] turned on the rule “newRule”"},
        {"no policy", activity_event("policy.changed", {}, R"({"enabled":false})"),
         "[Ana] turned off the rule “”"},
        {"action without a sentence", activity_event("vault.exploded", {}, R"({"x":1})"), "vault.exploded"},
        {"markup in an action stays text", activity_event("<b>x</b>"), "<b>x</b>"},
        {"no actor", activity_event("space.created", {}, "null", std::nullopt),
         "[Someone] created the space"},
        {"actor not in the space", activity_event("space.created", {}, "null", activity_id(0x55)),
         "[Someone] created the space"},
        {"target person not a uuid", activity_event("member.removed", sync::ActivityTarget{"user", "bea"}),
         "[Ana] removed [someone] from the space"},
        {"person target of another type", activity_event("member.removed", group_target(kBea)),
         "[Ana] removed [someone] from the space"},
        {"space grantee",
         activity_event("item.shared", item_target(kWifi), R"({"granteeType":"space"})", kAna, "Wi-Fi"),
         "[Ana] shared Wi-Fi with Acme"},
        {"unknown group grantee",
         activity_event("item.shared", item_target(kWifi), R"({"granteeType":"group","granteeId":"x"})", kAna,
                        "Wi-Fi"),
         "[Ana] shared Wi-Fi with a group"},
        {"grantee with no type", activity_event("item.shared", item_target(kWifi), "{}", kAna, "Wi-Fi"),
         "[Ana] shared Wi-Fi with [someone]"},
        {"title of a target that is no item",
         activity_event("item.created", user_target(kWifi), "null", kAna, "Wi-Fi"), "[Ana] created an item"},
        {"role to owner", activity_event("member.role_changed", user_target(kBea), R"({"to":"owner"})"),
         "[Ana] made [bea@example.com] Owner"},
        {"role missing", activity_event("member.role_changed", user_target(kBea)),
         "[Ana] made [bea@example.com] Member"},
        {"group role missing",
         activity_event("group.role_changed", user_target(kBea), R"({"group":)" + finance + "}"),
         "[Ana] made [bea@example.com] Member in the group Finance"},
        {"group role word of members",
         activity_event("group.role_changed", user_target(kBea), R"({"role":"admin"})"),
         "[Ana] made [bea@example.com] Member in the group a group"},
        {"no e-mail", activity_event("invitation.created", {}, R"({"email":7})"), "[Ana] invited someone"},
        {"no name", activity_event("space.renamed"), "[Ana] renamed the space to "},
        {"details not an object", activity_event("space.renamed", {}, R"(["name","x"])"),
         "[Ana] renamed the space to "},
    };
    for (const auto& c : cases) EXPECT_EQ(marked(activity_sentence(c.event, acme())), c.en) << c.why;
}

// Someone who is no longer among the space's people is named from what the event kept of them;
// someone who still is keeps the page's label.
TEST(ActivitySentence, PeopleWhoLeftAreNamedFromWhatTheEventKept) {
    // Quoted for use as a JSON value, like bea below. This id belongs to neither a person nor a
    // group of the space.
    const std::string gone = "\"" + id_string(activity_id(0x77)) + "\"";
    const std::string bea = "\"" + id_string(kBea) + "\"";
    // Not among the people of acme(), so a label for this actor has to come from the details.
    const IdBytes dan = activity_id(0x55);
    struct KeptCase {
        const char* why;
        space_calls::ActivityEvent event;
        std::string en;
    };
    // The order for a person is the space's label, then the kept name if not empty, then the kept
    // e-mail, then someone. Dan with both fields gives Dan Melo, and with an empty name his
    // e-mail. The actor is read from actorName and actorEmail, the other person from personName
    // and personEmail, so an actorEmail does not name the one removed. Groups work alike: the
    // space's current name comes first, then the name in the details.
    const KeptCase cases[] = {
        {"actor who left, with a name",
         activity_event("member.left", {}, R"({"actorEmail":"dan@example.com","actorName":"Dan Melo"})", dan),
         "[Dan Melo] left the space"},
        {"actor who left, e-mail only",
         activity_event("invitation.accepted", {}, R"({"actorEmail":"dan@example.com"})", dan),
         "[dan@example.com] accepted the invitation"},
        {"an empty name is no name",
         activity_event("member.left", {}, R"({"actorEmail":"dan@example.com","actorName":""})", dan),
         "[dan@example.com] left the space"},
        {"a kept e-mail that is no text", activity_event("member.left", {}, R"({"actorEmail":7})", dan),
         "[Someone] left the space"},
        {"an actor of the space keeps the page's label",
         activity_event("space.created", {}, R"({"actorName":"Ana Old"})"), "[Ana] created the space"},
        {"removed person",
         activity_event("member.removed", user_target(activity_id(0x77)),
                        R"({"personEmail":"eve@example.com"})"),
         "[Ana] removed [eve@example.com] from the space"},
        {"a person of the space keeps the page's label",
         activity_event("member.key_given", user_target(kBea), R"({"personName":"Bea Old"})"),
         "[Ana] gave the space's key to [bea@example.com]"},
        {"the person kept is not the actor",
         activity_event("member.removed", user_target(activity_id(0x77)),
                        R"({"actorEmail":"x@example.com"})"),
         "[Ana] removed [someone] from the space"},
        {"a grantee who left",
         activity_event("item.unshared", item_target(kWifi),
                        R"({"granteeType":"user","granteeId":)" + gone + R"(,"personName":"Eve Reis"})", kAna,
                        "Wi-Fi"),
         "[Ana] removed [Eve Reis] from Wi-Fi"},
        {"a grantee of the space",
         activity_event("item.shared", item_target(kWifi),
                        R"({"granteeType":"user","granteeId":)" + bea + R"(,"personName":"Bea Old"})", kAna,
                        "Wi-Fi"),
         "[Ana] shared Wi-Fi with [bea@example.com]"},
        {"a group that is gone",
         activity_event("item.unshared", item_target(kWifi),
                        R"({"granteeType":"group","granteeId":)" + gone + R"(,"name":"Old team"})", kAna,
                        "Wi-Fi"),
         "[Ana] removed Old team from Wi-Fi"},
        {"a group of the space keeps its name now",
         activity_event(
             "item.shared", item_target(kWifi),
             R"({"granteeType":"group","granteeId":")" + id_string(kFinance) + R"(","name":"Old"})", kAna,
             "Wi-Fi"),
         "[Ana] shared Wi-Fi with Finance"},
    };
    // Rendered in English alone: the choice of the name is tested here, not the translation.
    for (const auto& c : cases) EXPECT_EQ(marked(activity_sentence(c.event, acme())), c.en) << c.why;
}

// people_named_by takes no space context. It pairs the ids in an event with the names or e-mails
// the event itself kept, and lists the actor before the other person.
TEST(ActivitySentence, TheActorAndThePersonAnEventNames) {
    const IdBytes dan = activity_id(0x55);
    const IdBytes eve = activity_id(0x77);
    // Turns each person into id text and label, so that a failed comparison prints readable
    // strings.
    const auto named = [](const space_calls::ActivityEvent& e) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& p : people_named_by(e)) out.emplace_back(id_string(p.id), person_label(p));
        return out;
    };
    using Named = std::vector<std::pair<std::string, std::string>>;
    // Both people are kept here. Dan has an e-mail only, which becomes his label; Eve has both,
    // and the name goes before the e-mail.
    EXPECT_EQ(
        named(activity_event(
            "member.removed", user_target(eve),
            R"({"actorEmail":"dan@example.com","personEmail":"eve@example.com","personName":"Eve"})", dan)),
        (Named{{id_string(dan), "dan@example.com"}, {id_string(eve), "Eve"}}));
    // The target is an item, so the person's id comes from granteeId. Ana acts, but nothing was
    // kept of her, so she is left out.
    EXPECT_EQ(named(activity_event("item.shared", item_target(kWifi),
                                   R"({"granteeType":"user","granteeId":")" + id_string(eve) +
                                       R"(","personEmail":"eve@example.com"})")),
              (Named{{id_string(eve), "eve@example.com"}}));
    EXPECT_EQ(
        named(activity_event("space.key_rotated", {}, R"({"actorEmail":"x@example.com"})", std::nullopt)),
        Named{})
        << "kept names without an id name nobody";
    // The reverse of the case above: an actor id without a kept name or e-mail gives no entry
    // either.
    EXPECT_EQ(named(activity_event("space.created")), Named{});
}

TEST(ActivitySentence, EmphasisFollowsThePlaceholderNotTheFallback) {
    const auto someone =
        activity_sentence(activity_event("member.removed", {}, "null", std::nullopt), acme());
    // The four spans are the actor, the words between, the person and the rest. This has to hold
    // before the entries are read by index, so it is an ASSERT.
    ASSERT_EQ(someone.size(), 4u);
    EXPECT_EQ(someone[0], (ActivitySpan{"Someone", true}));
    EXPECT_EQ(someone[2], (ActivitySpan{"someone", true}));
    // The same place in the sentence is emphasised when the grantee is a person. A group there
    // stays plain, even when its name is found.
    const auto group = activity_sentence(
        activity_event("item.shared", {},
                       R"({"granteeType":"group","granteeId":")" + id_string(kFinance) + "\"}"),
        acme());
    EXPECT_EQ(group.back(), (ActivitySpan{"Finance", false}));
    // An action without a sentence becomes a single plain span holding the action's text.
    const auto unknown = activity_sentence(activity_event("kind.new"), acme());
    EXPECT_EQ(unknown, (std::vector<ActivitySpan>{{"kind.new", false}}));
}

// Compares spans directly, because marked() would hide an empty span or a border between two plain
// ones.
TEST(ActivitySentence, TemplatesAreWalkedLeftToRight) {
    struct WalkCase {
        std::string_view tmpl;
        std::vector<ActivitySpan> spans;
    };
    // An unknown placeholder still gives a span, empty and plain, so the first case has four. A %{
    // without its closing brace is ordinary text and joins the words before it. Two placeholders
    // side by side have no empty span between them, a lone } is text, and an empty template gives
    // no spans at all.
    const WalkCase cases[] = {
        {"%{actor} a %{nope} b", {{"Ana", true}, {" a ", false}, {"", false}, {" b", false}}},
        {"%{actor} a %{name", {{"Ana", true}, {" a %{name", false}}},
        {"x } %{actor}%{actor}!", {{"x } ", false}, {"Ana", true}, {"Ana", true}, {"!", false}}},
        {"no placeholder", {{"no placeholder", false}}},
        {"%{", {{"%{", false}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sentence_from_template(c.tmpl, activity_event("space.created"), acme()), c.spans) << c.tmpl;
}

TEST(ActivitySentence, CategoryLabels) {
    // The key later stands for a category this code does not know. It gets the label Outside, the
    // same as the key outside, so an unknown key still has a text to show.
    const std::pair<std::string_view, std::string_view> en[] = {
        {"member", "People"},   {"invitation", "Invitations"}, {"group", "Groups"},
        {"item", "Items"},      {"policy", "Rules"},           {"space", "Space"},
        {"outside", "Outside"}, {"later", "Outside"}};
    for (const auto& [key, label] : en) EXPECT_EQ(activity_category_label(key, "en"), label) << key;
    // One label is enough to show that the locale reaches the lookup.
    EXPECT_EQ(activity_category_label("policy", "pt-BR"), "Regras");
}

}  // namespace
}  // namespace kestrava::settings::activity
