// The fuzz targets linked into the replay program: each harness's entry points, renamed after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct FuzzTarget {
    std::string_view name;
    int (*test)(const std::uint8_t* data, std::size_t size);
    // Only some targets set themselves up first (a Qt application, say); null otherwise.
    int (*init)(int* argc, char*** argv);
};

const std::vector<FuzzTarget>& fuzz_targets();
