// Answering a waiting AutoFill request with the login the user chose: its password, a passkey
// assertion signed with the stored key, or its current one-time code. The answer goes only to
// the reply channel the request came with. Main thread; the vault's lock is held from the read
// through the signing and the save of a raised counter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/autofill/messages.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::autofill_answer {

// The passkey part of a request and the answers, as the AutoFill link's lines carry them.
using autofill::CodeAnswer;
using autofill::PasskeyAnswer;
using autofill::PasskeyAsk;
using autofill::PasswordAnswer;
// Every text lives in a zeroing buffer, so an answer dropped anywhere leaves no copy.
using AutofillAnswer = std::variant<PasswordAnswer, PasskeyAnswer, CodeAnswer>;

// The way back to the connection that waits for the answer (its thread writes the reply line).
class ReplyChannel {
  public:
    virtual ~ReplyChannel() = default;
    // Hands the answer over; false when the receiving side has gone (the answer is dropped).
    virtual bool send(AutofillAnswer answer) = 0;
};

struct AutofillRequest {
    bool code = false;  // the system asks for a one-time code
    std::optional<PasskeyAsk> passkey;
    std::shared_ptr<ReplyChannel> reply;
    std::optional<vault::Url> site;       // the web address the request is about
    std::uint64_t connection = 0;         // the AutoFill connection that waits
    std::optional<vault::ItemId> item;    // the item the request names
    std::optional<vault::ItemId> chosen;  // an item the user confirmed that could not answer yet
};

enum class AnswerKind : std::uint8_t { Password, Passkey, Code };
[[nodiscard]] AnswerKind answer_kind(const AutofillRequest& request);

struct AnswerServices {
    vault::db::SharedVault* vault = nullptr;
    std::function<void()> notify_vault_changed;
    // Writes the item with its raised counter; the vault's own save unless a test injects one.
    std::function<vault::db::VaultResult<void>(vault::db::OpenVault&, const vault::Item&)> save_item;
    // The one-time code now; the wall clock's code unless a test injects one.
    std::function<vault::SecretString(const vault::TotpRecord&)> code_now;
};

// True when an answer was built and handed to the request's own reply channel; false, with
// nothing sent, on every failure (locked vault, missing, trashed or non-login item, a hash that
// is not 32 bytes, no matching passkey, a signing failure, a counter that could not be saved,
// no one-time code for a code request, a receiver that has gone).
[[nodiscard]] bool answer_autofill_with_item(const AutofillRequest& request, const vault::ItemId& item,
                                             const AnswerServices& services);

// The AutoFill request that waits for the user's choice in the list; the AutoFill link keeps it
// as the application global of this name.
struct PendingAutofill {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::Pending";
    std::optional<AutofillRequest> request;
};

// The user chose `item` while a request waits: the request is used up when answered, and put
// back as pending when no answer could be sent.
enum class PendingOutcome : std::uint8_t { NoneWaited, Answered, PutBack };
PendingOutcome answer_pending_autofill(PendingAutofill& pending, const vault::ItemId& item,
                                       const AnswerServices& services);

}  // namespace kestrava::command::autofill_answer
