/*
 * Builds the extension's store page address and opens it, either through the desktop's opener or
 * in one chosen browser. `open_extension_store_in` picks the way: a browser entry with a program
 * goes to the `ProgramStarter`, one without goes to `open_extension_store`. Both ways end in
 * `report` when the start fails.
 */
#include "bridge/extension_store.hpp"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdio>

#if !defined(KESTRAVA_EXTENSION_STORE_PREFIX) || !defined(KESTRAVA_EXTENSION_ID)
#error "the build sets the store page prefix and the extension identifier"
#endif

namespace kestrava::bridge {
namespace {

void report(std::string_view reason) {
    // A `string_view` need not end in a null byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "kestrava: could not open the Chrome Web Store: %.*s\n", int(reason.size()),
                 reason.data());
}

}  // namespace

std::string extension_store_page() {
    return std::string(KESTRAVA_EXTENSION_STORE_PREFIX) + KESTRAVA_EXTENSION_ID;
}

bool open_extension_store(command::actions::UrlOpener* opener, std::string_view page) {
    if (opener != nullptr && opener->open_url(page)) return true;
    report("the opener did not start");
    return false;
}

ProgramStarter detached_starter() {
    return [](const std::filesystem::path& program,
              const std::vector<std::string>& arguments) -> std::expected<void, std::string> {
        QStringList args;
        // Each argument stays a separate list entry and no shell is involved, so spaces or special
        // characters in the page address need no quoting.
        for (const auto& a : arguments) args << QString::fromStdString(a);
        QProcess process;
        process.setProgram(QString::fromStdString(program.string()));
        process.setArguments(args);
        if (!process.startDetached()) return std::unexpected(process.errorString().toStdString());
        return {};
    };
}

void open_extension_store_in(const std::vector<InstalledBrowser>& browsers, BrowserChoice chosen,
                             command::actions::UrlOpener* opener, std::string_view page,
                             const ProgramStarter& start) {
    for (const auto& browser : browsers) {
        if (browser.kind != chosen) continue;
        if (!browser.application) {
            open_extension_store(opener, page);
            return;
        }
        // A failed start is only reported; the page is not then tried in the default browser, and
        // later entries of the same kind are not looked at.
        if (auto started = start(*browser.application, {std::string(page)}); !started)
            report(started.error());
        return;
    }
}

}  // namespace kestrava::bridge
