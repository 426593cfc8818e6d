// The circle cache written from a real account's sync page of the running stand-in, and circles
// found by id among the opened ones.
#include <gtest/gtest.h>

#include "engine_support.hpp"
#include "kestrava/sync/engine/circle_cache.hpp"
#include "kestrava/sync/sharing/circle_lookup.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "space_people.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;

class CircleCacheTest : public SpaceRing {
  protected:
    void SetUp() override {
        // The base must be set up first, because the page is then asked for the owner it provides.
        SpaceRing::SetUp();
        page_ = sync_page(s(), owner());
        // The page gives ordinary and built-in groups in two lists, while store_circles takes a
        // single one, so the tests keep the merged list.
        groups_ = merge_group_lists(page_.groups, page_.everyone);
    }
    // The bool inside the result is store_circles' own answer to whether the keyed set of circles
    // changed; it is not a sign of success.
    SyncResult<bool> store(const std::vector<SpaceJson>& spaces, const std::vector<GroupJson>& groups) {
        return in_vault(owner(), [&](OpenVault& v) { return store_circles(v, spaces, groups); });
    }
    std::vector<vault::db::CircleRow> rows() {
        return in_vault(owner(), [](OpenVault& v) { return *vault::db::list_circles(v); });
    }
    GroupJson& group(const IdBytes& id) {
        for (auto& g : groups_)
            if (g.id == id) return g;
        ADD_FAILURE() << "no group";
        return groups_.front();
    }

    SyncJson page_;
    std::vector<GroupJson> groups_;
};

