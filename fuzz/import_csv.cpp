// Feeds arbitrary bytes to the CSV import. Whatever it makes must keep the import's promises:
// only `Unrecognized` or `Invalid` as failures, every item's notes free of CR LF and trailing
// white space, tags unique and trimmed, only concealed custom fields.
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
        const auto* error = std::get_if<ImportError>(&result.error());
        if (error == nullptr || (*error != ImportError::Unrecognized && *error != ImportError::Invalid)) std::abort();
        return 0;
    }
    if (result->source != ImportSource::Csv) std::abort();
    for (const Item& item : result->items) {
        const std::string_view notes = item.notes.view();
        if (notes.find("\r\n") != std::string_view::npos || trim_white_space_end(notes) != notes) std::abort();
        for (std::size_t i = 0; i < item.tags.size(); ++i) {
            if (item.tags[i].empty() || trim_white_space(item.tags[i].view()) != item.tags[i].view()) std::abort();
            for (std::size_t j = 0; j < i; ++j)
                if (item.tags[i] == item.tags[j]) std::abort();
        }
        for (const CustomField& field : item.fields)
            if (field.kind != CustomFieldKind::Concealed || trim_white_space(field.value.view()).empty()) std::abort();
    }
    return 0;
}
