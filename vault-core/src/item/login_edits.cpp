// Login edits: password history, site lines, sign-ins and one-time-code entries.
#include "kestrava/vault/item/login_edits.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "kestrava/vault/encoding/base32.hpp"
#include "kestrava/vault/item/url.hpp"
#include "kestrava/vault/support/white_space.hpp"
#include "support/ascii.hpp"
#include "support/percent_decode.hpp"
#include "support/unicode_case.hpp"

namespace kestrava::vault {
namespace {

// Edits a Login in place and turns typed text into the values it stores. Sign-in text is reduced
// by match_sign_in_provider to a key from this table, or to its trimmed form when unlisted, before
// record_sign_in compares or stores it. One-time-code text enters at parse_totp_field, which picks
// the link or the base32 route; both end in check_totp_record, where the digit and period ranges
// are enforced. No state is kept between calls, and the parsers return an error value for refused
// text.
constexpr std::array<SignInProvider, 10> kProviders{{
    {"google", "Google"},
    {"apple", "Apple"},
    {"microsoft", "Microsoft"},
    {"github", "GitHub"},
    {"facebook", "Facebook"},
    {"amazon", "Amazon"},
    {"x", "X"},
    {"discord", "Discord"},
    {"slack", "Slack"},
    {"okta", "Okta"},
}};

// An optional "+" then only ASCII digits, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps v within max before the next multiplication, so long
        // input cannot overflow with the limits used here. With max 255, "300" goes 3, 30, 300 and
        // is refused at the last digit.
        if (v > max) return std::nullopt;
    }
    return v;
}

}  // namespace

std::span<const SignInProvider> known_sign_in_providers() noexcept {
    return kProviders;
}

// Keeps the history newest first: the outgoing password goes to the front with replaced_at, and
// entries past kMaxPreviousPasswords drop off the back. An empty old password is not recorded, but
// an empty new one still pushes the old one into the history.
void set_login_password(Login& login, SecretString new_password, std::int64_t replaced_at) {
    if (new_password.view() == login.password.view()) return;  // new_password wipes itself
    SecretString old = std::move(login.password);
    login.password = std::move(new_password);
    if (old.empty()) return;
    login.previous_passwords.insert(login.previous_passwords.begin(),
                                    PreviousPassword{std::move(old), replaced_at});
    if (login.previous_passwords.size() > kMaxPreviousPasswords)
        login.previous_passwords.resize(kMaxPreviousPasswords);  // SecretString wipes on destruction
}

SecretVector<SecretString> site_urls_from_lines(std::span<const SecretString> lines) {
    SecretVector<SecretString> urls;
    for (const auto& line : lines) {
        const std::string_view t = trim_white_space(line.view());
        if (t.empty()) continue;
        if (t.find("://") != std::string_view::npos) {
            urls.emplace_back(t);
        } else {
            SecretString url("https://");
            url.append(t);
            urls.push_back(std::move(url));
        }
    }
    return urls;
}

// A blank account on either side matches any other, so the relation is not transitive: "" matches
// both "ann" and "bob", which do not match each other.
bool sign_in_accounts_match(std::string_view a, std::string_view b) {
    a = trim_white_space(a);
    b = trim_white_space(b);
    if (a.empty() || b.empty()) return true;
    return detail::unicode_lower(a) == detail::unicode_lower(b);
}

void record_sign_in(Login& login, std::string_view provider, std::string_view account) {
    const SecretString key = match_sign_in_provider(provider);
    const std::string_view acct = trim_white_space(account);
    for (auto& entry : login.sign_ins) {
        if (entry.provider.view() != key.view() || !sign_in_accounts_match(entry.account.view(), acct))
            continue;
        // A blank stored account is filled in by the first matching sign-in that names one; an
        // account that already has text keeps its spelling.
        if (trim_white_space(entry.account.view()).empty() && !acct.empty())
            entry.account = SecretString(acct);
        return;
    }
    login.sign_ins.push_back(SignIn{key, SecretString(acct)});
}

// The pointer refers into login.sign_ins, so it is good only until that vector changes. Entries
// with an unlisted provider are passed over.
const SignIn* password_less_sign_in(const Login& login) noexcept {
    if (!login.password.empty()) return nullptr;
    for (const auto& s : login.sign_ins)
        if (is_known_provider(s.provider.view())) return &s;
    return nullptr;
}