// One cache runs through the whole test: a first store, the same lists again, then a chain of
// changes that each start from what the last one left.
TEST_F(CircleCacheTest, TheCacheHoldsTheLastListsAndChangesOnlyWithTheKeyedSet) {
    auto first = store(page_.spaces, groups_);
    ASSERT_TRUE(first.has_value());
    // The cache was empty before, so gaining its first circles counts as a change. The four rows
    // are the two spaces and two groups counted below.
    EXPECT_TRUE(*first);
    ASSERT_EQ(rows().size(), 4u);
    // Written back in wire form, each row reads as the record it came from.
    for (const auto& row : rows()) {
        if (row.kind == "space") {
            auto back = decode_record<SpaceJson>(row.json);
            ASSERT_TRUE(back.has_value());
            // Compares text and not fields, so the writer has to give the same bytes for the same
            // record.
            EXPECT_EQ(write_space_json(*back), row.json);
        }
    }
    // Listing rows only reads them, whereas this opens them with the account's keys. All four must
    // open, not merely be stored.
    const auto opened = in_vault(owner(), [](OpenVault& v) { return load_circles(v); });
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->spaces.size(), 2u);
    EXPECT_EQ(opened->groups.size(), 2u);

    {
        // The same lists again: no write at all.
        std::vector<std::string> writes;
        auto again = in_vault(owner(), [&](OpenVault& v) {
            // The log is made before the store so that it sees each statement, and its writes are
            // copied out because it ends with the lambda.
            StatementLog log(v);
            auto r = store_circles(v, page_.spaces, groups_);
            writes = log.writes();
            return r;
        });
        ASSERT_TRUE(again.has_value());
        EXPECT_FALSE(*again);
        // The message is evaluated only when the expectation fails, and then there is at least one
        // write for front() to return.
        EXPECT_TRUE(writes.empty()) << writes.front();
    }

    struct Case {
        const char* name;
        std::function<void(std::vector<SpaceJson>&, std::vector<GroupJson>&)> change;
        bool changed;
        std::size_t rows;
    };
    // The order matters, since each answer is relative to the case before. Giving the key back is
    // a change only because the previous case stored the group without keys. That case keeps its
    // four rows: the group stays cached, but no longer among the keyed ones.
    const Case cases[] = {
        {"a space renamed", [](auto& s, auto&) { s[0].name = "Renamed"; }, false, 4},
        {"the group's own grant gone, its space grant kept",
         [&](auto&, auto& g) {
             for (auto& x : g)
                 if (x.id == team_.id) x.key.reset();
         },
         false, 4},
        {"the group's keys gone",
         [&](auto&, auto& g) {
             for (auto& x : g)
                 if (x.id == team_.id) x.key.reset(), x.space_key.reset();
         },
         true, 4},
        {"the group's key given back", [](auto&, auto&) {}, true, 4},
        {"empty lists", [](auto& s, auto& g) { s.clear(), g.clear(); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies of the page's lists each time. This is how a case that changes nothing
        // restores the keys the previous one removed.
        auto spaces = page_.spaces;
        auto groups = groups_;
        c.change(spaces, groups);
        auto changed = store(spaces, groups);
        ASSERT_TRUE(changed.has_value());
        EXPECT_EQ(*changed, c.changed);
        EXPECT_EQ(rows().size(), c.rows);
    }
}

TEST_F(CircleCacheTest, AFailedWriteLeavesThePreviousCache) {
    ASSERT_TRUE(store(page_.spaces, groups_).has_value());
    const auto before = rows();
    auto spaces = page_.spaces;
    // The lists must differ from the cached ones. Identical lists cause no write, so the trigger
    // below would never fire.
    spaces[0].name = "Renamed";
    auto failed = in_vault(owner(), [&](OpenVault& v) {
        // The trigger makes each insert into the table abort, which stands for a write failing
        // part way through the store.
        EXPECT_TRUE(v.connection
                        .exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON server_circles "
                              "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                        .has_value());
        auto r = store_circles(v, spaces, groups_);
        // Dropped under the same lock, after the result is taken, so that no later insert on this
        // connection meets it.
        EXPECT_TRUE(v.connection.exec("DROP TRIGGER temp.refuse").has_value());
        return r;
    });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind(), SyncError::Vault);
    // The old rows must all be back, with the old name. Rows removed or replaced before the
    // failing insert would show here.
    EXPECT_EQ(rows(), before);
}

TEST_F(CircleCacheTest, GroupListsAndSignersOfTheAnswer) {
    // Two wrong entries for the ordinary list: the built-in group itself, and an ordinary group
    // that claims to be built in. Neither may come through from there.
    GroupJson forged = page_.everyone.at(0);
    forged.system = true;
    GroupJson fake_system = page_.groups.at(0);
    fake_system.system = true;
    const auto merged = merge_group_lists({fake_system, forged}, page_.everyone);
    ASSERT_EQ(merged.size(), 1u);  // once, from the built-in list
    EXPECT_EQ(merged[0], page_.everyone[0]);
    EXPECT_TRUE(merged[0].system);

    // A circle given twice is cached once.
    auto twice = groups_;
    // Two spaces and three group entries go in, five in all, yet four rows come out because the
    // repeated id takes one row.
    twice.push_back(groups_.front());
    ASSERT_TRUE(store(page_.spaces, twice).has_value());
    EXPECT_EQ(rows().size(), 4u);

    const auto signers = collect_circle_signers(page_.spaces, groups_);
    // The set holds each signer once, however many records that person signed.
    EXPECT_EQ(signers, (std::set<IdBytes>{owner().id(), bo().id()}));
}

TEST_F(CircleCacheTest, CirclesAreFoundAmongTheOpenedOnes) {
    ASSERT_TRUE(store(page_.spaces, groups_).has_value());
    struct Case {
        const char* name;
        IdBytes id;
        bool visible_only;
        // This is the index of the alternative in the returned variant, so it tells which type was
        // found and not just that something was.
        std::optional<std::size_t> kind;  // 0 space, 1 group; none: refused
    };
    // The built-in group appears twice with opposite answers: find_circle returns it, while
    // find_visible_circle refuses it just like an unknown id.
    const Case cases[] = {
        {"a space", work_.id, false, 0},
        {"a group", team_.id, true, 1},
        {"the built-in group", everyone_.id, false, 1},
        {"the built-in group is not visible", everyone_.id, true, std::nullopt},
        {"an unknown id", id_of(0x77), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = in_vault(owner(), [&](OpenVault& v) {
            return c.visible_only ? find_visible_circle(v, c.id) : find_circle(v, c.id);
        });
        ASSERT_EQ(found.has_value(), c.kind.has_value());
        if (found) {
            EXPECT_EQ(found->index(), *c.kind);
            std::visit([&](const auto& circle) { EXPECT_EQ(circle.id, c.id); }, *found);
        } else {
            EXPECT_TRUE(found.error().is_api(403, "forbidden"));
        }
    }
    // A failure of reading the circles passes through.
    auto failed = in_vault(owner(), [&](OpenVault& v) {
        // Renaming the table makes the read itself fail. The name is put back under the same lock,
        // before any assertion can end the test.
        EXPECT_TRUE(v.connection.exec("ALTER TABLE server_circles RENAME TO circles_gone").has_value());
        auto r = find_circle(v, work_.id);
        EXPECT_TRUE(v.connection.exec("ALTER TABLE circles_gone RENAME TO server_circles").has_value());
        return r;
    });
    ASSERT_FALSE(failed.has_value());
    // The kind is Vault and not the 403 of an unknown id, so a cache that cannot be read is not
    // mistaken for a circle the person may not use.
    EXPECT_EQ(failed.error().kind(), SyncError::Vault);
}

}  // namespace
}  // namespace kestrava::sync::testing
