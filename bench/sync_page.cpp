// Reading one page of the sync answer: 1,000 items (about 1.5 MB of JSON) into SyncJson.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "kestrava/sync/client/records.hpp"
#include "kestrava/vault/encoding/base64.hpp"

namespace {

// Builds one page of JSON text and times decode_record turning it into a SyncJson. The page is
// made once before the loop, so string building is not measured, and a failed or short read ends
// the run. uuid() returns its text already in quotes, ready to be spliced in as a whole JSON
// value; with them and the final zero it takes 39 of the 40 bytes in the buffer.
std::string uuid(unsigned n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "\"%08x-4455-4677-8899-aabbccddeeff\"", n);
    return buf;
}

std::string sync_page(std::size_t items) {
    std::vector<std::uint8_t> sealed(540);
    // The odd factor makes 256 different bytes before the pattern repeats: 7, 38, 69 and so on,
    // wrapping at i = 9 to 30.
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // Base64url text has no character that JSON must escape, so adding quotes is enough. The 540
    // bytes become 720 characters.
    const std::string ciphertext = "\"" + kestrava::vault::base64url_encode(sealed) + "\"";
    std::vector<std::uint8_t> sig(64, 0x5a), wrapped(80, 0x33);
    const std::string signature = "\"" + kestrava::vault::base64url_encode(sig) + "\"";
    const std::string wrapped_key = "\"" + kestrava::vault::base64url_encode(wrapped) + "\"";
    std::string out = R"({"cursor":1234,"more":true,"items":[)";
    for (std::size_t i = 0; i < items; ++i) {
        // The comma goes before every item but the first, so the array also stays valid JSON for
        // zero or one item.
        if (i) out += ',';
        const auto id = uuid(static_cast<unsigned>(i));
        out += R"({"id":)" + id + R"(,"owner":{"type":"user","id":)" + uuid(7) + R"(},"version":)" +
               std::to_string(i + 1) + R"(,"keyEpoch":1,"ciphertext":)" + ciphertext + R"(,"authorId":)" +
               uuid(7) + R"(,"signature":)" + signature +
               R"(,"updatedAt":"2026-12-16T10:00:00.000Z","rekeyPending":false,)" +
               R"("accessCount":1,"access":{"granteeType":"user","granteeId":)" + uuid(7) +
               R"(,"permission":"manage","itemKeyEpoch":1,"granteeKeyEpoch":1,"wrappedKey":)" + wrapped_key +
               R"(,"grantedBy":)" + uuid(7) + R"(,"signature":)" + signature + "}}";
    }
    out +=
        R"(],"removed":[],"records":[],"changed":["device"],"people":[],"backup":{"invitations":[],"keeping":[]},)"
        R"("spaces":[],"groups":[],"everyone":[]})";
    return out;
}

void BM_ReadSyncPage(benchmark::State& state) {
    const std::string page = sync_page(1000);
    for (auto _ : state) {
        auto r = kestrava::sync::decode_record<kestrava::sync::SyncJson>(page);
        if (!r || r->items.size() != 1000) std::abort();
        benchmark::DoNotOptimize(r);
    }
    // Total bytes read over all rounds, from which the library reports throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ReadSyncPage)->Unit(benchmark::kMillisecond);

}  // namespace