// The result views either the static table or the caller's text, which must then outlive it.
std::string_view provider_display_name(std::string_view text) noexcept {
    const std::string_view t = trim_white_space(text);
    for (const auto& p : kProviders)
        if (detail::equal_ignoring_ascii_case(t, p.key)) return p.display_name;
    return t;
}

std::expected<SecretBytes, TotpError> parse_base32_secret(std::string_view text) {
    const SecretString cleaned = detail::ascii_upper_without_white_space(text, "-=");
    auto decoded = lenient_base32().decode(cleaned.view());
    if (!decoded || decoded->empty()) return std::unexpected(TotpError::Secret);
    return std::move(*decoded);
}

std::expected<TotpRecord, TotpError> check_totp_record(SecretBytes secret, TotpAlgorithm algorithm,
                                                       std::uint32_t digits, std::uint32_t period) {
    if (secret.empty()) return std::unexpected(TotpError::Secret);
    if (digits < kTotpMinDigits || digits > kTotpMaxDigits) return std::unexpected(TotpError::Digits);
    if (period < kTotpMinPeriod || period > kTotpMaxPeriod) return std::unexpected(TotpError::Period);
    TotpRecord r;
    r.secret = std::move(secret);
    r.algorithm = algorithm;
    r.digits = static_cast<std::uint8_t>(digits);
    r.period = period;
    return r;
}

// Works from the query alone; the path is not read. Omitted parameters take SHA-1, 6 digits and a
// period of 30, unknown names are ignored, and a repeated parameter replaces the earlier value.
std::expected<TotpRecord, TotpError> parse_otpauth_uri(std::string_view text) {
    auto url = parse_url(text);
    if (!url || url->scheme != "otpauth" || !detail::equal_ignoring_ascii_case(url->host, "totp"))
        return std::unexpected(TotpError::Link);
    std::optional<SecretBytes> secret;
    TotpAlgorithm algorithm = TotpAlgorithm::Sha1;
    std::uint32_t digits = 6;
    std::uint32_t period = 30;
    const std::string_view query = url->query ? url->query->view() : std::string_view{};
    std::optional<TotpError> error;
    detail::for_each_query_parameter(query, [&](SecretString& name, const SecretString& value) {
        for (char* p = name.data(); p != name.data() + name.size(); ++p) *p = detail::ascii_lower(*p);
        if (name.view() == "secret") {
            auto decoded = parse_base32_secret(value.view());
            if (!decoded)
                error = decoded.error();
            else
                secret = std::move(*decoded);
        } else if (name.view() == "algorithm") {
            std::string upper(value.view());
            for (auto& c : upper) c = detail::ascii_upper(c);
            if (upper == "SHA1")
                algorithm = TotpAlgorithm::Sha1;
            else if (upper == "SHA256")
                algorithm = TotpAlgorithm::Sha256;
            else if (upper == "SHA512")
                algorithm = TotpAlgorithm::Sha512;
            else
                error = TotpError::Algorithm;
        } else if (name.view() == "digits") {
            // The limit of 255 only bounds the parse; a value such as 20 passes here and is left
            // to check_totp_record.
            const auto v = parse_unsigned(value.view(), 255);
            if (!v)
                error = TotpError::Digits;
            else
                digits = static_cast<std::uint32_t>(*v);
        } else if (name.view() == "period") {
            const auto v = parse_unsigned(value.view(), 4294967295u);
            if (!v)
                error = TotpError::Period;
            else
                period = static_cast<std::uint32_t>(*v);
        }
        // False once a parameter is bad; that error is returned ahead of the one for a missing
        // secret.
        return !error;
    });
    if (error) return std::unexpected(*error);
    if (!secret) return std::unexpected(TotpError::Secret);
    return check_totp_record(std::move(*secret), algorithm, digits, period);
}

std::expected<TotpRecord, TotpError> parse_totp_field(std::string_view text) {
    const std::string_view t = trim_white_space(text);
    // Text with this prefix is committed to the link route; a malformed link is not retried as
    // base32.
    if (t.size() >= 8 && detail::equal_ignoring_ascii_case(t.substr(0, 8), "otpauth:"))
        return parse_otpauth_uri(t);
    auto secret = parse_base32_secret(t);
    if (!secret) return std::unexpected(secret.error());
    return check_totp_record(std::move(*secret), TotpAlgorithm::Sha1, 6, 30);
}

}  // namespace kestrava::vault
