// The known people: the comparison of a fresh reading with the global, and the loader following
// the session over a real vault file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>

#include "backup/keeper_state.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "people/known_people.hpp"
#include "profile/account_stores.hpp"
#include "qt_waits.hpp"
#include "row_reads.hpp"
#include "session_fixture.hpp"
#include "settings/settings_globals.hpp"

namespace kestrava::testing_support {
namespace {

using people::KnownPerson;
using people::PeopleMap;

// Every byte of the id is the seed, so `p.id[0]` gives the seed back and a result can be compared
// as a short list of numbers.
vault::db::Id16 pid(std::uint8_t seed) {
    vault::db::Id16 id{};
    id.fill(seed);
    return id;
}

KnownPerson person(std::uint8_t seed, std::optional<std::string> name = "Ana",
                   std::optional<std::uint64_t> avatar = 3) {
    return KnownPerson{pid(seed), "p" + std::to_string(seed) + "@example.com", std::move(name), avatar};
}

PeopleMap map_of(std::initializer_list<KnownPerson> list) {
    PeopleMap out;
    for (const auto& p : list) out.insert_or_assign(p.id, p);
    return out;
}

// Drains what `changed_people` yields into a vector, so that a person yielded twice would show as
// well as one left out.
std::vector<KnownPerson> collect(const PeopleMap& fresh, const PeopleMap& current) {
    std::vector<KnownPerson> out;
    for (auto p : people::changed_people(fresh, current)) out.push_back(std::move(p));
    return out;
}

TEST(ChangedPeople, YieldsNewAndChangedPeopleOnly) {
    struct Case {
        const char* name;
        PeopleMap fresh;
        PeopleMap current;
        std::vector<std::uint8_t> yielded;
    };
    // The comparison runs one way, from `fresh` to `current`: {1, 7} against {1} yields 7, while
    // {1} against {1, 2} yields nothing. Somebody who has gone therefore can't be learnt from the
    // yielded people.
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        {"current empty yields all", map_of({person(1), person(2)}), {}, {1, 2}},
        {"identical", map_of({person(1), person(2)}), map_of({person(2), person(1)}), {}},
        {"name to none", map_of({person(1, std::nullopt)}), map_of({person(1)}), {1}},
        {"avatar 3 to 4", map_of({person(1, "Ana", 4)}), map_of({person(1)}), {1}},
        {"avatar none to 1", map_of({person(1, "Ana", 1)}), map_of({person(1, "Ana", std::nullopt)}), {1}},
        {"a new person", map_of({person(1), person(7)}), map_of({person(1)}), {7}},
        {"a lacking person yields nothing", map_of({person(1)}), map_of({person(1), person(2)}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = collect(c.fresh, c.current);
        std::vector<std::uint8_t> seeds;
        for (const auto& p : got) {
            seeds.push_back(p.id[0]);
            // For a changed person both maps hold the id, so equality with `fresh` shows that the
            // new version was yielded and not the one being replaced.
            EXPECT_EQ(p, c.fresh.at(p.id));  // every field copied
        }
        EXPECT_EQ(seeds, c.yielded);
    }
}

class KnownPeople : public SessionTest {
  protected:
    // Inserts the row, or overwrites the one with the same id, and tells nobody: the global stays
    // as it was until the test loads the people or publishes a change.
    void write_person(const KnownPerson& p) {
        auto r = current().vault->with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto stmt = v.connection.prepare(
                "INSERT INTO people (id, email, name, avatar_version) VALUES (?1, ?2, ?3, ?4) "
                "ON CONFLICT (id) DO UPDATE SET email = excluded.email, name = excluded.name, "
                "avatar_version = excluded.avatar_version");
            // EXPECT and not ASSERT in here: a fatal assertion returns void, and this lambda
            // returns a result.
            EXPECT_TRUE(stmt.has_value());
            EXPECT_TRUE(stmt->bind_blob(1, p.id).has_value());
            EXPECT_TRUE(stmt->bind_text(2, p.email).has_value());
            // A missing name is bound as NULL and the upsert stores it over the old one, so
            // writing a person without a name clears the name already in the table.
            EXPECT_TRUE((p.name ? stmt->bind_text(3, *p.name) : stmt->bind_null(3)).has_value());
            EXPECT_TRUE(
                (p.avatar_version ? stmt->bind_int(4, std::int64_t(*p.avatar_version)) : stmt->bind_null(4))
                    .has_value());
            EXPECT_TRUE(stmt->run().has_value());
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
};

TEST_F(KnownPeople, FollowsTheSessionAndNotifiesOnlyOnChange) {
    people::start_known_people(*globals);
    // Counting begins after the start, so the first notice counted below is the one from adopting
    // the account.
    GlobalCounter notices(*globals, people::People::kGlobalName);
    EXPECT_FALSE(people::current_people(*globals).people.has_value());

    session::adopt_account_items(*globals, make_vault());
    ASSERT_TRUE(people::current_people(*globals).people.has_value());  // an empty map, not none
    EXPECT_TRUE(people::current_people(*globals).people->empty());
    EXPECT_EQ(notices.count, 1);

    people::load_known_people(*globals);  // the same reading: nobody hears of it
    EXPECT_EQ(notices.count, 1);

    // Two rows written and one load make one notice: the count goes from 1 to 2, by reading and
    // not by person.
    write_person(person(2, "Bea", 3));
    write_person(person(1, "Ana", 3));
    people::load_known_people(*globals);
    EXPECT_EQ(notices.count, 2);
    EXPECT_EQ(people::current_people(*globals).people->size(), 2u);

    // Only the picture's version differs, 3 to 4, and that is enough for a notice here.
    write_person(person(2, "Bea", 4));
    people::load_known_people(*globals);
    EXPECT_EQ(notices.count, 3);
    EXPECT_EQ(people::current_people(*globals).people->at(pid(2)).avatar_version, 4u);

    // The lock itself takes the people away and gives the notice. The load after it finds no open
    // vault, leaves none as none and stays silent.
    session::lock_session(*globals);
    EXPECT_FALSE(people::current_people(*globals).people.has_value());
    EXPECT_EQ(notices.count, 4);
    people::load_known_people(*globals);
    EXPECT_EQ(notices.count, 4);
}

// After an unlock, a publication reads the table only when it wrote to it, and then on another
// thread: a sync writes people with its pages and holds the vault for a whole page meanwhile.
// What is written while a reading is under way is read in its turn; a lock drops the reading.
TEST_F(KnownPeople, APublicationReadsTheTableAsideAndOnlyWhenItWroteToIt) {
    people::start_known_people(*globals);
    session::adopt_account_items(*globals, make_vault());
    // Gives the rows read on this thread during the notification alone. 0 means the main thread
    // read nothing; it doesn't tell whether another thread is reading, which
    // `known_people_settled` answers.
    const auto publish = [&] {
        testing_support::RowReads reads(*current().vault);
        session::notify_vault_changed(*globals);
        return reads.rows_here();
    };
    // Events have to run while waiting, so this can't be a plain sleep. The ASSERT leaves only
    // this lambda; the test goes on after a timeout with the failure recorded.
    const auto settle = [&] {
        ASSERT_TRUE(testing_support::wait_with_events([&] { return people::known_people_settled(*globals); },
                                                      std::chrono::seconds(20), {"the people read"}));
    };
    write_person(person(1, "Ana", 3));
    publish();
    settle();
    ASSERT_EQ(people::current_people(*globals).people->size(), 1u);
    // Made once the first reading has settled, so that its notice isn't counted against the item
    // written next.
    GlobalCounter notices(*globals, people::People::kGlobalName);

    auto saved = current().vault->with_unlocked([](vault::db::OpenVault& v) {
        vault::Login login;
        login.username = vault::SecretString("ana");
        return vault::db::save_item(v, vault::new_item(std::move(login), 1'700'000'000'000));
    });
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(publish(), 0) << "an item written: the table is not read";
    // Checked before any event runs: the publication didn't even begin a reading aside, which the
    // 0 rows alone would not show.
    EXPECT_TRUE(people::known_people_settled(*globals));
    EXPECT_EQ(notices.count, 0);

    write_person(person(2, "Bea", 3));
    EXPECT_EQ(publish(), 0) << "the table written: read aside";
    // One turn of the loop lets the reading for Bea move on, so the next two writes meet it at a
    // later stage than the first.
    QCoreApplication::processEvents();
    write_person(person(3, "Cy", 3));
    EXPECT_EQ(publish(), 0);
    write_person(person(1, "Ana Maria", 3));
    EXPECT_EQ(publish(), 0);
    settle();
    const auto& held = people::current_people(*globals).people;
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->size(), 3u);
    EXPECT_EQ(held->at(pid(1)).name, std::optional<std::string>("Ana Maria"));
    EXPECT_EQ(held->at(pid(3)).name, std::optional<std::string>("Cy"));
    // At least one and no exact number: how many readings the three publications come to depends
    // on the threads' timing. Only the final map is fixed.
    EXPECT_GE(notices.count, 1);

    write_person(person(4, "Dee", 3));
    publish();
    // No events run between the publication and the lock, so the reading may still be under way.
    // Settling afterwards gives a late result its chance to land.
    session::lock_session(*globals);
    settle();
    EXPECT_FALSE(people::current_people(*globals).people.has_value()) << "nothing lands after a lock";
}

TEST_F(KnownPeople, ANewNameReachesTheSpareKeysKeepersThatArePeopleWhoChanged) {
    people::start_known_people(*globals);
    session::adopt_account_items(*globals, make_vault());
    write_person(person(1, "Ana", 3));
    write_person(person(2, "Bea", 3));
    people::load_known_people(*globals);

    vault::ItemId key;
    key.bytes.fill(0x51);
    backup::KeeperRecord record;
    record.owner = backup::Keeper{"p1@example.com", "Ana", pid(1)};
    // Bea has a row in the table and Zed has none, so the load must rename the first and leave the
    // second as he is.
    record.keepers = {backup::Keeper{"p2@example.com", "Bea", pid(2)},
                      backup::Keeper{"z@example.com", "Zed", pid(9)}};
    // Has nothing to do with names; it is checked at the end to show that the rest of the record
    // survives the renaming.
    record.access_count = 3;
    backup::State state;
    state.keeper_records.emplace(key, record);
    globals->set(std::move(state));
    GlobalCounter spare(*globals, backup::State::kGlobalName);
    // Fetches the record from the global on each call, because a copy taken before a load would
    // still show the old names.
    const auto keepers = [&] { return globals->get<backup::State>().keeper_records.at(key); };

    // A picture alone: keepers carry none, so nobody hears of it.
    write_person(person(2, "Bea", 4));
    people::load_known_people(*globals);
    EXPECT_EQ(spare.count, 0);

    write_person(person(2, "Beatriz", 4));
    // A name taken away is carried too: the owner's "Ana" becomes none. Together with Bea's new
    // name it makes a single notice.
    write_person(person(1, std::nullopt, 3));
    people::load_known_people(*globals);
    EXPECT_EQ(spare.count, 1);
    EXPECT_EQ(keepers().keepers[0].name, std::optional<std::string>("Beatriz"));
    EXPECT_EQ(keepers().keepers[1].name, std::optional<std::string>("Zed"));
    EXPECT_EQ(keepers().owner->name, std::nullopt);
    EXPECT_EQ(keepers().access_count, 3u);
}

TEST_F(KnownPeople, ANewNameReachesTheLoadedSpacesAndTheSpaceViewsRedraw) {
    people::start_known_people(*globals);
    session::adopt_account_items(*globals, make_vault());
    write_person(person(2, "Bea", 3));
    people::load_known_people(*globals);

    profile::stores::SpacesStoreGlobal spaces;
    settings::model::Space family;
    family.name = "Family";
    family.owner = sync::SpaceOwnerJson{pid(2), "p2@example.com", "Bea", 3};
    settings::model::Space work = family;
    work.name = "Work";
    // This owner has no row in the table, so the name "Eva" must outlast the loads that rename the
    // other space's owner.
    work.owner = sync::SpaceOwnerJson{pid(5), "p5@example.com", "Eva", 3};
    spaces.store.value = std::vector<settings::model::Space>{family, work};
    spaces.store.active = true;
    int store_notices = 0;
    spaces.store.notify = [&] { ++store_notices; };
    globals->set(std::move(spaces));
    GlobalCounter revisions(*globals, settings::SpaceChanges::kGlobalName);
    // Works only while the store holds a list: `std::get` throws on `NotLoaded`, so the last step
    // checks the notices instead.
    const auto owner_name = [&](std::size_t i) {
        const auto& list = std::get<std::vector<settings::model::Space>>(
            globals->get<profile::stores::SpacesStoreGlobal>().store.value);
        return list.at(i).owner->name;
    };

    write_person(person(2, "Beatriz", 3));
    people::load_known_people(*globals);
    EXPECT_EQ(owner_name(0), std::optional<std::string>("Beatriz"));
    EXPECT_EQ(owner_name(1), std::optional<std::string>("Eva"));
    EXPECT_EQ(store_notices, 1);
    EXPECT_EQ(revisions.count, 1);
    EXPECT_EQ(globals->get<settings::SpaceChanges>().value, 1u);

    // Nobody watches the list: the name still changes, the views have nothing to redraw.
    globals->get<profile::stores::SpacesStoreGlobal>().store.active = false;
    write_person(person(2, "Bia", 3));
    people::load_known_people(*globals);
    EXPECT_EQ(owner_name(0), std::optional<std::string>("Bia"));
    EXPECT_EQ(revisions.count, 1);

    // Not loaded: nothing to carry.
    globals->get<profile::stores::SpacesStoreGlobal>().store.value = settings::stores::NotLoaded{};
    write_person(person(2, "Beatriz", 3));
    people::load_known_people(*globals);
    // One notice for "Beatriz" and one for "Bia", the latter with the store inactive. The last
    // load adds none, although the person did change.
    EXPECT_EQ(store_notices, 2);
}

}  // namespace
}  // namespace kestrava::testing_support
