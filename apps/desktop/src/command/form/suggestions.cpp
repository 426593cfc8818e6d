// The e-mail and address suggestion lists of the form.
#include "command/form/suggestions.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "command/form/country_picker.hpp"
#include "command/form/form_state.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::form {

namespace {

// Filters, highlights and applies the suggestions for e-mail and address inputs. The e-mail list
// is never stored: it is recomputed from the typed text on each call, so the highlight is only an
// index that has to be checked against the current rows. Address suggestions are kept in
// address_lookup, and picking one asks the places service for the full address, which later fills
// the inputs. That answer is applied only while its pending task is alive.
std::size_t wrapped(std::size_t index, int step, std::size_t n) {
    const auto count = static_cast<std::ptrdiff_t>(n);
    // Callers rule out n = 0, which would break both the clamp and the modulo. An index left over
    // from a longer list is first pulled to the last row. With n = 3, index 0 and step -1, at is
    // -1 and (-1 % 3 + 3) % 3 gives 2.
    const auto at = static_cast<std::ptrdiff_t>(std::min(index, n - 1)) + step;
    return static_cast<std::size_t>((at % count + count) % count);
}

// The Enter slot of the e-mail list: whether a highlighted row was taken.
bool pick_highlighted_email(ItemForm& form) {
    const auto code = focused_email_field(form);
    if (!code || !form.email_query_active) return false;
    // Typing may have shortened the list since the row was highlighted; then nothing is taken and
    // the caller learns it from false.
    if (form.email_choice >= email_suggestions(form, *code).size()) return false;
    apply_email_suggestion(form, form.email_choice);
    return true;
}

// One row per part of the address: where its text is, the field code it goes to, and whether it
// replaces what the field holds. Only code 18 keeps text the user typed.
struct AddressPart {
    std::string ResolvedAddress::*text;
    std::uint8_t code;
    bool overwrites;
};
constexpr std::array<AddressPart, 6> kAddressParts = {{
    {&ResolvedAddress::line1, 17, true},
    {&ResolvedAddress::line2, 18, false},
    {&ResolvedAddress::city, 19, true},
    {&ResolvedAddress::region, 20, true},
    {&ResolvedAddress::postal_code, 21, true},
    {&ResolvedAddress::country, 22, true},
}};

}  // namespace

std::string new_places_token(const FormServices& services) {
    if (services.new_session_token) return services.new_session_token();
    return vault::item_id_text(vault::new_item_id());
}

void install_lookups(ItemForm& form) {
    // The slots read the highlighted index when they are called, not when they are installed.
    form.pick_country = [](ItemForm& f) { pick_country(f, f.country_choice); };
    form.pick_address = [](ItemForm& f) { pick_address_suggestion(f, f.address_lookup.highlighted); };
    form.pick_email = pick_highlighted_email;
}

std::vector<EmailSuggestion> email_suggestions(const ItemForm& form, std::uint8_t code) {
    if ((code != 0 && code != 13) || form.email_suggestions_closed) return {};
    // The typed text and the addresses are item text: their lower-case copies are wiped.
    std::string typed = lower_case(vault::trim_white_space(field_input_text(form, code)));
    std::vector<EmailSuggestion> out;
    bool typed_in_full = false;
    if (!typed.empty() && !has_white_space(typed)) {
        for (const auto& known : form.email_suggestions) {
            std::string address = lower_case(known.address);
            typed_in_full = typed_in_full || address == typed;
            if (!typed_in_full && out.size() < kMaxEmailSuggestions && address.starts_with(typed))
                out.push_back(known);
            vault::wipe_text(address);
        }
    }
    vault::wipe_text(typed);
    if (typed_in_full) return {};
    return out;
}

std::optional<std::uint8_t> focused_email_field(const ItemForm& form) {
    if (form.focus.kind != FocusKind::Field) return std::nullopt;
    const auto code = static_cast<std::uint8_t>(form.focus.key);
    // Codes 0 and 13 are the ones with e-mail suggestions. Requiring the input to exist is what
    // lets apply_email_suggestion use at() without a further check.
    if ((code != 0 && code != 13) || !form.field_inputs.contains(code)) return std::nullopt;
    return code;
}

