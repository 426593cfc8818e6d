// The Activity tab's record for 1,000 events of a space's log (sentences of every kind, three
// days, every person and group named), as each redraw builds it; target under 20 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "settings/space/activity/activity_view.hpp"

namespace kestrava::settings::activity {
namespace {

// Builds a fixed log once and then times activity_view alone over it. Every id comes from
// bench_id, with a number range for each kind: people from 0, groups from 1000, events from 5000,
// items from 9000. Targets and details carry those ids as text, so the people and groups they name
// are ones the context lists.
IdBytes bench_id(std::uint32_t n) {
    IdBytes id{};
    for (std::size_t i = 0; i < 4; ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
    id[15] = 0x5a;
    return id;
}

void BM_ActivityView(benchmark::State& bench) {
    using namespace std::chrono;
    ActivityContext context{"Acme", {}, {}, "en"};
    // Odd numbers get a name and even ones only an address, so both ways of naming a person occur,
    // 20 times each.
    for (std::uint32_t p = 0; p < 40; ++p)
        context.people.push_back(
            {bench_id(p), "person" + std::to_string(p) + "@example.com",
             p % 2 ? std::optional<std::string>("Person " + std::to_string(p)) : std::nullopt});
    for (std::uint32_t g = 0; g < 12; ++g)
        context.groups.push_back({bench_id(1000 + g), "Group " + std::to_string(g)});
    const char* actions[] = {"item.shared",         "group.member_added", "policy.changed",
                             "member.role_changed", "invitation.created", "item.created",
                             "group.renamed",       "space.key_rotated"};
    const sys_seconds now = sys_days{year{2026} / 12 / 18} + hours{15};
    ActivityState state;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        space_calls::ActivityEvent e;
        e.entry.id = bench_id(5000 + i);
        e.entry.actor = bench_id(i % 41);  // one in 41 is nobody of the space
        e.entry.action = actions[i % 8];
        const std::string group = sync::uuid_text(bench_id(1000 + i % 12));
        // 7 and 40 share no factor, so any 40 events in a row name all 40 people: 0, 7, 14 and so
        // on.
        const std::string person = sync::uuid_text(bench_id((i * 7) % 40));
        if (e.entry.action.starts_with("item.")) {
            e.entry.target = sync::ActivityTarget{"item", sync::uuid_text(bench_id(9000 + i))};
            e.item_title = "Item " + std::to_string(i);
        } else if (e.entry.action.starts_with("group.") || e.entry.action.starts_with("member.")) {
            e.entry.target = sync::ActivityTarget{"user", person};
        }
        // Every event carries the same set of keys, whatever its action.
        e.entry.details = nlohmann::ordered_json{{"group", group},
                                                 {"granteeType", "group"},
                                                 {"granteeId", group},
                                                 {"policy", "memberExport"},
                                                 {"enabled", i % 2 == 0},
                                                 {"to", "admin"},
                                                 {"email", "new@example.com"},
                                                 {"name", "Renamed"}};
        // Newest first: the last event, 999, lies 3,996 minutes back, at 20:24 UTC on 15 December.
        e.at = now - minutes(i * 4);  // about three days
        state.events.push_back(std::move(e));
    }
    state.cursor = "next";
    // A fixed offset of three hours behind UTC keeps the result independent of the machine's own
    // time zone.
    const LocalZone zone{[](sys_seconds) { return seconds{-3 * 3600}; }};
    for (auto _ : bench) {
        auto view = activity_view(state, context, now, zone);
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_ActivityView)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrava::settings::activity

BENCHMARK_MAIN();
