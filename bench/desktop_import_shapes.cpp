// Reading a 16 MiB import file of each hostile or heavy shape through to the preview (the
// format decision, the reader, the comparison with an empty vault), with the time and the
// peak resident memory it takes above what the process held before the file was read. Each
// shape must stay under 5 s and under 10 times the file's size; a shape past a cap must be
// refused as too large, quickly. Run one shape a process (--benchmark_filter=/csv_tiny_rows/):
// memory an earlier shape gave back stays resident and would hide the next one's peak.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "kestrava/vault/item/item_id.hpp"
#include "transfer/import_read.hpp"
#include "transfer/new_items.hpp"

namespace {

using namespace kestrava;

constexpr std::size_t kFileBytes = 16u << 20;
constexpr std::int64_t kNow = 1'700'000'000'000;

// A kernel's count of resident memory, in bytes: "VmRSS" now, "VmHWM" its peak since the
// last reset.
std::size_t status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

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

// A stored zip holding `document` as its "export.data"; the reader checks the CRC-32.
std::string stored_1pux(const std::string& document);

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
    return stored_1pux(document);
}

std::string stored_1pux(const std::string& document) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : document) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    std::string out, central;
    auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(char(v & 0xFF)), s.push_back(char(v >> 8));
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, std::uint16_t(v & 0xFFFF)), u16(s, std::uint16_t(v >> 16));
    };
    const std::string name = "export.data";
    const auto size = std::uint32_t(document.size());
    out += "PK\x03\x04";
    u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0);
    u32(out, crc), u32(out, size), u32(out, size), u16(out, std::uint16_t(name.size())), u16(out, 0);
    out += name + document;
    central += "PK\x01\x02";
    u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
    u32(central, crc), u32(central, size), u32(central, size), u16(central, std::uint16_t(name.size()));
    u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0), u32(central, 0);
    central += name;
    const auto central_at = std::uint32_t(out.size());
    out += central;
    out += "PK\x05\x06";
    u16(out, 0), u16(out, 0), u16(out, 1), u16(out, 1), u32(out, std::uint32_t(central.size())),
        u32(out, central_at);
    u16(out, 0);
    return out;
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
    std::string header = "name,password";
    for (int c = 0; c < 998; ++c) header += ",Column " + std::to_string(c);
    return filled(
        header + "\n",
        [](std::size_t i) {
            std::string row = "Site " + std::to_string(i) + ",pw";
            for (int c = 0; c < 998; ++c) row += ",v" + std::to_string(c % 100);
            return row + "\n";
        },
        "");
}

// One 1Password entry of 280,000 section fields.
std::string onepux_many_fields() {
    std::string document =
        R"({"accounts":[{"vaults":[{"attrs":{"name":"Private"},"items":[{"uuid":"u","categoryUuid":"001",)"
        R"("details":{"sections":[{"title":"More","fields":[)";
    for (std::size_t i = 0; i < 280'000; ++i) {
        const std::string k = std::to_string(i);
        document += std::string(i ? "," : "") + R"({"title":"f)" + k + R"(","id":"i)" + k +
                    R"(","value":{"string":"v)" + k + R"("}})";
    }
    document += R"(]}]},"overview":{"title":"Many"}}]}]}]})";
    return stored_1pux(document);
}

void read_to_preview(benchmark::State& state, std::string (*make)()) {
    const std::size_t before_file = status_bytes("VmRSS:");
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
        peak = std::max(peak, status_bytes("VmHWM:"));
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
BENCHMARK_CAPTURE(read_to_preview, onepux_many_fields, onepux_many_fields)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
