// Importing 10,000 logins from a browser's CSV export and from a Bitwarden JSON export (each
// with a site, a user name, a password, notes and a one-time code on every fourth).
#include <benchmark/benchmark.h>

#include <string>

#include "kestrava/vault/transfer/bitwarden_import.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"

namespace {

using namespace kestrava::vault::transfer;

constexpr std::size_t kLogins = 10'000;
constexpr std::int64_t kNow = 1'700'000'000'000;

std::string csv_export(std::size_t n) {
    std::string text = "name,url,username,password,note,totp\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        text += "Site " + k + ",https://login.site" + k + ".example/signin,user" + k +
                "@example.com,\"Xk3#pL9q!v,R2-mT7zW4e\",Recovery questions are in the safe.," +
                (i % 4 == 0 ? "JBSWY3DPEHPK3PXP" : "") + "\n";
    }
    return text;
}

std::string bitwarden_export(std::size_t n) {
    std::string text = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        if (i > 0) text += ',';
        text += R"({"passwordHistory":null,"revisionDate":"2024-03-02T10:20:30.456Z","creationDate":"2024-01-15T08:00:00.000Z",)"
                R"("deletedDate":null,"id":"b7e1a2c4-0d3f-4e5a-8b6c-7d8e9f0a1b01","organizationId":null,"folderId":"f1",)"
                R"("type":1,"reprompt":0,"name":"Site )" + k + R"(","notes":"Recovery questions are in the safe.",)"
                R"("favorite":false,"login":{"fido2Credentials":[],"uris":[{"match":null,"uri":"https://login.site)" + k +
                R"(.example/signin"}],"username":"user)" + k + R"(@example.com","password":"Xk3#pL9q!vR2-mT7zW4e","totp":)" +
                (i % 4 == 0 ? R"("JBSWY3DPEHPK3PXP")" : "null") + R"(},"collectionIds":null})";
    }
    text += "]}";
    return text;
}

void BM_ImportCsvTenThousandLogins(benchmark::State& state) {
    const std::string text = csv_export(kLogins);
    for (auto _ : state) {
        auto result = import_csv(text, kNow);
        if (!result || result->items.size() != kLogins) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ImportCsvTenThousandLogins)->Unit(benchmark::kMillisecond);

void BM_ImportBitwardenTenThousandLogins(benchmark::State& state) {
    const std::string text = bitwarden_export(kLogins);
    for (auto _ : state) {
        auto result = import_bitwarden_json(text, kNow);
        if (!result || result->items.size() != kLogins) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ImportBitwardenTenThousandLogins)->Unit(benchmark::kMillisecond);

}  // namespace
