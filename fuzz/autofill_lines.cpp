// The AutoFill link's readers over any bytes: the application's request line, the program's
// reading of a reply line and the program's standard-input request. None may crash; a request
// that reads must write back a line that reads the same, and every reply reading gives one of
// the answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kestrava/autofill/app_link.hpp"
#include "kestrava/autofill/messages.hpp"
#include "kestrava/autofill/provider.hpp"
#include "kestrava/autofill/site.hpp"

using namespace kestrava::autofill;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto request = parse_autofill_request(text)) {
        const auto line = request_line(*request);
        const auto again = parse_autofill_request(line.view());
        if (!again || again->index() != request->index()) std::abort();
        if (const auto* pick = std::get_if<PickRequest>(&*request))
            (void)request_site(pick->sites, pick->passkey);
    }
    const auto reply = read_reply(text);
    if (reply.answer.index() >= std::variant_size_v<Answer>) std::abort();
    (void)reply_line(reply.answer);
    if (auto program = parse_program_request(text)) (void)entry_step(*program);
    return 0;
}
