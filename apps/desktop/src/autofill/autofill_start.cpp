#include "autofill/autofill_start.hpp"

#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "autofill/pending_link.hpp"
#include "files/private_files.hpp"
#include "kestrava/autofill/app_link.hpp"
#include "kestrava/autofill/identities.hpp"
#include "kestrava/autofill/server.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/session.hpp"
#include "shell/app_shell.hpp"
#include "shell/open_at_login.hpp"

namespace kestrava::autofill {

namespace {

// The running link and where it lives; kept for the application's lifetime.
struct Link {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::Link";
    std::shared_ptr<AutofillServer> server;
    std::filesystem::path container;
    std::shared_ptr<LinkActions> actions;
};

// The install's bin folder, also after a self-update moved this running copy aside.
std::optional<std::filesystem::path> program_folder() {
    const auto self = shell::own_program_path();
    if (!self) return std::nullopt;
    return std::filesystem::path(*self).parent_path();
}

std::shared_ptr<vault::db::SharedVault> open_vault(const globals::Globals& globals) {
    const auto* s = globals.try_get<session::Session>();
    return s != nullptr ? s->vault : nullptr;
}

LinkActions link_actions(globals::Globals& globals, AutofillWiring wiring) {
    LinkActions a;
    a.vault_open = [&globals] {
        const auto v = open_vault(globals);
        return v && v->holds_unlocked();
    };
    a.answer = [&globals](const AutofillRequest& request, const vault::ItemId& item) {
        const auto v = open_vault(globals);
        command::autofill_answer::AnswerServices services;
        services.vault = v.get();
        services.notify_vault_changed = [&globals] { session::notify_vault_changed(globals); };
        return command::autofill_answer::answer_autofill_with_item(request, item, services);
    };
    a.mark_used = std::move(wiring.mark_used);
    a.hide_app = [&globals] { shell::hide_app(globals); };
    a.bring_forward = [&globals] { shell::bring_app_forward(globals); };
    a.set_requested_site = [&globals](const vault::Url& site) {
        const vault::SecretString origin = site.origin();
        shell::set_requested_page(
            globals, QUrl(QString::fromUtf8(origin.data(), qsizetype(origin.size())) + QLatin1Char('/')));
    };
    a.pending_changed = [&globals] { globals.notify<PendingAutofill>(); };
    return a;
}

// Events cross to the main thread as queued calls on the globals object; once it is gone the
// post fails and the connection ends without a reply.
EventPost main_thread_post(globals::Globals& globals) {
    QPointer<globals::Globals> target(&globals);
    return [target](AutofillEvent event) {
        auto held = std::make_shared<AutofillEvent>(std::move(event));
        globals::Globals* g = target.data();
        if (g == nullptr) return false;
        return QMetaObject::invokeMethod(
            g,
            [g, held] {
                auto* link = g->try_get<Link>();
                auto* pending = g->try_get<PendingAutofill>();
                if (link == nullptr || pending == nullptr) return;
                handle_autofill_event(std::move(*held), *pending, *link->actions);
            },
            Qt::QueuedConnection);
    };
}

}  // namespace

std::expected<std::filesystem::path, std::string> autofill_container() {
    const std::filesystem::path folder = container_path();
    if (folder.empty()) return std::unexpected("entity not found");
    if (auto made = files::make_private_dir(folder); !made)
        return std::unexpected(os_error_text(made.error().value()));
    return folder;
}

std::optional<std::filesystem::path> autofill_program() {
    const auto folder = program_folder();
    if (!folder) return std::nullopt;
    auto program = *folder / "KestravaAutoFill";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
        return std::nullopt;
    return program;
}

bool autofill_extension_bundled() {
    return autofill_program().has_value();
}

std::string autofill_try_command(const std::filesystem::path& program) {
    std::string quoted = "'";
    for (const char c : program.string()) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return R"(echo '{"entry": "credential_list", "sites": ["https://example.com"]}' | )" + quoted;
}

void check_autofill_enabled(globals::Globals& globals) {
    query_autofill_state(globals, autofill_extension_bundled());
}

void publish_autofill_identities(globals::Globals& globals) {
    const auto* link = globals.try_get<Link>();
    auto* published = globals.try_get<Published>();
    const auto v = open_vault(globals);
    if (link == nullptr || published == nullptr || !v || !v->holds_unlocked()) return;
    // The cache's items lent, not copied: a copy of every item would double the vault's memory
    // for a moment each time the session changes.
    std::optional<std::vector<std::shared_ptr<const vault::db::ItemCacheEntry>>> entries;
    (void)v->with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        if (auto listed = vault::db::list_shared_items(open, vault::db::ItemFilter::Live))
            entries = std::move(*listed);
        return {};
    });
    if (!entries) return;
    std::vector<const vault::Item*> items;
    items.reserve(entries->size());
    for (const auto& entry : *entries) items.push_back(&entry->item);
    const auto identities = build_identities(std::span<const vault::Item* const>(items));
    const std::uint64_t fingerprint = identities_fingerprint(identities);
    if (published->fingerprint == fingerprint) return;
    published->fingerprint = fingerprint;
    globals.notify<Published>();
    const std::string text = identities_file_text(identities);
    if (auto written = files::write_private_file(link->container / "autofill-identities.json", text);
        !written)
        std::fprintf(stderr, "kestrava: could not publish the AutoFill identities: %s\n",
                     written.error().message().c_str());
}

bool answer_pending_autofill(globals::Globals& globals, const vault::ItemId& item) {
    auto* link = globals.try_get<Link>();
    auto* pending = globals.try_get<PendingAutofill>();
    if (link == nullptr || pending == nullptr) return false;
    return answer_chosen_item(*pending, item, *link->actions);
}

void start_autofill(globals::Globals& globals, AutofillWiring wiring) {
    globals.set(PendingAutofill{});
    globals.set(Published{});
    globals.set(AutofillEnabled{});
    auto container = autofill_container();
    std::expected<std::unique_ptr<AutofillServer>, std::string> server = std::unexpected(std::string());
    if (container) {
        const auto folder = program_folder();
        platform::PeerRequirement requirement;
        if (folder) requirement.executables.push_back(*folder / "KestravaAutoFill");
        server = AutofillServer::start(
            *container,
            [requirement](int socket) {
                return !requirement.executables.empty() &&
                       platform::peer_meets_requirement(socket, requirement);
            },
            main_thread_post(globals));
    } else {
        server = std::unexpected(container.error());
    }
    if (!server) {
        std::fprintf(stderr, "%.*s%s\n", int(kStartFailure.size()), kStartFailure.data(),
                     server.error().c_str());
        return;
    }
    globals.set(Link{std::shared_ptr<AutofillServer>(std::move(*server)), *container,
                     std::make_shared<LinkActions>(link_actions(globals, std::move(wiring)))});
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name != QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size())))
            return;
        publish_autofill_identities(globals);
        auto* link = globals.try_get<Link>();
        auto* pending = globals.try_get<PendingAutofill>();
        if (link != nullptr && pending != nullptr) retry_chosen_item(*pending, *link->actions);
    });
    publish_autofill_identities(globals);
    check_autofill_enabled(globals);
}

}  // namespace kestrava::autofill
