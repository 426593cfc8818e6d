// Phone numbers over libphonenumber's region metadata. The as-you-type grouping is our own:
// a format's template is made from a run of nines and filled slot by slot.
#include "kestrava/vault/phone/phone.hpp"

#include <phonenumbers/phonemetadata.pb.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

// libphonenumber exports its compiled-in metadata but installs no header for it.
namespace i18n::phonenumbers {
// Groups phone numbers while they are being typed, and formats finished ones through
// libphonenumber's own parser. The compiled-in metadata is read once into a table of regions that
// is constant from then on, so lookups can hand out pointers into it. For typed text, the region
// is found by code or by calling code, then its formats are tried in order: template_for turns one
// into a pattern of nines and format_as_typed fills in the digits. The first format that holds all
// the digits wins; if none does, the digits come back ungrouped.
int metadata_size();
const void* metadata_get();
}  // namespace i18n::phonenumbers

namespace kestrava::vault {
namespace {

namespace pn = i18n::phonenumbers;

// Both maps store positions in regions, not pointers, because the vector may move its elements
// while the table is being filled.
struct RegionTable {
    std::vector<CountryPhoneData> regions;
    std::map<std::string, std::size_t, std::less<>> by_code;
    std::unordered_map<std::uint16_t, std::vector<std::size_t>> by_calling_code;
};

// The metadata holds national-prefix rules with the prefix already written in; put "$NP" back
// so the prefix shows only when the user typed it.
std::string raw_prefix_rule(const std::string& rule, const std::string& national_prefix) {
    std::string out = rule;
    const auto first_group = out.find("$1");
    if (!national_prefix.empty()) {
        const auto at = out.find(national_prefix);
        // The prefix counts only in front of the first group. With prefix 0, the rule (0$1)
        // becomes ($NP$FG); with prefix 1, the rule $1 must not have the digit of its own group
        // marker replaced.
        if (at != std::string::npos && (first_group == std::string::npos || at < first_group)) {
            out.replace(at, national_prefix.size(), "$NP");
        }
    }
    if (const auto fg = out.find("$1"); fg != std::string::npos) out.replace(fg, 2, "$FG");
    return out;
}

PhoneNumberFormat format_of(const pn::NumberFormat& f, const std::string& national_prefix) {
    PhoneNumberFormat out;
    out.pattern = f.pattern();
    out.format = f.format();
    out.leading_digits_patterns.assign(f.leading_digits_pattern().begin(), f.leading_digits_pattern().end());
    // A rule that is present but empty counts as no rule, so template_for then puts a typed prefix
    // straight in front of the format.
    out.has_national_prefix_rule =
        f.has_national_prefix_formatting_rule() && !f.national_prefix_formatting_rule().empty();
    if (out.has_national_prefix_rule) {
        out.national_prefix_rule = raw_prefix_rule(f.national_prefix_formatting_rule(), national_prefix);
    }
    return out;
}

// Built on first use; C++ makes other threads wait until the initialisation is done.
const RegionTable& region_table() {
    static const RegionTable table = [] {
        RegionTable t;
        pn::PhoneMetadataCollection collection;
        // If the metadata cannot be read the table stays empty. Lookups then find nothing, and the
        // formatters return the input or its bare digits.
        if (!collection.ParseFromArray(pn::metadata_get(), pn::metadata_size())) return t;
        for (const auto& m : collection.metadata()) {
            // Non-geographic entities ("001") are no region.
            if (m.id().size() != 2 || m.country_code() <= 0 || m.country_code() > 0xFFFF) continue;
            CountryPhoneData d;
            d.region_code = m.id();
            d.calling_code = static_cast<std::uint16_t>(m.country_code());
            d.main_region = m.main_country_for_code();
            d.national_prefix = m.national_prefix();
            for (const auto& f : m.number_format())
                d.number_formats.push_back(format_of(f, d.national_prefix));
            for (const auto& f : m.intl_number_format()) {
                d.international_formats.push_back(format_of(f, d.national_prefix));
            }
            d.fixed_line_lengths.assign(m.fixed_line().possible_length().begin(),
                                        m.fixed_line().possible_length().end());
            d.mobile_lengths.assign(m.mobile().possible_length().begin(), m.mobile().possible_length().end());
            // The position is taken before the push, and d is moved last because both maps still
            // read its fields.
            const std::size_t index = t.regions.size();
            t.by_code.emplace(d.region_code, index);
            t.by_calling_code[d.calling_code].push_back(index);
            t.regions.push_back(std::move(d));
        }
        return t;
    }();
    return table;
}

// Compiled patterns, shared by all threads; a pattern is never removed once compiled.
const icu::RegexPattern* compiled(const std::string& pattern) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<icu::RegexPattern>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse_error;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parse_error, status));
        // A pattern that fails to compile is cached as null, so it is not tried again and callers
        // must check for null.
        if (U_FAILURE(status)) p.reset();
        it = cache.emplace(pattern, std::move(p)).first;
    }
    // The pointer stays valid after the lock is released: the map owns the pattern through a
    // unique_ptr, so growing the map does not move the pattern itself.
    return it->second.get();
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// National applies the national prefix and its rule; International leaves both out.
enum class Mode { National, International };

