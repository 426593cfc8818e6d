// The People tab of a 1,000-person space: its record and its widgets built offscreen, as each
// redraw of the page does; target under 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <string>

#include "profile/account_stores.hpp"
#include "settings/space/people.hpp"
#include "settings_view/space_section.hpp"

namespace kestrava::settings_view {
namespace {

// Times the People tab in two stages over the same made-up space: the record from people_tab_view,
// then the widgets from render_page. thousand_people derives each member's traits from remainders
// of the member's number, so every run sees the same mix. The widget benchmark needs the
// QApplication that main creates before running anything.
vault::IdBytes bench_person(std::uint32_t n) {
    vault::IdBytes id{};
    for (std::size_t i = 0; i < 4; ++i) id[12 + i] = static_cast<std::uint8_t>(n >> (8 * (3 - i)));
    id[0] = 0x42;
    return id;
}

space::SpacePage thousand_people() {
    space::SpacePage page;
    page.name = "Acme";
    page.own_role = space::Role::Owner;
    page.rules.confirm_members = true;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        space::SpaceMemberRow m;
        m.email = "person" + std::to_string(i) + "@example.com";
        // Two in three have a name, and its number runs against the address: person1 is "Person
        // 999".
        if (i % 3) m.name = "Person " + std::to_string(1000 - i);
        m.user_id = bench_person(i);
        m.is_me = i == 0;
        // Gives one owner, 99 admins (10, 20, up to 990) and 900 members.
        m.role = i == 0 ? space::Role::Owner : (i % 10 == 0 ? space::Role::Admin : space::Role::Member);
        m.confirmed = i % 7 != 0;
        m.needs_space_key = i % 10 == 0 && i % 20 == 0;
        m.sees_no_items = i % 11 == 0;
        page.members.push_back(std::move(m));
    }
    return page;
}

void BM_PeopleTabRecord(benchmark::State& bench) {
    const auto page = thousand_people();
    const settings::LocalZone utc{[](std::chrono::sys_seconds) { return std::chrono::seconds{0}; }};
    for (auto _ : bench) {
        auto view = space::people_tab_view(page, {}, utc, true);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_PeopleTabRecord)->Unit(benchmark::kMillisecond);

void BM_PeopleTabWidgets(benchmark::State& bench) {
    globals::Globals globals;
    auto& store = globals.set(profile::stores::SpacesStoreGlobal{});
    // The space's number, 7777, lies above the members' 0 to 999, so no member shares its id. The
    // store, the selection and the loaded page must all use it.
    store.store.value = std::vector<settings::model::Space>{settings::model::Space{
        bench_person(7777), "Acme", sync::SpaceRole::Owner, std::nullopt, 1000, std::nullopt, {}}};
    QWidget window;
    settings::SettingsWindow record;
    SpaceSectionView section(globals, &window, record, [] {});
    section.select(bench_person(7777));
    space::apply_loaded_space(record, section.record(), bench_person(7777), thousand_people());
    for (auto _ : bench) {
        QWidget* page = section.render_page();
        benchmark::DoNotOptimize(page);
        // Deleted inside the timed loop, so the figure includes tearing the widgets down, and
        // pages don't pile up under the window.
        delete page;
    }
}
BENCHMARK(BM_PeopleTabWidgets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrava::settings_view

int main(int argc, char** argv) {
    // Qt picks its platform when the QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
