// Helpers shared by the tests of the import readers: their clock, the sample files under
// data/import and plain views of an item's lists for comparing.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault::transfer::test {

// The clock every import test reads at.
inline constexpr std::int64_t kNow = 1'734'000'000'000;
inline constexpr auto kConcealed = CustomFieldKind::Concealed;

inline std::string import_fixture(const std::string& name) {
    std::ifstream in(std::string(KESTRAVA_SOURCE_DIR) + "/vault-core/tests/data/import/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> texts(const SecretVector<SecretString>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.emplace_back(s.view());
    return out;
}

// (label, value, kind) of each custom field, in order.
using FieldView = std::tuple<std::string, std::string, CustomFieldKind>;
inline std::vector<FieldView> field_views(const Item& item) {
    std::vector<FieldView> out;
    for (const auto& f : item.fields)
        out.emplace_back(std::string(f.label.view()), std::string(f.value.view()), f.kind);
    return out;
}

}  // namespace kestrava::vault::transfer::test
