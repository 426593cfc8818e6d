// Wires the link handler to the shell, the settings window's hook and the waiting entries.
#include "startup/code_links_start.hpp"

#include <QObject>

#include "code_links/link_handler.hpp"
#include "code_links/waiting.hpp"
#include "controls/toast.hpp"
#include "shell/app_shell.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "startup/handlers.hpp"

namespace kestrava::startup {

void start_code_links(globals::Globals& globals) {
    code_links::start_waiting_links(globals);
    auto channel = std::make_shared<OpenedUrls>();
    globals.set(OpenedUrlsChannel{channel});
    code_links::LinkServices services;
    services.bring_app_forward = [&globals] { shell::bring_app_forward(globals); };
    services.refresh_space_invites = [&globals] { space_invites::refresh_space_invites(globals); };
    services.open_settings_page = [&globals](const std::string& page) {
        const auto& hooks = shell::shell_hooks(globals);
        if (hooks.open_settings_page) hooks.open_settings_page(page, nullptr);
    };
    services.activate_app = [&globals] { shell::activate_app(globals); };
    services.add_waiting_links = [&globals](std::deque<code_links::CodeLink> links) {
        code_links::add_waiting_links(globals, std::move(links));
    };
    services.tell_left_out = [](const code_links::LeftOutWords& words) {
        (void)controls::show_toast(
            QString::fromStdString(words.line),
            words.names.empty() ? std::nullopt : std::optional(QString::fromStdString(words.names)), nullptr,
            controls::ToastMark::Failed);
    };
    // Each batch's arrival is one queued call that handles that one batch, so a batch forwarded
    // from inside another handler waits for the event loop.
    QObject::connect(
        channel.get(), &OpenedUrls::arrived, channel.get(),
        [weak = std::weak_ptr<OpenedUrls>(channel), services] {
            auto held = weak.lock();
            if (!held) return;
            (void)code_links::handle_code_links([&held] { return held->take(); }, services);
        },
        Qt::QueuedConnection);
}

}  // namespace kestrava::startup
