// Import files made in memory for the import benchmarks, and the kernel's count of this
// process's memory.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrava::bench {

// Resident memory in bytes: "VmRSS" now, "VmHWM" its peak since the last reset.
inline std::size_t status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// A 1Password export (.1pux): a stored zip holding `document` as its "export.data". The reader
// checks the CRC-32, so it is computed.
inline std::string stored_1pux(const std::string& document) {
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

// One 1Password entry of 280,000 section fields (about 16 MiB).
inline std::string onepux_many_fields() {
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

// The header of a manager's export of 998 columns no role takes besides a name and a password
// (the most fields a record may have).
inline std::string wide_csv_header() {
    std::string header = "name,password";
    for (int c = 0; c < 998; ++c) header += ",Column " + std::to_string(c);
    return header + "\n";
}

// Row `i` of that export, with values long enough that a 16 MiB file stays within the import's
// budget of kept values.
inline std::string wide_csv_long_row(std::size_t i) {
    std::string row = "Site " + std::to_string(i) + ",pw";
    for (std::size_t c = 0; c < 998; ++c)
        row += ",value " + std::to_string(100'000 + (i * 998 + c) % 900'000);
    return row + "\n";
}

}  // namespace kestrava::bench
