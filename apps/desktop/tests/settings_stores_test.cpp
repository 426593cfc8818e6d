// The settings stores: refresh and completion rules, the Qt round trip through the pool,
// and the spaces loader's picture reuse.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <thread>

#include "qt_app.hpp"
#include "settings/spaces_store.hpp"
#include "settings/stores.hpp"

namespace kestrava::settings::stores {
namespace {

using List = std::vector<int>;

// Calls begin_refresh and finish_refresh by hand, with no pool or event loop, so the store can be
// checked after each step. The generation from a start is handed back with its result, and the
// last argument is called when another load is due.
TEST(SettingsStore, RefreshRules) {
    Store<List> store;
    int notified = 0;
    store.notify = [&] { ++notified; };
    EXPECT_FALSE(begin_refresh<List>(nullptr));
    EXPECT_FALSE(begin_refresh(&store));  // inactive: nothing
    EXPECT_FALSE(store.loading);

    store.active = true;
    auto first = begin_refresh(&store);
    ASSERT_TRUE(first);
    // Nothing was loaded yet, so the load gets no previous value.
    EXPECT_FALSE(first->previous);
    // Three refreshes during the load give exactly one more load.
    EXPECT_FALSE(begin_refresh(&store));
    EXPECT_FALSE(begin_refresh(&store));
    EXPECT_FALSE(begin_refresh(&store));
    int again_loads = 0;
    std::optional<LoadStart<List>> second;
    // The callback calls begin_refresh itself, which refuses while a load runs. So finish_refresh
    // must end the first load before it calls back, or `second` would stay empty.
    finish_refresh<List>(store, first->generation, std::unexpected(std::string("offline")), [&] {
        ++again_loads;
        second = begin_refresh(&store);
    });
    EXPECT_EQ(again_loads, 1);
    EXPECT_EQ(store.value, (std::variant<NotLoaded, List, Failed>(Failed{})));  // failed while nothing loaded
    ASSERT_TRUE(second);
    finish_refresh<List>(store, second->generation, List{1, 2}, [&] { ++again_loads; });
    // Nobody asked for a refresh during the second load, so its end calls for no further one.
    EXPECT_EQ(again_loads, 1);
    EXPECT_EQ(std::get<List>(store.value), (List{1, 2}));
    // One notification per applied result: the failure, then the list. Starting a load adds none.
    EXPECT_EQ(notified, 2);

    // A later failure keeps the list; the load saw it as the previous value.
    auto third = begin_refresh(&store);
    ASSERT_TRUE(third && third->previous);
    EXPECT_EQ(*third->previous, (List{1, 2}));
    finish_refresh<List>(store, third->generation, std::unexpected(std::string("offline")), [] {});
    EXPECT_EQ(std::get<List>(store.value), (List{1, 2}));

    // A result for an older generation is dropped without a word.
    auto fourth = begin_refresh(&store);
    ASSERT_TRUE(fourth);
    // Moving the store's generation on by hand makes the number held in `fourth` stale.
    store.generation += 1;
    finish_refresh<List>(store, fourth->generation, List{9}, [] {});
    EXPECT_EQ(std::get<List>(store.value), (List{1, 2}));
    // A stale result must not end the load either, as that flag now belongs to the newer
    // generation.
    EXPECT_TRUE(store.loading);
    // The third came from the later failure, which notifies although the list stayed; the dropped
    // result added none.
    EXPECT_EQ(notified, 3);
}

TEST(SettingsStore, LoadsOnThePoolAndAppliesOnTheMainThread) {
    testing_support::qt_app();
    Store<List> store;
    store.active = true;
    const auto main_thread = std::this_thread::get_id();
    // The loader writes these on a pool thread while the test reads them on the main thread, hence
    // the atomic and the mutex.
    std::atomic<int> loads{0};
    std::mutex mutex;
    std::string thread_name;
    bool notified_on_main = false;
    store.notify = [&] { notified_on_main = std::this_thread::get_id() == main_thread; };
    QObject context;
    auto loader = [&](const std::optional<List>& previous) -> std::expected<List, std::string> {
        // PR_GET_NAME writes up to 16 bytes with the ending zero, so the buffer may not be
        // smaller.
        char name[16] = {};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        {
            std::lock_guard lock(mutex);
            thread_name = name;
        }
        ++loads;
        // The value shows what the load was given: no previous list gives {1}, and that list of
        // one element gives {2}.
        return List{static_cast<int>(previous ? previous->size() : 0) + 1};
    };
    refresh_store(&store, &context, loader);
    refresh_store(&store, &context, loader);  // during the load: remembered once
    QElapsedTimer timer;
    timer.start();
    // Both conditions are needed: the count reaches 2 on the pool thread before the second result
    // is applied. Applying it needs the main thread's events, so the loop processes them instead
    // of sleeping, for ten seconds at most.
    while (loads.load() < 2 || store.loading) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_LT(timer.elapsed(), 10000);
    }
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(std::get<List>(store.value), (List{2}));  // the second load saw the first list
    EXPECT_TRUE(notified_on_main);
    std::lock_guard lock(mutex);
    EXPECT_EQ(thread_name, "kestrava-api");
}

// A window that closes while its store loads: the result is dropped, and nothing else happens.
TEST(SettingsStore, AContextGoneBeforeTheLoadEndsDropsTheResult) {
    testing_support::qt_app();
    Store<List> store;
    store.active = true;
    // Holds the loader back, so the context is certain to be gone before the load ends.
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto context = std::make_unique<QObject>();
    refresh_store(&store, context.get(), [&](const std::optional<List>&) -> std::expected<List, std::string> {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
        return List{1};
    });
    // The order matters: with the release first, the result could still reach a living context.
    context.reset();
    release = true;
    // The loader uses this test's locals by reference, so it must end before the test does. The
    // event rounds after it give a wrongly delivered result the chance to show up.
    api_pool().waitForDone();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Proves that the load ran to its end, so the untouched store means a dropped result and not a
    // missing one.
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(std::holds_alternative<NotLoaded>(store.value));
}

// Encodes a real picture in memory, so that decoding it gives an image that is not null.
std::vector<std::uint8_t> png_bytes() {
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The two pointers select the vector's range constructor, which copies the bytes between them.
    return {data.begin(), data.end()};
}

TEST(SpacesLoader, PicturesAreReusedAndDownloadedOnce) {
    using model::PictureId;
    using model::Space;
    const auto person = [](std::uint8_t b) {
        vault::IdBytes id{};
        id.fill(b);
        return id;
    };
    // One identity for each outcome of a download: a good picture, damaged bytes, text, and no
    // answer.
    const vault::IdBytes a = person(1), broken = person(2), text = person(3), gone = person(4);
    std::mutex mutex;
    std::map<PictureId, int> downloads;
    DownloadPicture download = [&](const PictureId& id) -> std::optional<std::vector<std::uint8_t>> {
        {
            // Keeps the counts right should the loader call this from several threads at once.
            std::lock_guard lock(mutex);
            ++downloads[id];
        }
        // Six bytes cannot hold a whole picture: the download succeeds but gives no image.
        if (id.person == broken) return std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 1, 2};
        if (id.person == text) return std::vector<std::uint8_t>{'<', 's', 'v', 'g'};
        if (id.person == gone) return std::nullopt;
        return png_bytes();
    };
    const auto space = [&](std::uint8_t id, std::string name, std::optional<PictureId> picture) {
        Space s;
        s.id = person(id);
        s.name = std::move(name);
        s.picture = picture;
        return s;
    };
    std::vector<Space> service = {
        space(0x11, "Home", PictureId{a, 1}),      space(0x12, "Work", PictureId{a, 1}),
        space(0x13, "Club", PictureId{broken, 1}), space(0x14, "Plain", std::nullopt),
        space(0x15, "Svg", PictureId{text, 1}),    space(0x16, "Gone", PictureId{gone, 1}),
    };
    // Reads `service` by reference at each call, so the later change to a space is seen by the
    // next load.
    FetchSpaces fetch = [&] { return std::expected<std::vector<Space>, std::string>(service); };

