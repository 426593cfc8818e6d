// `KestravaAutoFill`: asks the running Kestrava for a password, a passkey assertion or a
// one-time code. It reads one request as JSON on standard input, shows a small waiting window
// while the user chooses in Kestrava's window, and prints one line: the answer, or
// {"type":"cancel","code":N}. Exit status 0 when completed, 1 when cancelled. It types and
// pastes nothing; a user or a script runs it.
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "kestrava/autofill/app_link.hpp"
#include "kestrava/autofill/provider.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "waiting_view.hpp"

namespace {

using namespace kestrava;

std::filesystem::path own_folder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// Kestrava beside this program: a running copy takes the hand-over and comes forward.
void bring_app_forward() {
    QProcess::startDetached(QString::fromStdString((own_folder() / "kestrava").string()), {});
}

std::string read_stdin() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0 && text.size() <= 65536)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

int finish(const autofill::Completion& done) {
    std::fwrite(done.line().data(), 1, done.line().size(), stdout);
    std::fflush(stdout);
    return done.status();
}

autofill::LinkOptions link_options() {
    autofill::LinkOptions options;
    const platform::PeerRequirement app{{own_folder() / "kestrava"}};
    options.server_check = [app](int socket) { return platform::peer_meets_requirement(socket, app); };
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    autofill::Completion done;
    const std::string input = read_stdin();
    const auto request = autofill::parse_program_request(input);
    if (!request) {
        done.cancel(autofill::kFailed);
        return finish(done);
    }
    const auto step = autofill::entry_step(*request);
    if (const auto* cancel = std::get_if<autofill::CancelStep>(&step)) {
        done.cancel(cancel->code);
        return finish(done);
    }
    auto link =
        std::make_shared<autofill::AppLink>(autofill::container_path() / "autofill.sock", link_options());
    if (const auto* fill = std::get_if<autofill::FillStep>(&step)) {
        done.answered_fill(link->fill(fill->fill));
        return finish(done);
    }
    const autofill::PickRequest asked = std::get<autofill::AskStep>(step).pick;

    QApplication qt(argc, argv);
    const auto texts = autofill::program_texts(autofill::program_language(&std::getenv));
    kestrava::autofill_program::WaitingView view(texts);

    // The pick waits on its own thread; its callbacks come back to this one.
    std::thread pick([link, asked, &qt, &done, &view, texts] {
        autofill::Answer answer = link->pick(asked, [&qt, &view, texts] {
            QMetaObject::invokeMethod(&qt, [&view, texts] {
                view.set_detail(QString::fromStdString(texts.in_front));
                bring_app_forward();
            });
        });
        auto held = std::make_shared<autofill::Answer>(std::move(answer));
        QMetaObject::invokeMethod(&qt, [&done, held, &qt] {
            done.answered_pick(*held);
            qt.quit();
        });
    });
    // Closing the window is the user's cancel; the waiting pick then ends as cancelled.
    view.on_close = [&] {
        done.cancel(autofill::kUserCanceled);
        link->hang_up();
    };
    // While the pick still tries to connect it reaches Kestrava once that listens.
    QObject::connect(view.open_again(), &QPushButton::clicked, [&] {
        if (link->listening()) link->show();
        bring_app_forward();
    });
    view.show();
    if (!link->listening()) bring_app_forward();
    qt.exec();
    link->hang_up();
    pick.join();
    return finish(done);
}