// The template of `f` for `national` digits, or none when the format does not apply.
std::optional<std::string> template_for(const PhoneNumberFormat& f, const std::string& national,
                                        std::optional<std::string_view> typed_prefix, Mode mode) {
    if (f.format == "NA") return std::nullopt;
    if (!f.leading_digits_patterns.empty()) {
        // The patterns get more specific as more digits are known: three digits use the first,
        // four the second, and the last one serves from then on. national must hold at least three
        // digits, which format_as_typed checks before calling.
        const std::size_t index = std::min(f.leading_digits_patterns.size() - 1, national.size() - 3);
        const auto* leading = compiled(f.leading_digits_patterns[index]);
        if (leading == nullptr) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(national);
        std::unique_ptr<icu::RegexMatcher> m(leading->matcher(subject, status));
        // lookingAt ties the match to the start but not to the end, since these patterns describe
        // only the leading digits.
        if (U_FAILURE(status) || !m->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    }
    const auto* pattern = compiled(f.pattern);
    if (pattern == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The pattern takes as many nines as it can, which gives the format's full size. For
    // (\d{2})(\d{4}) that is six nines, and the format $1 $2 turns them into 99 9999.
    const icu::UnicodeString nines(u"999999999999999");
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(nines, status));
    if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString matched = m->group(status);
    if (U_FAILURE(status)) return std::nullopt;

    std::string format = f.format;
    if (mode == Mode::National) {
        if (f.has_national_prefix_rule) {
            std::string rule = f.national_prefix_rule;
            const std::string prefix(typed_prefix.value_or(""));
            // Each search resumes behind the inserted prefix. Without a typed prefix the marker
            // simply disappears: ($NP$FG) becomes (0$1) after a typed 0, and ($1) otherwise.
            for (auto at = rule.find("$NP"); at != std::string::npos;
                 at = rule.find("$NP", at + prefix.size())) {
                rule.replace(at, 3, prefix);
            }
            for (auto at = rule.find("$FG"); at != std::string::npos; at = rule.find("$FG", at + 2)) {
                rule.replace(at, 3, "$1");
            }
            if (const auto at = format.find("$1"); at != std::string::npos) format.replace(at, 2, rule);
        } else if (typed_prefix) {
            // With no rule to place it, the typed prefix goes in front, or the user's digits would
            // vanish from the result.
            format.insert(0, *typed_prefix);
        }
    }
    // Matches again on just the nines that were taken. Replacing within all fifteen would leave
    // the unused ones behind as extra slots.
    std::unique_ptr<icu::RegexMatcher> again(pattern->matcher(matched, status));
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString filled = again->replaceFirst(icu::UnicodeString::fromUTF8(format), status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    filled.toUTF8String(out);
    return out;
}

// Gives none below three digits or when no format fits; the callers then show the plain digits.
std::optional<std::string> format_as_typed(const std::string& national,
                                           const std::vector<PhoneNumberFormat>& formats,
                                           const CountryPhoneData& region,
                                           std::optional<std::string_view> typed_prefix, Mode mode) {
    if (national.size() < 3) return std::nullopt;
    std::size_t min = 0;
    bool any = false;
    for (const auto* lengths : {&region.fixed_line_lengths, &region.mobile_lengths}) {
        for (int l : *lengths) {
            // libphonenumber uses a length of -1 for a number type the region does not have, so it
            // must not become the minimum.
            if (l < 0) continue;
            if (!any || static_cast<std::size_t>(l) < min) min = static_cast<std::size_t>(l);
            any = true;
        }
    }
    for (const auto& f : formats) {
        const auto tmpl = template_for(f, national, typed_prefix, mode);
        if (!tmpl) continue;
        const auto slots = static_cast<std::size_t>(std::count(tmpl->begin(), tmpl->end(), '9'));
        // A template with fewer slots than the region's shortest fixed-line or mobile number could
        // not hold a complete number.
        if (slots < min) continue;
        std::string out, held;
        std::size_t next = 0;
        for (char c : *tmpl) {
            // Separators wait until another digit follows, so the text never ends in a dangling
            // one. In 999 9999, the digits 123 give 123 and 1234 gives 123 4.
            if (c != '9') {
                held.push_back(c);
                continue;
            }
            if (next == national.size()) break;
            out += held;
            held.clear();
            out.push_back(national[next++]);
        }
        // Digits are left over, so the template is too short and the next format gets its turn.
        if (next < national.size()) continue;
        return out;
    }
    return std::nullopt;
}

}  // namespace

const CountryPhoneData* find_country(std::string_view region_code) {
    const auto& t = region_table();
    // The table's keys are the metadata's uppercase ids, so "gb" finds GB.
    const auto it = t.by_code.find(upper_ascii(region_code));
    return it == t.by_code.end() ? nullptr : &t.regions[it->second];
}

// Reads the first count digits, after an optional plus, as a calling code. Gives null unless the
// whole run names a known code.
const CountryPhoneData* region_for_calling_code(std::string_view digits, std::size_t count) {
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Calling codes have at most three digits; a fourth or fifth cannot name one either.
    if (count == 0 || count > 5 || count > digits.size() || digits.front() == '0') return nullptr;
    std::uint32_t code = 0;
    for (char c : digits.substr(0, count)) {
        if (!is_ascii_digit(c)) return nullptr;
        code = code * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Five digits can exceed 16 bits; without this test 65537 would wrap to 1 in the cast below.
    if (code > 0xFFFF) return nullptr;
    const auto& t = region_table();
    const auto it = t.by_calling_code.find(static_cast<std::uint16_t>(code));
    if (it == t.by_calling_code.end() || it->second.empty()) return nullptr;
    // Several regions can share a calling code, as with 1 or 44. The one marked as main is
    // preferred, otherwise the first in metadata order.
    for (std::size_t index : it->second) {
        if (t.regions[index].main_region) return &t.regions[index];
    }
    return &t.regions[it->second.front()];
}

std::optional<std::string> main_region_for_calling_code(std::string_view digits, std::size_t count) {
    const auto* d = region_for_calling_code(digits, count);
    if (d == nullptr) return std::nullopt;
    return d->region_code;
}

std::string format_phone_number(std::string_view text, std::string_view region_code) {
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || (t.front() >= '\t' && t.front() <= '\r'))) t.remove_prefix(1);
    const bool international = !t.empty() && t.front() == '+';
    const std::string_view rest = international ? t.substr(1) : t;
    std::string digits;
    for (char c : rest) {
        if (is_ascii_digit(c)) {
            digits.push_back(c);
        } else if (std::string_view(" ()-./").find(c) == std::string_view::npos) {
            // Any other character, such as a letter or a second plus, means this is not plainly a
            // number, so the text is returned untouched.
            return std::string(text);
        }
    }

    if (!international) {
        const auto* d = find_country(region_code);
        if (d == nullptr) return std::string(text);
        std::string national = digits;
        std::optional<std::string_view> typed_prefix;
        // The typed prefix is split off because the formats describe the number without it.
        // template_for puts it back where the rule wants it.
        if (!d->national_prefix.empty() && digits.starts_with(d->national_prefix)) {
            national = digits.substr(d->national_prefix.size());
            typed_prefix = d->national_prefix;
        }
        // The fallback is digits, not national, so a typed prefix is kept.
        return format_as_typed(national, d->number_formats, *d, typed_prefix, Mode::National)
            .value_or(digits);
    }

    if (digits.empty()) return "+";
    const std::size_t m = std::min<std::size_t>(3, digits.size());
    const CountryPhoneData* d = nullptr;
    std::size_t code_length = 0;
    // Tries one digit, then two; the call after the loop covers three, or fewer if fewer were
    // typed. No calling code begins with another, so the first hit is the right one: for 4420, 4
    // finds nothing and 44 matches.
    for (std::size_t i = 1; i < m && d == nullptr; ++i) {
        d = region_for_calling_code(digits, i);
        code_length = i;
    }
    if (d == nullptr) {
        d = region_for_calling_code(digits, m);
        code_length = m;
    }
    if (d == nullptr) return "+" + digits;
    const std::string code = digits.substr(0, code_length);
    // Only the code has been typed so far, so no space is added after it.
    if (digits.size() == code_length) return "+" + code;
    const std::string national = digits.substr(code_length);
    // The metadata lists international formats only where they differ, so an empty list means the
    // national ones apply.
    const auto& formats = d->international_formats.empty() ? d->number_formats : d->international_formats;
    return "+" + code + " " +
           format_as_typed(national, formats, *d, std::nullopt, Mode::International).value_or(national);
}

// Unlike format_phone_number, this needs a number the library can parse. On failure it returns the
// text with only the white space at its ends removed.
std::string format_phone_international(std::string_view text, std::string_view region_code) {
    const auto& util = *pn::PhoneNumberUtil::GetInstance();
    pn::PhoneNumber number;
    if (util.Parse(std::string(text), upper_ascii(region_code), &number) ==
        pn::PhoneNumberUtil::NO_PARSING_ERROR) {
        std::string out;
        util.Format(number, pn::PhoneNumberUtil::INTERNATIONAL, &out);
        return out;
    }
    std::string_view t = text;
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    return std::string(t);
}

}  // namespace kestrava::vault
