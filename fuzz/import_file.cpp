// Feeds arbitrary bytes to the import window's format decision and the importer it picks. A
// backup must come back exactly as given; a failure is only one of the file kinds; a parsed
// result carries the source of the reader that made it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "transfer/import_read.hpp"

using namespace kestrava;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto outcome = transfer::read_import_bytes(vault::SecretString(bytes), 1'700'000'000'000);
    if (const auto* backup = std::get_if<transfer::ReadNeedsPassword>(&outcome)) {
        if (backup->bytes.view() != bytes) std::abort();
    } else if (const auto* failed = std::get_if<transfer::ReadFailed>(&outcome)) {
        if (failed->error == transfer::ImportError::WrongPassword ||
            failed->error == transfer::ImportError::NewerVersion ||
            failed->error == transfer::ImportError::Unreadable)
            std::abort();
    } else if (std::holds_alternative<transfer::ReadStopped>(outcome)) {
        std::abort();  // nothing asked it to stop
    } else {
        const auto& parsed = std::get<transfer::ReadParsed>(outcome);
        if (parsed.result.source == transfer::ImportSource::Backup) std::abort();
        const bool zip = size >= 4 && bytes.starts_with(std::string_view("PK\x03\x04", 4));
        if (zip != (parsed.result.source == transfer::ImportSource::OnePassword)) std::abort();
    }
    return 0;
}
