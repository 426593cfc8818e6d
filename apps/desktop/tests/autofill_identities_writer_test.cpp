// The identities file's writer on its own thread: publications handed faster than it writes,
// the same list handed twice, a write that fails, and the writer destroyed while one waits.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "autofill/identities_writer.hpp"
#include "kestrava/testing/waits.hpp"
#include "temp_folder.hpp"

namespace kestrava::autofill {
namespace {

using testing_support::read_file;
using testing_support::TempFolder;

// Makes one part per inner list, in the order given, with the list's position as the last byte of
// its item id. {{"ana"}, {}, {"bea", "cy"}} gives three parts with ids ending in 0, 1 and 2, the
// middle one holding no identities. Equal arguments give equal contents in separate objects.
IdentitiesWriter::Parts parts_of(std::initializer_list<std::vector<std::string>> users) {
    IdentitiesWriter::Parts out;
    int item = 0;
    for (const auto& names : users) {
        vault::ItemId id;
        // One byte holds the position, so ids would repeat from the 257th list on.
        id.bytes[15] = static_cast<std::uint8_t>(item);
        std::vector<Identity> identities;
        for (const auto& user : names)
            identities.push_back({.kind = IdentityKind::Password,
                                  .where = "example.com",
                                  .user = user,
                                  .credential_id = {},
                                  .user_handle = {},
                                  .item = id});
        ++item;
        out.push_back({id, PackedIdentities(identities)});
    }
    return out;
}

// The expected text is built by a library function, not spelled out here, so these tests check
// which list reached the file, not its format.
std::string text_of(const IdentitiesWriter::Parts& parts) {
    return identities_file_text_in_parts(parts);
}

// What the writer reported, and from which threads.
struct Reports {
    // Guards both vectors: the sink fills them on the writer's thread while the test's thread
    // polls them.
    std::mutex mutex;
    std::vector<IdentitiesWriter::Outcome> outcomes;
    std::vector<std::thread::id> threads;
    // The callback keeps a pointer to this object, so a Reports must outlive the writer it is
    // given to. The tests declare it before the writer for that reason.
    std::function<void(const IdentitiesWriter::Outcome&)> sink() {
        return [this](const IdentitiesWriter::Outcome& o) {
            std::lock_guard lock(mutex);
            outcomes.push_back(o);
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Returns a copy, usable after the lock is released, or nullopt when that number was not
    // reported.
    std::optional<IdentitiesWriter::Outcome> of(std::uint64_t publication) {
        std::lock_guard lock(mutex);
        for (const auto& o : outcomes)
            if (o.publication == publication) return o;
        return std::nullopt;
    }
    // Looks at the newest outcome only, which is enough while numbers rise. After reports 1 and
    // 200, reached(2) is true although of(2) is empty.
    bool reached(std::uint64_t publication) {
        std::lock_guard lock(mutex);
        return !outcomes.empty() && outcomes.back().publication >= publication;
    }
};

TEST(IdentitiesWriter, ManyPublicationsEndInTheLastOnesFileWrittenOffTheCallingThread) {
    TempFolder dir;
    Reports reports;
    const auto file = dir.path() / "autofill-identities.json";
    IdentitiesWriter writer(file, reports.sink());
    IdentitiesWriter::Parts last;
    // Numbers start at 1 because the check below begins from 0 and wants each one greater than the
    // one before.
    for (std::uint64_t n = 1; n <= 200; ++n) {
        last = parts_of({{"ana"}, {"user-" + std::to_string(n)}});
        writer.publish(n, last);
    }
    ASSERT_TRUE(testing_support::wait_until_polled(
        [&] { return reports.reached(200); }, std::chrono::seconds(20), {"the last publication reported"}));
    EXPECT_EQ(read_file(file), text_of(last));
    // The writer is still alive here, so the vectors are read under the lock. Calling of() or
    // reached() inside this scope would lock the same mutex twice.
    std::lock_guard lock(reports.mutex);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < reports.outcomes.size(); ++i) {
        // Gaps are allowed: 1, 57, 200 passes, while a repeated 57 or a 57 after 200 fails.
        EXPECT_GT(reports.outcomes[i].publication, before) << "each publication reported once, in order";
        before = reports.outcomes[i].publication;
        EXPECT_NE(reports.threads[i], std::this_thread::get_id());
    }
}

TEST(IdentitiesWriter, TheSameListIsWrittenOnceAndAFailedWriteIsNotRepeated) {
    TempFolder dir;
    Reports reports;
    const auto folder = dir.path() / "container";
    std::filesystem::create_directories(folder);
    const auto file = folder / "autofill-identities.json";
    IdentitiesWriter writer(file, reports.sink());
    // Waiting after each publication keeps a later one from overtaking it, so of(n) has an outcome
    // to dereference.
    const auto wait_for = [&](std::uint64_t n) {
        return testing_support::wait_until_polled([&] { return reports.reached(n); },
                                                  std::chrono::seconds(20),
                                                  {"publication " + std::to_string(n) + " reported"});
    };
    const auto one = parts_of({{"ana"}, {}, {"bea", "cy"}});
    writer.publish(1, one);
    ASSERT_TRUE(wait_for(1));
    ASSERT_TRUE(reports.of(1)->written.has_value());
    EXPECT_EQ(read_file(file), text_of(one));

    // The same identities in parts of their own say the same: not written again, also when the
    // file went meanwhile.
    std::filesystem::remove(file);
    writer.publish(2, parts_of({{"ana"}, {}, {"bea", "cy"}}));
    ASSERT_TRUE(wait_for(2));
    // An empty written means no write was attempted; a failed attempt still sets it, as
    // publication 3 shows.
    EXPECT_FALSE(reports.of(2)->written.has_value());
    EXPECT_FALSE(std::filesystem::exists(file));

    // A write that cannot happen is reported with the fingerprint it was for, and not tried again
    // for the same list; a changed list is written once it can be.
    std::filesystem::remove_all(folder);
    const auto two = parts_of({{"dee"}});
    writer.publish(3, two);
    ASSERT_TRUE(wait_for(3));
    EXPECT_TRUE(reports.of(3)->written.has_value());
    // With the folder back a write could succeed, so the file's absence after publication 4 shows
    // that none was tried.
    std::filesystem::create_directories(folder);
    writer.publish(4, two);
    ASSERT_TRUE(wait_for(4));
    EXPECT_FALSE(reports.of(4)->written.has_value());
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto three = parts_of({{"dee"}, {"eve"}});
    writer.publish(5, three);
    ASSERT_TRUE(wait_for(5));
    EXPECT_EQ(read_file(file), text_of(three));
}

TEST(IdentitiesWriter, APublicationStillWaitingIsWrittenBeforeTheWriterGoes) {
    TempFolder dir;
    Reports reports;
    const auto file = dir.path() / "autofill-identities.json";
    const auto last = parts_of({{"ana"}, {"bea"}});
    {
        // The inner scope destroys the writer straight after the second publish, with no wait
        // between. Whether the first list was ever written is left open.
        IdentitiesWriter writer(file, reports.sink());
        writer.publish(1, parts_of({{"first"}}));
        writer.publish(2, last);
    }
    EXPECT_EQ(read_file(file), text_of(last));
    // No polling is needed: the writer is gone, so its report must already be in.
    EXPECT_TRUE(reports.reached(2));
}

}  // namespace
}  // namespace kestrava::autofill