    auto first = load_spaces(fetch, download, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 6u);
    EXPECT_EQ((*first)[0].name, "Home");  // the service's order
    EXPECT_FALSE((*first)[0].image.isNull());
    EXPECT_FALSE((*first)[1].image.isNull());
    // A picture that is broken, absent, of the wrong kind or not downloadable costs only the
    // image; the space stays in the list.
    for (std::size_t i : {2u, 3u, 4u, 5u}) EXPECT_TRUE((*first)[i].image.isNull()) << i;
    EXPECT_EQ(downloads[(PictureId{a, 1})], 1);  // one download per identity

    // Unchanged identity: reused; a new version: downloaded again.
    service[1].picture = PictureId{a, 2};
    // Home still has version 1 and takes its image from `first`, so that count stays at 1. Work
    // now asks for version 2, which is a separate identity with its own count.
    auto second = load_spaces(fetch, download, *first);
    ASSERT_TRUE(second);
    EXPECT_EQ(downloads[(PictureId{a, 1})], 1);
    EXPECT_EQ(downloads[(PictureId{a, 2})], 1);
    EXPECT_FALSE((*second)[0].image.isNull());

    FetchSpaces failing = [] {
        return std::expected<std::vector<Space>, std::string>(std::unexpected("offline"));
    };
    testing::internal::CaptureStderr();
    // The error comes back even though an earlier list is passed in; keeping the old list is left
    // to finish_refresh.
    auto failed = load_spaces(failing, download, *second);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrava: could not read the spaces: offline\n");
    EXPECT_EQ(failed.error(), "offline");
}

}  // namespace
}  // namespace kestrava::settings::stores
