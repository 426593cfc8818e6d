// Region of a locale tag and of the process.
#include "shell/region.hpp"

#include <QLocale>
#include <QUtf8StringView>
#include <vector>

#include "i18n/translations.hpp"

namespace kestrava::shell {

namespace {

// Works out a two-letter region for the process. region computes it once, from KESTRAVA_REGION and
// the system's interface languages, and returns that same string afterwards; detect_region ranks
// the sources and region_of_tag reads a single locale tag.
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::optional<std::string> region_of_tag(std::string_view tag) {
    std::size_t start = 0;
    bool after_separator = false;
    // i runs to tag.size() so that the last part is checked too. The first part is skipped as the
    // language: "zh-Hant-TW" passes over "Hant" and gives "TW".
    for (std::size_t i = 0; i <= tag.size(); ++i) {
        const bool end = i == tag.size();
        if (end || tag[i] == '-' || tag[i] == '_' || tag[i] == '.' || tag[i] == '@') {
            const std::string_view part = tag.substr(start, i - start);
            if (after_separator && part.size() == 2 && ascii_letter(part[0]) && ascii_letter(part[1])) {
                return upper(part);
            }
            after_separator = true;
            start = i + 1;
        }
    }
    if (tag.size() == 2) return upper(tag);
    return std::nullopt;
}

std::string detect_region(std::optional<std::string_view> env_region,
                          std::span<const std::string> preferred) {
    if (env_region) {
        // A value that names no region falls through to the languages.
        if (auto r = region_of_tag(*env_region)) return *r;
    }
    for (const auto& tag : preferred) {
        // An empty tag ends the search; the tags after it are not tried.
        if (tag.empty()) break;
        if (auto r = region_of_tag(tag)) return *r;
    }
    return i18n::system_picks_english(preferred) ? "US" : "BR";
}

const std::string& region() {
    static const std::string value = [] {
        std::optional<std::string> env;
        if (qEnvironmentVariableIsSet("KESTRAVA_REGION")) {
            const QByteArray bytes = qgetenv("KESTRAVA_REGION");
            // Bytes that are not valid UTF-8 count as an unset variable.
            if (QUtf8StringView(bytes).isValidUtf8()) env = bytes.toStdString();
        }
        std::vector<std::string> preferred;
        for (const QString& tag : QLocale::system().uiLanguages()) preferred.push_back(tag.toStdString());
        return detect_region(env, preferred);
    }();
    return value;
}

}  // namespace kestrava::shell
