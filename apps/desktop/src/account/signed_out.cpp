// The signed-out mark and its file.
#include "account/signed_out.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "files/private_files.hpp"

namespace kestrava::account {

// Keeps the signed-out mark twice: as flags in the account state, which the readers use, and as a
// small JSON file. Both setters change the flags before they write, so a failed write still leaves
// this run marked. The mark has two stages, unconfirmed and confirmed, and the device question
// gives its answer without changing either.
bool is_signed_out(const AccountState& state) {
    return state.signed_out.load();
}

namespace {

// Writes the time of this call, so confirming records a new time. The "confirmed" key is left out,
// not set to false, for a first answer.
bool write_signed_out(AccountState& state, bool confirmed) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    // A four-digit year gives 20 characters and the terminator, 21 of the 32 bytes.
    char when[32] = {};
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string text =
        std::string("{\"signedOutAt\":\"") + when + "\"" + (confirmed ? ",\"confirmed\":true" : "") + "}\n";
    if (auto made = files::make_private_dir(state.signed_out_path.parent_path()); !made) return false;
    if (auto written = files::write_private_file(state.signed_out_path, text); !written) {
        std::fprintf(stderr, "kestrava: could not keep the sign-out: %s\n",
                     files::error_text(written.error()).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool keep_signed_out(AccountState& state) {
    state.signed_out = true;
    return write_signed_out(state, false);
}

bool signed_out_confirmed(const AccountState& state) {
    return state.signed_out_confirmed.load();
}

bool confirm_signed_out(AccountState& state) {
    state.signed_out = true;
    state.signed_out_confirmed = true;
    return write_signed_out(state, true);
}

CallResult<bool> ask_device_registered(AccountState& state) {
    // The cached session would answer for the service without asking it.
    forget_service_session(state);
    auto session = obtain_service_session(state);
    if (session) return true;
    // Only this code counts as a "no"; any other failure goes back as an error, so being offline
    // is not read as a removal.
    if (session.error() == CallError::of_code("device_revoked")) return false;
    return std::unexpected(session.error());
}

void forget_signed_out(AccountState& state) {
    std::error_code ec;
    // The error_code overload does not throw, and a file that is already gone sets no error.
    std::filesystem::remove(state.signed_out_path, ec);
    if (ec)
        std::fprintf(stderr, "kestrava: could not remove %s: %s\n", state.signed_out_path.c_str(),
                     files::error_text(ec).c_str());
    state.signed_out = false;
    state.signed_out_confirmed = false;
}

}  // namespace kestrava::account
