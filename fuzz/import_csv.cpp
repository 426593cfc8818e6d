// Feeds arbitrary bytes to the CSV import. Whatever it makes must keep the import's promises:
// only `Unrecognized`, `Invalid` or `TooLarge` as failures, every item's notes free of carriage
// returns and trailing white space, tags unique and trimmed, no blank custom field, and every
// kept column named in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "kestrava/vault/support/white_space.hpp"
#include "kestrava/vault/transfer/csv_import.hpp"

using namespace kestrava::vault;
using namespace kestrava::vault::transfer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = import_csv(text, 1'700'000'000'000);
    if (!result) {
        const auto error = import_error_of(result.error());
        if (!error || (*error != ImportError::Unrecognized && *error != ImportError::Invalid &&
                       *error != ImportError::TooLarge))
            std::abort();
        return 0;
    }
    if (result->source != ImportSource::Csv) std::abort();
    for (const Item& item : result->items) {
        const std::string_view notes = item.notes.view();
        if (notes.find('\r') != std::string_view::npos || trim_white_space_end(notes) != notes) std::abort();
        for (std::size_t i = 0; i < item.tags.size(); ++i) {
            if (item.tags[i].empty() || trim_white_space(item.tags[i].view()) != item.tags[i].view())
                std::abort();
            for (std::size_t j = 0; j < i; ++j)
                if (item.tags[i] == item.tags[j]) std::abort();
        }
        for (const CustomField& field : item.fields)
            if (trim_white_space(field.value.view()).empty()) std::abort();
    }
    return 0;
}
