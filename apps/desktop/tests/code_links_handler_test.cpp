// The link handler over whole batches: which route acts, which one-time-code entries end up
// waiting and in what order, with the services recorded by a fake.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "code_links/link_handler.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "qt_app.hpp"
#include "shell/shell_state.hpp"
#include "startup/code_links_start.hpp"
#include "startup/handlers.hpp"

namespace kestrava::code_links {
namespace {

// A tiny protobuf writer for migration payloads.
std::string varint(std::uint64_t v) {
    // A value goes out seven bits at a time, lowest first, with the high bit set on each byte that
    // another one follows. 300 gives 0xAC 0x02: its low seven bits are 0x2C, marked with 0x80, and
    // 300 >> 7 leaves 2.
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    // Below 0x80 the loop does not run, so 0 still writes one byte, as a length or a value needs.
    out += static_cast<char>(v);
    return out;
}
std::string bytes_field(int number, std::string_view bytes) {
    // The key is the field number shifted left by three with wire type 2, length-delimited, in the
    // low bits: field 1 gives 0x0A and field 2 gives 0x12. The length in bytes follows, then the
    // bytes unchanged.
    return varint(std::uint64_t(number) << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}
std::string number_field(int number, std::uint64_t value) {
    // Wire type 0, a plain varint, adds nothing to the shifted number, so field 6 with value 2 is
    // written as 0x30 0x02.
    return varint(std::uint64_t(number) << 3) + varint(value);
}
// One account as the outer message's field 1.
std::string account(std::string_view name, int type = 2) {
    // The name goes in whole, as "A:one", with no issuer field, so the issuer the tests expect has
    // to come from the part before the colon. Type 2 gives an account that is kept, type 1 one
    // that is dropped as counter-based.
    return bytes_field(1,
                       bytes_field(1, "12345678901234567890") + bytes_field(2, name) + number_field(6, type));
}
std::string migration(std::string_view payload) {
    std::string data = vault::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    // Base64 uses '+', '/' and '=' beside letters and digits. They are percent-escaped so that the
    // query value reaches the decoder as it was encoded; a bare '+' in a query is commonly read as
    // a space.
    std::string escaped;
    for (char c : data) {
        if (c == '+')
            escaped += "%2B";
        else if (c == '/')
            escaped += "%2F";
        else if (c == '=')
            escaped += "%3D";
        else
            escaped += c;
    }
    return "otpauth-migration://offline?data=" + escaped;
}

// calls is one sequence shared by all the hooks, so it shows the order between different services.
// waiting and told keep the contents of the matching calls, one element for each call.
struct Recorded {
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> waiting;  // each addition, as "issuer:account"
    std::vector<std::string> told;                  // what was left out: the line, " / ", the names
};

// The hooks keep a reference to r, so the Recorded must outlive the services made from it.
LinkServices recording(Recorded& r) {
    LinkServices s;
    s.bring_app_forward = [&r] { r.calls.push_back("forward"); };
    s.refresh_space_invites = [&r] { r.calls.push_back("refresh invites"); };
    s.open_settings_page = [&r](const std::string& page) { r.calls.push_back("settings " + page); };
    s.activate_app = [&r] { r.calls.push_back("activate"); };
    // The links are passed by value and end with this call, so their names are copied into plain
    // strings first. Each call adds one inner list: a batch split over two calls would not compare
    // equal to one joined list.
    s.add_waiting_links = [&r](std::deque<CodeLink> links) {
        std::vector<std::string> names;
        for (const auto& l : links)
            names.push_back(std::string(l.issuer.view()) + ":" + std::string(l.account_name.view()));
        r.waiting.push_back(names);
        r.calls.push_back("add waiting");
    };
    // The separator is written even when no account is named, which is why a batch of unreadable
    // links alone is expected as a text ending in " / ".
    s.tell_left_out = [&r](const LeftOutWords& words) {
        r.told.push_back(words.line + " / " + words.names);
        r.calls.push_back("told");
    };
    return s;
}

// The elements of an initializer list are const and cannot be moved out, so the list takes plain
// texts and each secret string is built inside the result.
std::vector<vault::SecretString> batch_of(std::initializer_list<std::string> texts) {
    std::vector<vault::SecretString> out;
    for (const auto& t : texts) out.emplace_back(t);
    return out;
}

TEST(CodeLinkRoutes, Table) {
    i18n::set_current_locale("en");
    const std::string one = "otpauth://totp/Ex:al?secret=JBFHX9CSUMMI2IFV";
    // The counter-based account stands third of four, so the expected A, B, C shows that a dropped
    // account neither ends the reading nor leaves a gap.
    const std::string three =
        migration(account("A:one") + account("B:two") + account("H:hotp", 1) + account("C:three"));
    struct Case {
        const char* name;
        std::vector<std::string> batch;
        std::vector<std::string> calls;
        // Both lists default to empty, so a row that gives only calls also demands that nothing
        // was queued and nothing was told.
        std::vector<std::vector<std::string>> waiting = {};
        std::vector<std::string> told = {};
    };
    const std::string hotp_told =
        "1 account from the links can't be kept. / H (hotp): counter-based codes (HOTP); only time-based "
        "codes can "
        "be kept";
    // A trailing slash is ignored but a further path part is not: open/ acts and open/x does
    // nothing. Page names are matched by case, schemes are not. In a mixed batch the route acts
    // first even when the code link came before it. Codes that are kept are added in one call,
    // then the app comes forward, and what was left out is told last.
    const Case cases[] = {
        {"open with path /", {"kestrava://open/"}, {"forward"}},
        {"open without path", {"kestrava://open"}, {"forward"}},
        {"open with a query and fragment", {"kestrava://open?x=1#y"}, {"forward"}},
        {"scheme in capitals", {"KESTRAVA://open"}, {"forward"}},
        {"open with path /x", {"kestrava://open/x"}, {}},
        {"invitations with slashes",
         {"kestrava://settings/invitations/"},
         {"refresh invites", "settings spaces", "activate"}},
        {"spaces", {"kestrava://settings/spaces"}, {"refresh invites", "settings spaces", "activate"}},
        {"account", {"kestrava://settings/account"}, {"settings account", "activate"}},
        {"devices", {"kestrava://settings//devices//"}, {"settings devices", "activate"}},
        {"security", {"kestrava://settings/security?key=SECRET"}, {"settings security", "activate"}},
        {"general has no route", {"kestrava://settings/general"}, {}},
        {"autofill has no route", {"kestrava://settings/autofill"}, {}},
        {"about has no route", {"kestrava://settings/about"}, {}},
        {"a page in capitals is no route", {"kestrava://settings/Spaces"}, {}},
        {"settings without a page", {"kestrava://settings"}, {}},
        {"unknown host", {"kestrava://add-device?key=C1"}, {}},
        {"only the first routed link acts",
         {"kestrava://nothing", "kestrava://settings/devices", "kestrava://open"},
         {"settings devices", "activate"}},
        {"web addresses and non-URLs ignored", {"https://example.com/", "open", "", "kestrava:"}, {}},
        {"one entry then three, in order, the HOTP one named",
         {one, three},
         {"add waiting", "forward", "told"},
         {{"Ex:al", "A:one", "B:two", "C:three"}},
         {hotp_told}},
        {"capital scheme read",
         {"OTPAUTH://totp/Ex:al?secret=JBFHX9CSUMMI2IFV"},
         {"add waiting", "forward"},
         {{"Ex:al"}}},
        {"an HOTP single link is named, the links after it are read",
         {"otpauth://hotp/Ex:al?secret=JBFHX9CSUMMI2IFV&counter=1", one},
         {"add waiting", "forward", "told"},
         {{"Ex:al"}},
         {"1 account from the links can't be kept. / Ex (al): counter-based codes (HOTP); only time-based "
          "codes "
          "can be kept"}},
        {"an unreadable link drops only itself",
         {one, "otpauth-migration://offline?data=QQ", "otpauth-migration://offline?data=AB+C", three},
         {"add waiting", "forward", "told"},
         {{"Ex:al", "A:one", "B:two", "C:three"}},
         {"1 account from the links can't be kept. 2 links could not be read. / H (hotp): counter-based "
          "codes (HOTP); "
          "only time-based codes can be kept"}},
        {"a link without usable accounts is named, the next kept",
         {migration(account("H:hotp", 1)), one},
         {"add waiting", "forward", "told"},
         {{"Ex:al"}},
         {hotp_told}},
        {"only unreadable links are told, nothing waits",
         {"otpauth-migration://offline?data=QQ"},
         {"told"},
         {},
         {"1 link could not be read. / "}},
        {"a route and codes in one batch",
         {one, "kestrava://settings/account"},
         {"settings account", "activate", "add waiting", "forward"},
         {{"Ex:al"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder and the secret strings are made anew for each row, so calls from one row
        // cannot count towards the next.
        Recorded r;
        std::vector<vault::SecretString> batch;
        for (const auto& t : c.batch) batch.emplace_back(t);
        handle_link_batch(batch, recording(r));
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(r.waiting, c.waiting);
        EXPECT_EQ(r.told, c.told);
    }
}

// Batches from the channel are handled one after another: a phone's export of three migration
// links opened one at a time leaves every account of all three waiting, in order, and the real
// global sees each addition.
TEST(CodeLinkRoutes, BatchesOpenedOneAfterAnotherAddUp) {
    i18n::set_current_locale("en");
    globals::Globals globals;
    // This comes before any batch is handled, because the hook below reads Waiting from the same
    // globals.
    start_waiting_links(globals);
    std::vector<std::vector<vault::SecretString>> channel;
    channel.push_back(batch_of({migration(account("A:one") + account("A:two"))}));
    channel.push_back(batch_of({"kestrava://open"}));
    channel.push_back(batch_of({migration(account("B:three") + account("Counter:ana", 1))}));
    channel.push_back(batch_of({migration(account("C:four"))}));
    std::size_t next = 0;
    int forwards = 0;
    std::vector<std::size_t> sizes_seen;
    std::vector<std::string> told;
    // Only three hooks are given. The batches above hold codes and a bare open link, so they need
    // no settings page, invitation refresh or activation.
    LinkServices s;
    s.bring_app_forward = [&] { ++forwards; };
    // The fake passes the links on to the real function and then reads the size, so each number is
    // the total after that addition and not the size of the batch.
    s.add_waiting_links = [&](std::deque<CodeLink> links) {
        add_waiting_links(globals, std::move(links));
        sizes_seen.push_back(globals.get<Waiting>().links.size());
    };
    s.tell_left_out = [&](const LeftOutWords& words) { told.push_back(words.names); };
    // Each batch is moved out once and next steps past it. The empty optional at the end is what
    // stops the loop below.
    const auto take = [&]() -> std::optional<std::vector<vault::SecretString>> {
        if (next == channel.size()) return std::nullopt;
        return std::move(channel[next++]);
    };
    int handled = 0;
    while (handle_code_links(take, s)) ++handled;
    EXPECT_EQ(handled, 4);
    // The open link adds nothing and the counter-based account is dropped, so four batches give
    // three additions: 2, then 2 + 1 = 3, then 3 + 1 = 4.
    EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{2, 3, 4}));
    // Each of the three code batches brings the app forward once, and the open link does so once
    // more.
    EXPECT_EQ(forwards, 4);
    std::vector<std::string> names;
    for (const auto& link : globals.get<Waiting>().links)
        names.push_back(std::string(link.issuer.view()) + ":" + std::string(link.account_name.view()));
    EXPECT_EQ(names, (std::vector<std::string>{"A:one", "A:two", "B:three", "C:four"}));
    // The payload written by account() carries no period, so the 30 seconds are filled in by the
    // code that reads it.
    EXPECT_EQ(globals.get<Waiting>().links.front().totp.period, 30u);
    EXPECT_EQ(told, std::vector<std::string>{
                        "Counter (ana): counter-based codes (HOTP); only time-based codes can be kept"});
}

// What cannot be kept is named in the current language, each account with why, a long list cut
// short with a count of the rest.
TEST(CodeLinkRoutes, LeftOutAccountsAreNamedWithWhy) {
    using enum vault::CodeAccountDrop;
    // The first four entries cover the forms a name can take: issuer with account, account alone,
    // issuer alone, and neither. The other four are there to make the list longer than what is
    // named.
    const std::vector<vault::DroppedCodeAccount> dropped = {
        {"Bank", "ana", CounterBased}, {"", "bo", Algorithm},
        {"Mail", "", Digits},          {"", "", NoSecret},
        {"E", "e", CounterBased},      {"F", "f", CounterBased},
        {"G", "g", CounterBased},      {"H", "h", CounterBased}};
    i18n::set_current_locale("en");
    const auto en = left_out_words(std::span(dropped).first(4), 0);
    ASSERT_TRUE(en.has_value());
    EXPECT_EQ(en->line, "4 accounts from the links can't be kept.");
    EXPECT_EQ(
        en->names,
        "Bank (ana): counter-based codes (HOTP); only time-based codes can be kept; bo: codes made with an "
        "algorithm other than SHA-1, SHA-256 or SHA-512, such as MD5; Mail: codes of a length other than 6 "
        "or 8 digits; an account without a name: no usable secret");
    // Six of the eight accounts are named and the other two are counted at the end, while the line
    // still gives the full count of 8.
    const auto all = left_out_words(dropped, 1);
    ASSERT_TRUE(all.has_value());
    EXPECT_TRUE(all->names.ends_with("; and 2 more")) << all->names;
    EXPECT_EQ(all->line, "8 accounts from the links can't be kept. 1 link could not be read.");
    // With nothing dropped and nothing unreadable there are no words at all, rather than words
    // with empty texts.
    EXPECT_FALSE(left_out_words({}, 0).has_value());
    i18n::set_current_locale("pt-BR");
    const auto pt = left_out_words(std::span(dropped).first(1), 0);
    ASSERT_TRUE(pt.has_value());
    EXPECT_EQ(pt->line, "1 conta dos links não pode ser mantida.");
    EXPECT_EQ(pt->names, "Bank (ana): códigos por contador (HOTP); só códigos por tempo podem ser mantidos");
    // The current locale is shared by the whole process, so it is put back for the tests that run
    // after this one.
    i18n::set_current_locale("en");
}

}  // namespace
}  // namespace kestrava::code_links

namespace kestrava::code_links {
namespace {

// The start-up's channel: a forwarded batch is handled from the event loop, not inside the
// call that forwarded it, and its route reaches the settings window's hook.
TEST(CodeLinkChannel, ForwardedBatchIsHandledFromTheEventLoop) {
    // Event processing needs a Qt application object, so it has to exist before the channel is
    // started.
    testing_support::qt_app();
    globals::Globals globals;
    std::vector<std::string> pages;
    shell::ShellHooks hooks;
    hooks.open_settings_page = [&pages](const std::string& page, QWidget* near) {
        EXPECT_EQ(near, nullptr);
        pages.push_back(page);
    };
    globals.set(std::move(hooks));
    startup::start_code_links(globals);
    ASSERT_TRUE(globals.has<Waiting>());
    startup::forward_opened_urls(globals,
                                 batch_of({"kestrava://settings/account/", "kestrava://settings/devices"}));
    // Handling inside forward_opened_urls would already have added a page here. The queued work
    // runs only when the events are processed below.
    EXPECT_TRUE(pages.empty());
    QCoreApplication::processEvents();
    // Both links have a route, but they came in one batch and only the first one acts.
    EXPECT_EQ(pages, std::vector<std::string>{"account"});
}

}  // namespace
}  // namespace kestrava::code_links
