// The built-in tables hold every text the views quote word for word (tests/data/quoted_texts.tsv),
// and no text outside the phone app's names Mac hardware or a macOS feature.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/translations.hpp"

namespace kestrava::i18n {
namespace {

// Checks the built-in translation tables against a data file of quoted texts and scans them for
// Mac-only words. Rows are read from the file, split at tabs and unescaped, then each is looked up
// by locale and key and compared exactly. The scan needs no data file: it walks each locale's
// whole table with a whole-word search. The unescaping and the word search have their own case
// tables, since the larger checks rely on them.
struct QuotedRow {
    int line = 0;
    std::string key;
    std::string locale;
    std::string text;
};

// The data file writes a line break as \n, a tab as \t and a backslash as \\.
std::string unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. This check also keeps the
        // `++i` below inside the text.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out.push_back(s[i]);
            continue;
        }
        const char next = s[++i];
        // Both characters are consumed together, so an escaped backslash followed by n stays a
        // backslash and an n instead of becoming a line break. Any other escaped character stands
        // for itself.
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    }
    return out;
}

std::vector<QuotedRow> load_quoted_rows() {
    const std::string path = std::string(KESTRAVA_SOURCE_DIR) + "/apps/desktop/tests/data/quoted_texts.tsv";
    std::ifstream in(path);
    // If the file cannot be opened, no rows come back and the caller's row count check fails too.
    EXPECT_TRUE(in.good()) << path;
    std::vector<QuotedRow> rows;
    std::string line;
    // The count advances on skipped lines as well, so a reported number matches the line in the
    // file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.front() == '#') continue;
        const auto first = line.find('\t');
        // Without a first tab, `second` is npos too, so the next check covers both missing tabs.
        // It also refuses a third tab; one inside the text has to be written as \t.
        const auto second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || line.find('\t', second + 1) != std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": not three tab-separated fields";
            continue;
        }
        // For a line with key "a.b", locale "en" and text "Hi", the tabs are at 3 and 6: the
        // locale is the 2 characters from 4 and the text starts at 7. Unescaping comes after the
        // split, so an escaped tab cannot act as a separator.
        rows.push_back({number, line.substr(0, first), line.substr(first + 1, second - first - 1),
                        unescape(std::string_view(line).substr(second + 1))});
    }
    return rows;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The first of the Mac-only words that `text` holds as a whole word (case as written), or nothing.
std::string_view mac_word_in(std::string_view text) {
    static constexpr std::string_view kWords[] = {"Mac", "Touch ID", "Secure Enclave"};
    // List order decides, not position: a text with "Secure Enclave" before "Touch ID" gives
    // "Touch ID".
    for (std::string_view word : kWords) {
        // A rejected hit does not end the search. In "iMac or Mac" the hit at 1 fails because of
        // the i before it, and the one at 8 is found.
        for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            const bool starts = at == 0 || !is_word_char(text[at - 1]);
            const size_t end = at + word.size();
            const bool ends = end == text.size() || !is_word_char(text[end]);
            if (starts && ends) return word;
        }
    }
    return {};
}

TEST(QuotedTexts, EveryQuotedRowIsInItsTableWordForWord) {
    const std::vector<QuotedRow> rows = load_quoted_rows();
    // Without a minimum, an empty or cut-off file would let the loop below pass with little or
    // nothing checked.
    ASSERT_GT(rows.size(), 1000u);
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.key + " " + row.locale);
        EXPECT_TRUE(row.locale == "en" || row.locale == "pt-BR");
        // The pair is what must be unique; the same key may appear once for each locale.
        EXPECT_TRUE(seen.emplace(row.key, row.locale).second) << "row given twice";
        const std::string* text = builtin_store().try_translate(row.locale, row.key);
        ASSERT_NE(text, nullptr) << "key missing from the table";
        EXPECT_EQ(*text, row.text);
    }
}

TEST(QuotedTexts, LineBreaksAndPlaceholdersSurviveTheDataFile) {
    struct Case {
        const char* name;
        const char* written;
        const char* read;
    };
    const Case kCases[] = {
        {"line break", "Lost and\\nfound", "Lost and\nfound"},
        {"backslash", "a\\\\n", "a\\n"},
        {"tab", "a\\tb", "a\tb"},
        {"placeholder untouched", "Step %{current} of %{total}", "Step %{current} of %{total}"},
        {"lone trailing backslash", "a\\", "a\\"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unescape(c.written), c.read);
    }
}

TEST(LinuxWording, MacWordsAreFoundOnlyAsWholeWords) {
    struct Case {
        const char* text;
        const char* found;
    };
    // "Machine" and "MacBook" contain "Mac" but go on with a letter, while "macOS" never matches
    // because case counts. The apostrophe in "Mac's" is not a word character, so that one is
    // found.
    const Case kCases[] = {
        {"Sign in to bring your vault to this Mac.", "Mac"},
        {"This Mac's Secure Enclave didn't respond.", "Mac"},
        {"O Secure Enclave deste computador", "Secure Enclave"},
        {"Unlock with Touch ID", "Touch ID"},
        {"Mac", "Mac"},
        {"Time Machine and macOS", ""},
        {"iMac or MacBook", ""},
        {"Touch IDs", ""},
        {"Unlock with your fingerprint", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mac_word_in(c.text), c.found);
    }
}

TEST(LinuxWording, NoTextOutsideThePhoneAppNamesMacHardware) {
    for (const char* locale : {"en", "pt-BR"}) {
        const Table* table = builtin_store().table(locale);
        ASSERT_NE(table, nullptr);
        for (const auto& [key, text] : *table) {
            if (key.starts_with("mobile.")) continue;
            // EXPECT lets the scan go on, so one run lists every offending text.
            EXPECT_EQ(mac_word_in(text), "") << locale << " " << key << ": " << text;
        }
    }
}

TEST(LinuxWording, DeviceKeyFailureSaysWhatTheKeyringVariantSays) {
    for (const char* locale : {"en", "pt-BR"}) {
        SCOPED_TRACE(locale);
        const auto* linux_text = builtin_store().try_translate(locale, "errors.deviceKeys");
        const auto* keyring_text = builtin_store().try_translate(locale, "errors.deviceKeysKeyring");
        ASSERT_NE(linux_text, nullptr);
        ASSERT_NE(keyring_text, nullptr);
        // The pointers are dereferenced to compare the texts themselves, as the two keys have
        // separate entries.
        EXPECT_EQ(*linux_text, *keyring_text);
    }
}

}  // namespace
}  // namespace kestrava::i18n
