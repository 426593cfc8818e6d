// `KestravaAutoFill`: the request it reads on standard input (one of six entry points), what
// each entry asks of the application, the one line it prints at the end, and its texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/autofill/messages.hpp"

namespace kestrava::autofill {

enum class Entry : std::uint8_t {
    CredentialList,
    PasskeyList,
    CodeList,
    ProvideCredential,
    ProvideWithoutUserInteraction,
    PasskeyRegistration,
};

struct ProgramRequest {
    Entry entry = Entry::CredentialList;
    std::vector<std::string> sites;
    std::optional<PasskeyAsk> passkey;
    bool code = false;
    std::optional<std::string> item;
};

// {"entry": ..., "sites": [...], "passkey": {...}, "code": bool, "item": text}: "entry"
// required, the rest optional (null counts as absent for passkey and item); a known member
// twice, a wrong type or trailing text make it invalid. Unknown members are skipped.
[[nodiscard]] std::optional<ProgramRequest> parse_program_request(std::string_view text);

// The cancellation codes: failed, cancelled by the user, the user's interaction required.
inline constexpr int kFailed = 0;
inline constexpr int kUserCanceled = 1;
inline constexpr int kInteractionRequired = 100;

// What an entry does: ask the user through a pick, fill without interface, or cancel at once.
struct AskStep {
    PickRequest pick;
};
struct FillStep {
    FillRequest fill;
};
struct CancelStep {
    int code = kFailed;
};
using EntryStep = std::variant<AskStep, FillStep, CancelStep>;
[[nodiscard]] EntryStep entry_step(const ProgramRequest& request);

// The request's end, decided once: later completions are ignored.
class Completion {
  public:
    // A pick's answer: the credential, or cancelled by the user for locked and cancelled.
    void answered_pick(const Answer& answer);
    // A fill's answer: the credential, or interaction required for locked and cancelled.
    void answered_fill(const Answer& answer);
    void cancel(int code);

    [[nodiscard]] bool finished() const { return finished_; }
    // The line to print (with its "\n") and the exit status: 0 completed, 1 cancelled.
    [[nodiscard]] const vault::SecretString& line() const { return line_; }
    [[nodiscard]] int status() const { return status_; }

  private:
    bool finished_ = false;
    vault::SecretString line_;
    int status_ = 1;
};

// "pt-BR" when the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not empty
// starts with "pt" in any case, else "en".
[[nodiscard]] std::string program_language(const std::function<const char*(const char*)>& getenv);

// The program's four texts in "en" or "pt-BR".
struct ProgramTexts {
    std::string choose, opening, open_again, in_front;
};
[[nodiscard]] ProgramTexts program_texts(std::string_view language);

}  // namespace kestrava::autofill
