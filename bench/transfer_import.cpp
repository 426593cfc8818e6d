// Importing 10,000 logins from a browser's CSV export and from a Bitwarden JSON export (each
// with a site, a user name, a password, notes and a one-time code on every fourth).
// A .1pux archive of 10,000 logins (a user name, a password, two sites, a section with a one-time
// code and a concealed field, notes and a tag) is taken apart, read and converted; the archive is
// built once with libarchive.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kestrava/vault/transfer/bitwarden_import.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"
#include "kestrava/vault/transfer/onepux.hpp"

namespace {

using namespace kestrava::vault::transfer;

// Generates three export texts in memory and times the importer for each format on them. The
// builders run once before their loops, so only parsing and conversion are measured. Each round
// must return as many items as were written, which makes the builders and the checks depend on the
// same count. The third format is first packed into a zip archive by zip_of().
constexpr std::size_t kLogins = 10'000;
// One fixed time for both importers that take it, so every round and every run gets the same
// input.
constexpr std::int64_t kNow = 1'700'000'000'000;

std::string csv_export(std::size_t n) {
    std::string text = "name,url,username,password,note,totp\n";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        // The password contains a comma and is therefore quoted; without the quotes the row would
        // have a seventh field, and the note and code would move one column to the right.
        text += "Site " + k + ",https://login.site" + k + ".example/signin,user" + k +
                "@example.com,\"Xk3#pL9q!v,R2-mT7zW4e\",Recovery questions are in the safe.," +
                (i % 4 == 0 ? "JBSWY3DPEHPK3PXP" : "") + "\n";
    }
    return text;
}

// All items carry the same id and the one folder declared in the header. The check for kLogins
// results thus holds only if the importer keeps items with equal ids apart.
std::string bitwarden_export(std::size_t n) {
    std::string text = R"({"encrypted":false,"folders":[{"id":"f1","name":"Work"}],"items":[)";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        if (i > 0) text += ',';
        // The pieces are joined without escaping, which works because none of the inserted values
        // contains a quote or a backslash. A code is written with its own quotes, since the other
        // case is the bare word null.
        text +=
            R"({"passwordHistory":null,"revisionDate":"2024-03-02T10:20:30.456Z","creationDate":"2024-01-15T08:00:00.000Z",)"
            R"("deletedDate":null,"id":"b7e1a2c4-0d3f-4e5a-8b6c-7d8e9f0a1b01","organizationId":null,"folderId":"f1",)"
            R"("type":1,"reprompt":0,"name":"Site )" +
            k +
            R"(","notes":"Recovery questions are in the safe.",)"
            R"("favorite":false,"login":{"fido2Credentials":[],"uris":[{"match":null,"uri":"https://login.site)" +
            k + R"(.example/signin"}],"username":"user)" + k +
            R"(@example.com","password":"Xk3#pL9q!vR2-mT7zW4e","totp":)" +
            (i % 4 == 0 ? R"("JBSWY3DPEHPK3PXP")" : "null") + R"(},"collectionIds":null})";
    }
    text += "]}";
    return text;
}

void BM_ImportCsvTenThousandLogins(benchmark::State& state) {
    const std::string text = csv_export(kLogins);
    for (auto _ : state) {
        auto result = import_csv(text, kNow);
        // A result with fewer items is reported as an error too, so skipped rows cannot make the
        // import look fast.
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

// Nests the items in one vault of one account. Every entry has its own uuid, made from its number,
// and two site addresses, of which the first repeats the main one.
std::string export_document(std::size_t n) {
    std::string doc =
        R"({"accounts":[{"attrs":{"name":"Bench"},"vaults":[{"attrs":{"name":"Personal"},"items":[)";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        if (i > 0) doc += ',';
        doc +=
            R"({"uuid":"entry)" + k +
            R"(","favIndex":0,"createdAt":1700000000,"updatedAt":1700000100,"state":"active",)"
            R"("categoryUuid":"001","details":{"loginFields":[)"
            R"({"value":"user)" +
            k +
            R"(@example.com","id":"","name":"email","fieldType":"E","designation":"username"},)"
            R"({"value":"Xk3#pL9q!vR2-mT7zW4e","id":"","name":"password","fieldType":"P","designation":"password"}],)"
            R"("notesPlain":"Recovery questions are in the safe.","sections":[{"title":"Security","name":"sec","fields":[)"
            R"({"title":"one-time password","id":"TOTP_1","value":{"totp":"JBSWY3DPEHPK3PXP"},"guarded":false},)"
            R"({"title":"PIN","id":"pin","value":{"concealed":"1234"},"guarded":true}]}],"passwordHistory":[]},)"
            R"("overview":{"subtitle":"user)" +
            k + R"(@example.com","title":"Site )" + k + R"(","url":"https://login.site)" + k +
            R"(.example/signin","urls":[{"label":"","url":"https://login.site)" + k +
            R"(.example/signin"},{"label":"","url":"https://www.site)" + k +
            R"(.example"}],"ps":80,"tags":["work"]}})";
    }
    // Closes, from the inside out, the items array, the vault, the vaults array, the account, the
    // accounts array and the document.
    doc += "]}]}]}";
    return doc;
}

// Packs the document as the single entry of a zip archive in memory. libarchive writes straight
// into out through the pointer it is given, so the vector must not be resized until the archive is
// closed.
std::vector<std::uint8_t> zip_of(const std::string& doc) {
    // The extra 1 MiB leaves room for the zip headers even if the data does not shrink.
    std::vector<std::uint8_t> out(doc.size() + (1 << 20));
    std::size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), out.size(), &used);
    archive_entry* e = archive_entry_new();
    // The 1pux format keeps its JSON under this entry name.
    archive_entry_set_pathname(e, "export.data");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written, and libarchive accepts no more data for
    // the entry than it states.
    archive_entry_set_size(e, static_cast<la_int64_t>(doc.size()));
    archive_write_header(a, e);
    archive_write_data(a, doc.data(), doc.size());
    archive_entry_free(e);
    // Closing writes the zip's central directory, so used is final only after this, and the vector
    // is cut to it below.
    archive_write_close(a);
    archive_write_free(a);
    out.resize(used);
    return out;
}

void BM_Import1puxTenThousandLogins(benchmark::State& state) {
    // Inside this function the name archive means these bytes and hides the libarchive type.
    const std::vector<std::uint8_t> archive = zip_of(export_document(10'000));
    for (auto _ : state) {
        auto result = onepux::parse_1pux_export(archive);
        if (!result || result->items.size() != 10'000) state.SkipWithError("import failed");
        benchmark::DoNotOptimize(result);
    }
    state.counters["archive_bytes"] = static_cast<double>(archive.size());
}
BENCHMARK(BM_Import1puxTenThousandLogins)->Unit(benchmark::kMillisecond);

}  // namespace