bool move_email_highlight(ItemForm& form, std::uint8_t code, int step) {
    const std::size_t n = email_suggestions(form, code).size();
    if (n == 0) return false;
    if (form.email_query_active) {
        form.email_choice = wrapped(form.email_choice, step, n);
    } else {
        // With no row highlighted yet, a step down enters at the first row and a step up at the
        // last: of 3 rows, step -1 picks index 2.
        form.email_choice = step > 0 ? 0 : n - 1;
    }
    form.email_query_active = true;
    request_redraw(form);
    return true;
}

void apply_email_suggestion(ItemForm& form, std::size_t index) {
    const auto code = focused_email_field(form);
    if (!code) return;
    // A copy of the rows, so the chosen address does not depend on the input text that is about to
    // be replaced.
    const auto rows = email_suggestions(form, *code);
    if (index >= rows.size()) return;
    set_input_text(form.field_inputs.at(*code), rows[index].address);
    form.field_errors.erase(*code);
    form.email_query_active = false;
    request_redraw(form);
}

bool move_address_highlight(ItemForm& form, int step) {
    const std::size_t n = form.address_lookup.suggestions.size();
    if (n == 0) return false;
    form.address_lookup.highlighted = wrapped(form.address_lookup.highlighted, step, n);
    request_redraw(form);
    return true;
}

void pick_address_suggestion(ItemForm& form, std::size_t index) {
    auto& lookup = form.address_lookup;
    if (index >= lookup.suggestions.size()) return;
    // Copied before the list is cleared, which destroys the original string.
    const std::string place_id = lookup.suggestions[index].place_id;
    // This request uses up the current token; the next search starts with a new one.
    const std::string token = std::exchange(lookup.session_token, new_places_token(form.services));
    lookup.suggestions.clear();
    lookup.highlighted = 0;
    // Replacing the task also cancels an earlier request, so its late answer cannot overwrite this
    // choice. It is set up before the call, so an answer given at once is accepted too.
    lookup.pending = std::make_unique<PendingTask>();
    std::weak_ptr<bool> flag = lookup.pending->flag();
    ItemForm* target = &form;
    const bool asked =
        form.services.places && form.services.places->resolve_place(
                                    place_id, token, [flag, target](std::optional<ResolvedAddress> address) {
                                        auto alive = flag.lock();
                                        if (alive && *alive && address)
                                            apply_resolved_address(*target, *address);
                                    });
    if (!asked) lookup.pending.reset();
    request_redraw(form);
}

void apply_resolved_address(ItemForm& form, const ResolvedAddress& address) {
    form.address_filling = true;
    std::map<std::uint8_t, std::string> filled;
    for (const AddressPart& part : kAddressParts) {
        const std::string& text = address.*part.text;
        auto input = form.field_inputs.find(part.code);
        // Parts the service left empty, and parts this form has no input for, leave the form as it
        // is.
        if (text.empty() || input == form.field_inputs.end()) continue;
        const std::string_view current = input->second.text.view();
        const auto last = form.last_address_fill.find(part.code);
        // A field that does not overwrite is written when it is blank or still holds exactly what
        // the last fill put there. If that was "Floor 2", an untouched "Floor 2" is replaced, but
        // an edited "Floor 3" stays.
        const bool write = part.overwrites || vault::trim_white_space(current).empty() ||
                           (last != form.last_address_fill.end() && last->second == current);
        if (!write) continue;
        set_input_text(input->second, text);
        filled.emplace(part.code, text);
    }
    form.address_filling = false;
    // Holds only what this fill wrote, so a field it skipped counts as the user's own text next
    // time.
    form.last_address_fill = std::move(filled);
    request_redraw(form);
}

}  // namespace kestrava::command::form
