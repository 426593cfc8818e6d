// A fresh device identity.
#include "account/device_identity.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "kestrava/vault/crypto/signature.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::account {

namespace {

// Builds this computer's identity for an account: a random identifier, a signing key and a
// readable name. The name sources are read raw, then each text is checked for UTF-8 and trimmed
// before a fixed fallback order picks what to show. The trimming helpers return views into their
// argument, so the string behind them has to outlive the result. A failing random source ends the
// whole identity, while a missing name source just moves on to the next one.
std::string_view trim_name_text(std::string_view text) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The value of PRETTY_HOSTNAME in an environment-style file: bare, or in single or double
// quotes (a backslash in double quotes takes the next character as it is).
std::string pretty_host_name(std::string_view file) {
    std::string value;
    while (!file.empty()) {
        const auto end = file.find('\n');
        std::string_view line = trim_name_text(file.substr(0, end));
        file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        line.remove_prefix(16);
        // A later assignment replaces an earlier one, so the last in the file wins, even when it
        // is empty.
        value.clear();
        if (!line.empty() && (line.front() == '"' || line.front() == '\'')) {
            const char quote = line.front();
            // Starts after the opening quote and stops at the closing one, so text behind it is
            // dropped; without a closing quote the rest of the line is taken. "My \"lab\"" in
            // double quotes gives My "lab".
            for (std::size_t i = 1; i < line.size() && line[i] != quote; ++i) {
                if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
                value.push_back(line[i]);
            }
        } else {
            value = std::string(line);
        }
    }
    return value;
}

std::string read_small_file(const char* path) {
    std::string out;
    // A file that cannot be opened reads as empty text, which the name rules treat as absent.
    if (std::FILE* f = std::fopen(path, "re")) {
        char buffer[1024];
        std::size_t n = 0;
        while (out.size() < 16 * 1024 && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// Firmware that names no model fills the field with a placeholder.
bool names_a_model(std::string_view model) {
    static constexpr std::string_view kPlaceholders[] = {"To be filled by O.E.M.", "System Product Name",
                                                         "Default string", "Not Specified", "None"};
    if (model.empty()) return false;
    for (auto placeholder : kPlaceholders)
        if (model == placeholder) return false;
    return true;
}

std::string_view name_text_if_utf8(std::string_view text) {
    return vault::json_utf8_valid(text) ? trim_name_text(text) : std::string_view();
}

}  // namespace

std::string computer_name(const ComputerNameSources& sources) {
    const std::string pretty = pretty_host_name(sources.machine_info);
    if (const auto name = name_text_if_utf8(pretty); !name.empty()) return std::string(name);
    const auto host = name_text_if_utf8(sources.host_name);
    if (host.empty()) return "Linux";
    const auto model = name_text_if_utf8(sources.model);
    if (!names_a_model(model)) return std::string(host);
    return std::string(host) + " \u00b7 " + std::string(model);
}

std::string computer_name() {
    ComputerNameSources sources;
    sources.machine_info = read_small_file("/etc/machine-info");
    sources.model = read_small_file("/sys/class/dmi/id/product_name");
    // The zeroed buffer is one byte longer than the size passed on, so the text stays terminated
    // even if gethostname cuts a long name without ending it.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) == 0) sources.host_name = buffer;
    return computer_name(sources);
}

std::expected<DeviceIdentity, CallError> new_device_identity() {
    const auto failed = [] {
        std::fprintf(
            stderr, "kestrava: vault error: %s\n",
            vault::vault_error_message(vault::db::crypto_to_vault_error(vault::CryptoError::Random)).c_str());
        return std::unexpected(CallError::internal());
    };
    DeviceIdentity identity;
    if (!vault::try_random_bytes(identity.id.data(), identity.id.size())) return failed();
    // Sets the version and variant bits that mark a random UUID and keeps the other bits random: a
    // byte 6 of 0xFF becomes 0x4F, a byte 8 of 0xFF becomes 0xBF.
    identity.id[6] = static_cast<std::uint8_t>((identity.id[6] & 0x0F) | 0x40);
    identity.id[8] = static_cast<std::uint8_t>((identity.id[8] & 0x3F) | 0x80);
    auto key = vault::generate_signing_key();
    if (!key) return failed();
    identity.key = std::move(*key);
    identity.name = computer_name();
    return identity;
}

}  // namespace kestrava::account
