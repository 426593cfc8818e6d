// Loading the activity log a page at a time: what each control sends, what arrives where, and
// the loads that must not happen (twice, while locked, for a space no longer shown).
#include <gtest/gtest.h>

#include "settings/space/activity/activity_loader.hpp"
#include "space_activity_fixture.hpp"

namespace kestrava::settings::activity {
namespace {

using namespace testing;

// Records every request and keeps its arrival for the test to call.
struct FakeFetch {
    // Both vectors grow in the same call, so arrivals[i] answers sent[i]. Tests rely on this when
    // they answer request i by its index.
    std::vector<ActivityRequest> sent;
    std::vector<ActivityArrival> arrivals;
    // The hook reads this at each call, so a test can lock the vault between a request and its
    // answer.
    bool vault_open = true;
    int redraws = 0;
    // The lambdas hold a pointer to this object. It has to stay at its address and outlive the
    // calls the loader makes through them.
    ActivityHooks hooks() {
        return ActivityHooks{[this] { return vault_open; },
                             [this](ActivityRequest r, ActivityArrival a) {
                                 sent.push_back(std::move(r));
                                 arrivals.push_back(std::move(a));
                             },
                             [this] { ++redraws; }};
    }
};

// Builds a successful answer with one event per action, all by Ana. An empty next marks the last
// page.
space_calls::ActivityPageRead page_of(std::vector<std::string> actions, std::optional<std::string> next) {
    space_calls::ActivityPageRead page;
    for (auto& a : actions) page.events.push_back(activity_event(std::move(a)));
    page.next = std::move(next);
    return page;
}

// The tests give each event its own action word, so this list shows both which events are held and
// their order.
std::vector<std::string> actions_of(const ActivityState& s) {
    std::vector<std::string> out;
    for (const auto& e : s.events) out.push_back(e.entry.action);
    return out;
}

const IdBytes kSpaceA = activity_id(0xa0);
const IdBytes kSpaceB = activity_id(0xb0);

// Each test gets a fresh loader with space A selected. Requests stay unanswered until the test
// calls arrive, which lets it act while a load is running.
class Loading : public ::testing::Test {
  protected:
    // Selecting a space sends nothing by itself. That is why the first request of a test has index
    // 0.
    void SetUp() override { loader.select_space(kSpaceA); }
    // at() throws when request i was not sent, so a missing request fails the test instead of
    // reading past the vector.
    void arrive(std::size_t i, ActivityOutcome outcome) { fetch.arrivals.at(i)(std::move(outcome)); }
    // Must stay declared before loader: hooks() is called on it while loader is built, and members
    // are destroyed in reverse order, so it also outlives the loader.
    FakeFetch fetch;
    ActivityLoader loader{fetch.hooks()};
};

// A failed first load still counts as loaded. Otherwise each return to the tab would send the same
// request again.
TEST_F(Loading, TheTabLoadsOncePerSpaceEvenAfterAFailure) {
    loader.open_tab();
    loader.open_tab();
    ASSERT_EQ(fetch.sent.size(), 1u);
    // The fields are space, actor, kind and cursor. An empty one means no such filter, or the
    // first page.
    EXPECT_EQ(fetch.sent[0], (ActivityRequest{kSpaceA, {}, {}, {}}));
    EXPECT_TRUE(loader.state().loading);
    arrive(0, std::unexpected(account::CallError::internal()));
    EXPECT_TRUE(loader.state().failed);
    EXPECT_TRUE(loader.state().loaded);
    EXPECT_FALSE(loader.state().loading);
    loader.open_tab();
    EXPECT_EQ(fetch.sent.size(), 1u);
    // A filter loads again and clears the failure.
    loader.choose_kind("policy");
    ASSERT_EQ(fetch.sent.size(), 2u);
    EXPECT_FALSE(loader.state().failed);
}

// Who the pages named stays with the space across its loads, each person once with the label
// first met; another space starts with nobody.
TEST_F(Loading, PeopleThePagesNameStayWithTheSpace) {
    const auto said = [](std::string action, const IdBytes& actor, std::string details) {
        return activity_event(std::move(action), {}, std::move(details), actor);
    };
    // Joins id and label, so one comparison checks who is listed, how often, in which order and
    // under which label.
    const auto labels = [&] {
        std::vector<std::string> out;
        for (const auto& p : loader.state().named) out.push_back(id_string(p.id) + " " + person_label(p));
        return out;
    };
    loader.open_tab();
    space_calls::ActivityPageRead first;
    // The same id comes twice, first with a name and then with an e-mail only: one entry remains,
    // labelled Dan. Ana's event keeps no name or e-mail of her, so she is not listed although she
    // acted.
    first.events = {
        said("member.left", activity_id(0x55), R"({"actorEmail":"dan@example.com","actorName":"Dan"})"),
        said("invitation.accepted", activity_id(0x55), R"({"actorEmail":"dan@example.com"})"),
        said("space.created", kAna, "null")};
    arrive(0, std::move(first));
    const std::vector<std::string> dan{id_string(activity_id(0x55)) + " Dan"};
    EXPECT_EQ(labels(), dan);
    // A new filter empties the events at once, but not the people named, and neither does the
    // empty page that answers it.
    loader.choose_kind("policy");
    EXPECT_EQ(labels(), dan) << "a fresh load keeps them";
    arrive(1, page_of({}, std::nullopt));
    EXPECT_EQ(labels(), dan);
    loader.select_space(kSpaceB);
    EXPECT_TRUE(loader.state().named.empty());
}

TEST_F(Loading, PagesAppendUntilTheLastAndLoadMoreSendsOnce) {
    loader.open_tab();
    arrive(0, page_of({"a", "b"}, "c1"));
    EXPECT_EQ(actions_of(loader.state()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(loader.state().cursor, "c1");
    // The first call sends the cursor c1. The second finds that load still running and sends
    // nothing, or the same page would be appended twice.
    loader.load_more();
    loader.load_more();
    ASSERT_EQ(fetch.sent.size(), 2u);
    EXPECT_EQ(fetch.sent[1].cursor, "c1");
    // The list stays while the next page loads.
    EXPECT_EQ(loader.state().events.size(), 2u);
    // A failed next page keeps the list and the cursor; pressing again repeats it.
    arrive(1, std::unexpected(account::CallError::internal()));
    EXPECT_TRUE(loader.state().failed);
    EXPECT_EQ(loader.state().events.size(), 2u);
    EXPECT_EQ(loader.state().cursor, "c1");
    // The retry equals the failed request in every field, because the failure left the cursor at
    // c1.
    loader.load_more();
    ASSERT_EQ(fetch.sent.size(), 3u);
    EXPECT_EQ(fetch.sent[2], fetch.sent[1]);
    arrive(2, page_of({"c"}, std::nullopt));
    EXPECT_EQ(actions_of(loader.state()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(loader.state().cursor);
    // With no cursor left there is no next page to ask for, so the count stays at three.
    loader.load_more();
    EXPECT_EQ(fetch.sent.size(), 3u);
}

TEST_F(Loading, FiltersGoIntoTheQueryAndAFirstPageEmptiesTheListAtOnce) {
    loader.open_tab();
    arrive(0, page_of({"a"}, "c1"));
    // The list and cursor go before the answer arrives. Events of the old filter would otherwise
    // stand under the new one, and the old cursor could be sent with it.
    loader.choose_actor(kBea);
    EXPECT_TRUE(loader.state().events.empty());
    EXPECT_FALSE(loader.state().cursor);
    EXPECT_TRUE(loader.state().loading);
    arrive(1, page_of({"b"}, std::nullopt));
    loader.choose_kind("policy");
    arrive(2, page_of({"c"}, "c2"));
    loader.load_more();
    // The entry already checked still loads afresh.
    arrive(3, page_of({"d"}, std::nullopt));
    loader.choose_kind("policy");
    ASSERT_EQ(fetch.sent.size(), 5u);
    // A changed filter keeps the other filter and drops the cursor. Loading more keeps both
    // filters and adds the cursor, here c2.
    EXPECT_EQ(fetch.sent[1], (ActivityRequest{kSpaceA, kBea, {}, {}}));
    EXPECT_EQ(fetch.sent[2], (ActivityRequest{kSpaceA, kBea, "policy", {}}));
    EXPECT_EQ(fetch.sent[3], (ActivityRequest{kSpaceA, kBea, "policy", "c2"}));
    EXPECT_EQ(fetch.sent[4], (ActivityRequest{kSpaceA, kBea, "policy", {}}));
    arrive(4, page_of({}, std::nullopt));
    // An empty choice removes that one filter: the kind policy is still sent here, and goes with
    // the next call.
    loader.choose_actor(std::nullopt);
    arrive(5, page_of({}, std::nullopt));
    loader.choose_kind(std::nullopt);
    ASSERT_EQ(fetch.sent.size(), 7u);
    EXPECT_EQ(fetch.sent[5], (ActivityRequest{kSpaceA, {}, "policy", {}}));
    EXPECT_EQ(fetch.sent[6], (ActivityRequest{kSpaceA, {}, {}, {}}));
}

// While a load runs, choices are recorded in the state but not sent. Two changes therefore cost
// one further request, which carries both.
TEST_F(Loading, AFilterChosenWhileAPageLoadsLoadsAgainWhenItEnds) {
    loader.open_tab();
    loader.choose_kind("policy");
    loader.choose_actor(kBea);
    EXPECT_EQ(fetch.sent.size(), 1u);
    EXPECT_EQ(loader.state().kind, "policy");
    // The running page answers no filter at all: it is not shown, and the current filters load.
    arrive(0, page_of({"unfiltered"}, "c1"));
    ASSERT_EQ(fetch.sent.size(), 2u);
    EXPECT_EQ(fetch.sent[1], (ActivityRequest{kSpaceA, kBea, "policy", {}}));
    EXPECT_TRUE(loader.state().events.empty());
    EXPECT_TRUE(loader.state().loading);
    arrive(1, page_of({"filtered"}, std::nullopt));
    EXPECT_EQ(actions_of(loader.state()), (std::vector<std::string>{"filtered"}));
    // The follow-up was sent with the filters still in force, so its own answer starts no third
    // load.
    EXPECT_EQ(fetch.sent.size(), 2u);
}

TEST_F(Loading, AFilterLoadThatCannotStartLeavesNoOtherFiltersEvents) {
    loader.open_tab();
    arrive(0, page_of({"a"}, "c1"));
    loader.load_more();
    loader.choose_actor(kBea);
    // The vault locks after the filter was chosen and before the running page ends, so the
    // follow-up load is refused. The list must be empty all the same: a belongs to the old filter,
    // and so does the arriving b.
    fetch.vault_open = false;
    arrive(1, page_of({"b"}, std::nullopt));
    EXPECT_EQ(fetch.sent.size(), 2u);
    EXPECT_TRUE(loader.state().events.empty());
    EXPECT_FALSE(loader.state().cursor);
    EXPECT_FALSE(loader.state().loading);
}

TEST_F(Loading, AFilterChosenDuringLoadMoreReplacesTheList) {
    loader.open_tab();
    arrive(0, page_of({"a"}, "c1"));
    loader.load_more();
    loader.choose_kind("item");
    // The failure belongs to the page of the old filter. It is not reported, and the load for the
    // new filter starts as it would after a success.
    arrive(1, std::unexpected(account::CallError::internal()));
    ASSERT_EQ(fetch.sent.size(), 3u);
    EXPECT_EQ(fetch.sent[2], (ActivityRequest{kSpaceA, {}, "item", {}}));
    EXPECT_TRUE(loader.state().events.empty());
    EXPECT_FALSE(loader.state().failed);
}

TEST_F(Loading, ALateAnswerForAnotherSpaceIsDropped) {
    loader.open_tab();
    // The request for A is still out, yet the state starts anew, so loading is false and the tab
    // can load B without waiting for A.
    loader.select_space(kSpaceB);
    EXPECT_FALSE(loader.state().loading);
    EXPECT_FALSE(loader.state().loaded);
    arrive(0, page_of({"of A"}, "c1"));
    EXPECT_TRUE(loader.state().events.empty());
    EXPECT_FALSE(loader.state().loaded);
    loader.open_tab();
    ASSERT_EQ(fetch.sent.size(), 2u);
    EXPECT_EQ(fetch.sent[1].space, kSpaceB);
}

TEST_F(Loading, AnEarlierLoadOfTheSameSpaceSelectedAgainIsDropped) {
    // Choosing a filter sends a request even though the tab was not opened before. This becomes
    // request 0.
    loader.choose_kind("space");
    loader.select_space(kSpaceB);
    // A is shown again while its old request is still out. Comparing space ids would let that
    // answer through, so the loader has to tell one selection of a space from the next.
    loader.select_space(kSpaceA);
    EXPECT_FALSE(loader.state().kind);
    loader.open_tab();
    arrive(0, page_of({"old"}, "c1"));
    // The old answer must not end the newer load either: loading stays true until request 1 is
    // answered.
    EXPECT_TRUE(loader.state().loading);
    EXPECT_TRUE(loader.state().events.empty());
    arrive(1, page_of({"new"}, std::nullopt));
    EXPECT_EQ(actions_of(loader.state()), (std::vector<std::string>{"new"}));
}

TEST_F(Loading, NothingLoadsWhileTheVaultIsLockedOrNoSpaceIsShown) {
    fetch.vault_open = false;
    loader.open_tab();
    loader.choose_kind("policy");
    EXPECT_TRUE(fetch.sent.empty());
    // The choice is kept although nothing could be sent, so the state still shows the filter that
    // was picked.
    EXPECT_EQ(loader.state().kind, "policy");
    EXPECT_FALSE(loader.state().loading);
    fetch.vault_open = true;
    loader.select_space(std::nullopt);
    loader.open_tab();
    loader.choose_actor(kBea);
    EXPECT_TRUE(fetch.sent.empty());
    // Without a space the choice is not even recorded, unlike with a locked vault.
    EXPECT_FALSE(loader.state().actor);
}

TEST_F(Loading, AnArrivalAfterTheLoaderIsGoneIsIgnored) {
    // Declared outside the block so that the callback outlives both the loader and the fake that
    // held it.
    std::optional<ActivityArrival> kept;
    {
        FakeFetch f;
        ActivityLoader gone{f.hooks()};
        gone.select_space(kSpaceA);
        gone.open_tab();
        // Moved out before the closing brace destroys the loader and then the fake. The call below
        // must notice this without touching either; the test has no expectation beyond returning
        // normally.
        kept = std::move(f.arrivals.at(0));
    }
    (*kept)(page_of({"late"}, std::nullopt));
}

}  // namespace
}  // namespace kestrava::settings::activity
