// Scrubbing of crash events.
#include "crash/crash_filter.hpp"

#include <QChar>
#include <QString>

namespace kestrava::crash {

namespace {

// True when any character before `at` is a letter or digit, not just the first. Decoding to
// QString makes the test cover accented and non-Latin letters, which a byte-wise ASCII check would
// miss.
bool starts_alnum_before_at(std::string_view piece, size_t at) {
    const QString before = QString::fromUtf8(piece.data(), qsizetype(at));
    for (QChar c : before) {
        if (c.isLetterOrNumber()) return true;
    }
    return false;
}

// Only the first '@' counts, and the dot has to come after it: "first.last@host" is not a match,
// nor is a piece that begins with '@'. Brackets or quotes around an address do not prevent a
// match.
bool looks_like_email(std::string_view piece) {
    const auto at = piece.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    if (!starts_alnum_before_at(piece, at)) return false;
    return piece.find('.', at + 1) != std::string_view::npos;
}

// Long runs of key-alphabet characters mixing letters and digits: account keys ("C1-…"),
// recovery codes, tokens and key bytes written as hex or base64.
bool looks_like_secret(std::string_view piece) {
    size_t run = 0, longest = 0;
    bool letter = false, digit = false, run_letter = false, run_digit = false;
    for (char c : piece) {
        const bool l = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool d = c >= '0' && c <= '9';
        // Any other character ends the run. '/' and '.' are among them, so a path is measured
        // segment by segment and not as one long run.
        if (l || d || c == '+' || c == '=' || c == '_' || c == '-') {
            ++run;
            run_letter = run_letter || l;
            run_digit = run_digit || d;
            // The flags are copied together with the length so that they describe the same run.
            // Letters from one run and digits from another therefore never add up to a match.
            if (run > longest) {
                longest = run;
                letter = run_letter;
                digit = run_digit;
            }
        } else {
            run = 0;
            run_letter = run_digit = false;
        }
    }
    // Both kinds are required: a 30-letter word or a 30-digit number stays, while 24 characters
    // mixing the two are replaced.
    return longest >= 24 && letter && digit;
}

// The first match decides, so a URL that also contains '@' or a long token comes out as "[url]".
// The whole piece is replaced, including punctuation attached to it.
std::string scrub_piece(std::string_view piece) {
    if (piece.find("://") != std::string_view::npos) return "[url]";
    if (looks_like_email(piece)) return "[email]";
    if (looks_like_secret(piece)) return "[secret]";
    return std::string(piece);
}

}  // namespace

std::optional<std::string> home_for_filter(std::optional<std::string_view> home) {
    // A one-byte home such as "/" would turn every slash of a path into "~".
    if (!home || home->size() < 2) return std::nullopt;
    // The round trip through QString leaves valid UTF-8: malformed bytes become replacement
    // characters.
    return QString::fromUtf8(home->data(), qsizetype(home->size())).toStdString();
}

// The home folder is replaced before the text is split, because a home path containing a space
// would otherwise be cut into pieces and no longer be found.
std::string scrub_text(std::string_view text, const std::optional<std::string>& home) {
    std::string replaced(text);
    // An empty home must not reach the loop: find would match at `pos` without advancing it, and
    // the loop would never end.
    if (home && !home->empty()) {
        std::string out;
        size_t pos = 0;
        while (true) {
            const auto hit = replaced.find(*home, pos);
            if (hit == std::string::npos) break;
            out.append(replaced, pos, hit - pos);
            out.push_back('~');
            pos = hit + home->size();
        }
        out.append(replaced, pos);
        replaced = std::move(out);
    }
    std::string result;
    size_t start = 0;
    while (true) {
        // Only the space character separates; tabs and line breaks stay inside a piece. Two spaces
        // in a row yield an empty piece, which passes through unchanged, so the spacing of the
        // text is kept.
        const auto space = replaced.find(' ', start);
        const std::string_view piece = std::string_view(replaced).substr(
            start, space == std::string::npos ? std::string::npos : space - start);
        result += scrub_piece(piece);
        if (space == std::string::npos) break;
        result.push_back(' ');
        start = space + 1;
    }
    return result;
}

std::atomic<bool> crash_reports_on{true};
std::atomic<bool> held_until_notice_seen{false};

// Works on its own copy of the event and returns it, or nullopt to drop it. Both switches are
// checked before any scrubbing, so a change applies from the next event on.
std::optional<CrashEvent> filter_crash_report(CrashEvent event, const std::optional<std::string>& home) {
    if (!crash_reports_on.load(std::memory_order_relaxed) || held_until_notice_seen.load())
        return std::nullopt;
    event.server_name.reset();
    event.user.reset();
    event.request.reset();
    event.breadcrumbs.clear();
    event.extra.clear();
    event.contexts.erase("app");
    event.contexts.erase("device");
    if (event.message) event.message = scrub_text(*event.message, home);
    if (event.logentry) {
        event.logentry->message = scrub_text(event.logentry->message, home);
        // The parameters are removed outright, whereas the message is kept in scrubbed form.
        event.logentry->params.clear();
    }
    for (auto& exception : event.exceptions) {
        if (exception.value) exception.value = scrub_text(*exception.value, home);
        if (exception.stacktrace) {
            for (auto& frame : *exception.stacktrace) {
                frame.vars.clear();
                if (frame.abs_path) frame.abs_path = scrub_text(*frame.abs_path, home);
            }
        }
    }
    for (auto& image : event.debug_images) {
        if (image.code_file) image.code_file = scrub_text(*image.code_file, home);
    }
    return event;
}

}  // namespace kestrava::crash
