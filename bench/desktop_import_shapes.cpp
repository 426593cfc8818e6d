// Reading a 16 MiB import file of each hostile or heavy shape through to the preview (the
// format decision, the reader, the comparison with an empty vault), with the time and the
// peak resident memory it takes above what the process held before the file was read. Each
// shape must stay under 5 s and under 10 times the file's size; a shape past a cap must be
// refused as too large, quickly. Run one shape a process (--benchmark_filter=/csv_tiny_rows/):
// memory an earlier shape gave back stays resident and would hide the next one's peak.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench_import_files.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "transfer/import_read.hpp"
#include "transfer/new_items.hpp"

namespace {

using namespace kestrava;

constexpr std::size_t kFileBytes = 16u << 20;
constexpr std::int64_t kNow = 1'700'000'000'000;

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Repeats `piece(i)` until the text holds about kFileBytes, between a head and a tail.
template <typename F>
std::string filled(std::string head, F&& piece, std::string_view tail) {
    std::string text = std::move(head);
    for (std::size_t i = 0; text.size() + tail.size() < kFileBytes; ++i) text += piece(i);
    text += tail;
    return text;
}

std::string bitwarden_logins() {
    return filled(
        R"({"encrypted":false,"folders":[],"items":[)",
        [](std::size_t i) {
            const std::string k = std::to_string(i);
            return std::string(i ? "," : "") +
                   R"({"id":"b7e1a2c4-0d3f-4e5a-8b6c-7d8e9f0a1b01","type":1,"name":"Site )" + k +
                   R"(","notes":"Recovery questions are in the safe.","favorite":false,"login":{"uris":[{"uri":"https://login.site)" +
                   k + R"(.example/"}],"username":"user)" + k +
                   R"(@example.com","password":"Xk3#pL9q!vR2-mT7zW4e","totp":null},"collectionIds":null,"passwordHistory":null})";
        },
        "]}");
}

std::string bitwarden_one_title() {
    // About 100,000 items of one title, differing in their user names.
    std::string text = R"({"items":[)";
    for (std::size_t i = 0; i < 100'000; ++i) {
        text += std::string(i ? "," : "") + R"({"type":1,"name":"Same title","notes":")" +
                std::string(90, 'n') + R"(","login":{"username":"user)" + std::to_string(i) +
                R"(","password":"pw"}})";
    }
    return text + "]}";
}

std::string onepux_logins() {
    const std::string document = filled(
        R"({"accounts":[{"vaults":[{"attrs":{"name":"Private"},"items":[)",
        [](std::size_t i) {
            const std::string k = std::to_string(i);
            return std::string(i ? "," : "") + R"({"uuid":"u)" + k +
                   R"(","createdAt":1700000000,"updatedAt":1700000000,"state":"active","categoryUuid":"001",)"
                   R"("details":{"loginFields":[{"value":"user)" +
                   k +
                   R"(","name":"username","fieldType":"T","designation":"username"},)"
                   R"({"value":"pw)" +
                   k +
                   R"(","name":"password","fieldType":"P","designation":"password"}],"notesPlain":"A note",)"
                   R"("sections":[{"title":"More","fields":[{"title":"PIN","id":"pin","value":{"concealed":"1234"}}]}]},)"
                   R"("overview":{"title":"Site )" +
                   k + R"(","url":"https://site)" + k + R"(.example","tags":["work"]}})";
        },
        "]}]}]}");
    return bench::stored_1pux(document);
}

std::string csv_tiny_rows() {
    return filled(
        "name,password\n", [](std::size_t i) { return "a" + std::to_string(i % 10) + ",b\n"; }, "");
}

std::string csv_row_of_commas() {
    return "name,password\nA," + std::string(kFileBytes - 17, ',') + "\n";
}

std::string csv_one_huge_note() {
    return "name,password,notes\nA,pw,\"" + std::string(kFileBytes - 30, 'x') + "\"\n";
}

// A manager's export of 998 columns no role takes besides a name and a password (the most
// fields a record may have): every value of them is kept as a custom field of its row.
std::string csv_wide_kept_columns() {
    return filled(
        bench::wide_csv_header(),
        [](std::size_t i) {
            std::string row = "Site " + std::to_string(i) + ",pw";
            for (int c = 0; c < 998; ++c) row += ",v" + std::to_string(c % 100);
            return row + "\n";
        },
        "");
}

// The same columns with values long enough that the file stays within the import's budget of
// kept values: every one of them is read, kept and compared.
std::string csv_wide_kept_long_values() {
    return filled(bench::wide_csv_header(), bench::wide_csv_long_row, "");
}

std::string onepux_many_fields() {
    return bench::onepux_many_fields();
}

void read_to_preview(benchmark::State& state, std::string (*make)()) {
    const std::size_t before_file = bench::status_bytes("VmRSS:");
    const std::string text = make();
    std::size_t peak = 0, items = 0;
    bool refused = false;
    for (auto _ : state) {
        state.PauseTiming();
        vault::SecretString bytes(text);
        reset_peak();
        state.ResumeTiming();
        auto outcome = transfer::read_import_bytes(std::move(bytes), kNow);
        if (auto* parsed = std::get_if<transfer::ReadParsed>(&outcome)) {
            auto preview =
                transfer::select_new_items("export", std::move(parsed->result), transfer::VaultSnapshot{},
                                           [] { return vault::new_item_id(); });
            items = preview ? preview->items.size() : 0;
        } else {
            refused = true;
        }
        state.PauseTiming();
        peak = std::max(peak, bench::status_bytes("VmHWM:"));
        state.ResumeTiming();
    }
    // The text kept for the next round is not the import's: the copy it reads from is.
    const double above = peak > before_file + text.size() ? double(peak - before_file - text.size()) : 0.0;
    state.counters["file_MiB"] = double(text.size()) / double(1 << 20);
    state.counters["peak_MiB"] = above / double(1 << 20);
    state.counters["peak_per_file_byte"] = above / double(text.size());
    state.counters["items"] = double(items);
    state.counters["refused"] = refused ? 1 : 0;
}

}  // namespace

BENCHMARK_CAPTURE(read_to_preview, onepux_logins, onepux_logins)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, bitwarden_logins, bitwarden_logins)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, bitwarden_100k_one_title, bitwarden_one_title)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, csv_tiny_rows, csv_tiny_rows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, csv_row_of_commas, csv_row_of_commas)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, csv_one_huge_note, csv_one_huge_note)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, csv_wide_kept_columns, csv_wide_kept_columns)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, csv_wide_kept_long_values, csv_wide_kept_long_values)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(read_to_preview, onepux_many_fields, onepux_many_fields)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
