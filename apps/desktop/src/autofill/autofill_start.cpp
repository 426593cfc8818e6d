#include "autofill/autofill_start.hpp"

#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "autofill/identities_writer.hpp"
#include "autofill/pending_link.hpp"
#include "files/private_files.hpp"
#include "globals/followed_items.hpp"
#include "globals/one_read.hpp"
#include "globals/serial_pool.hpp"
#include "kestrava/autofill/app_link.hpp"
#include "kestrava/autofill/identities.hpp"
#include "kestrava/autofill/server.hpp"
#include "kestrava/platform/peer_check.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "session/read_runner.hpp"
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
    std::shared_ptr<IdentitiesWriter> writer;
    std::uint64_t handed = 0;   // the publications handed to the writer
    std::uint64_t settled = 0;  // the last of them the writer reported on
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

// One item's identities, shared with the writer's thread once handed to it; empty for none.
using ItemIdentities = PackedIdentities;

using KeptIdentities = globals::FollowedItems<ItemIdentities>;

// One listed item as it now stands: its identities at its row's place, or none (no identity, in
// the trash, or purged).
struct ReadAgain {
    vault::ItemId id;
    std::int64_t rowid = 0;
    ItemIdentities identities;
};

// A reading of the identities off the main thread: of every live item (at 100,000 logins it held
// the main thread for half a second at each unlock), or of the items a publication lists, on top
// of the identities kept (behind a sync's page the main thread waited for the vault that long).
// A reading of every item starts once no window is making its first list of the vault; the
// publications that come meanwhile are noted and their items read again, aside too, once it
// lands. What is as long as the list (the kept identities brought up to date, the writer's
// parts) is made on the reading thread too: the landing only swaps it in. Main thread, but for
// `kept`, which the reading thread alone touches once started, and `read` and `parts`, which it
// fills before it ends.
struct AsideRead {
    std::weak_ptr<vault::db::SharedVault> vault;
    globals::PublicationsSince since;               // from the publication it reads
    std::optional<std::set<vault::ItemId>> listed;  // none: every item
    bool started = false;
    std::atomic<bool> dropped{false};
    KeptIdentities kept;  // what the listed items are put on; let go by a reading of every item
    std::optional<KeptIdentities> read;  // none: the reading failed
    std::optional<IdentitiesWriter::Parts> parts;
};

// The identities as last published, per item, for the session observer to follow the
// publications.
struct FollowedIdentities {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::FollowedIdentities";
    globals::FollowedItems<ItemIdentities> items;
    std::shared_ptr<AsideRead> aside;  // the reading of every item under way, if any
};

// Empty when the item gives no identity.
ItemIdentities identities_of(const vault::Item& item) {
    const vault::Item* one = &item;
    return PackedIdentities(build_identities(std::span<const vault::Item* const>(&one, 1)));
}

// The writer's reports reach the main thread as queued calls on the globals object.
std::function<void(const IdentitiesWriter::Outcome&)> main_thread_report(globals::Globals& globals) {
    QPointer<globals::Globals> target(&globals);
    return [target](const IdentitiesWriter::Outcome& outcome) {
        globals::Globals* g = target.data();
        if (g == nullptr) return;
        QMetaObject::invokeMethod(
            g,
            [g, outcome] {
                auto* link = g->try_get<Link>();
                auto* published = g->try_get<Published>();
                if (link == nullptr || published == nullptr) return;
                link->settled = std::max(link->settled, outcome.publication);
                if (!outcome.written) return;
                published->fingerprint = outcome.written;
                g->notify<Published>();
            },
            Qt::QueuedConnection);
    };
}

// Every live item's identities, each item's at its row's place; none when the reading failed.
std::optional<KeptIdentities> read_every_login(vault::db::SharedVault& vault) {
    // The cache's items lent, not copied: a copy of every item would double the vault's memory
    // for a moment each time.
    using Listing = std::pair<std::vector<std::shared_ptr<const vault::db::ItemCacheEntry>>,
                              std::vector<std::pair<vault::ItemId, std::int64_t>>>;
    auto listed = vault.with_unlocked([](vault::db::OpenVault& open) {
        return globals::in_one_read(open, [](vault::db::OpenVault& held) -> vault::db::VaultResult<Listing> {
            // Rows the cache no longer holds open on the read pool.
            auto items =
                vault::db::list_shared_items(held, vault::db::ItemFilter::Live, session::vault_read_runner());
            if (!items) return std::unexpected(items.error());
            auto rowids = vault::db::list_item_rowids(held);
            if (!rowids) return std::unexpected(rowids.error());
            return Listing{std::move(*items), std::move(*rowids)};
        });
    });
    if (!listed) return std::nullopt;
    std::unordered_map<vault::ItemId, std::int64_t, vault::db::ItemIdHash> rowid_of;
    rowid_of.reserve(listed->second.size());
    for (const auto& [id, rowid] : listed->second) rowid_of.emplace(id, rowid);
    struct Read {
        std::int64_t rowid;
        vault::ItemId id;
        ItemIdentities identities;
    };
    std::vector<Read> found;
    found.reserve(listed->first.size());
    for (const auto& entry : listed->first) {
        auto identities = identities_of(entry->item);
        if (identities.empty()) continue;
        const auto rowid = rowid_of.find(entry->item.id);
        if (rowid == rowid_of.end()) return std::nullopt;  // not within one reading
        found.push_back({rowid->second, entry->item.id, std::move(identities)});
    }
    // Kept in the table's order, each row then lands at the end of the kept ones.
    std::ranges::sort(found, {}, &Read::rowid);
    KeptIdentities kept;
    kept.reserve(found.size());
    for (auto& one : found) kept.put(one.id, one.rowid, std::move(one.identities));
    return kept;
}

// A listed item as it now stands, when it is live: the cache's entry and its row's place.
struct LiveRow {
    std::shared_ptr<const vault::db::ItemCacheEntry> entry;
    std::int64_t rowid = 0;
};

// The listed items again, each live one with its row; none when the reading failed.
std::optional<std::vector<std::pair<vault::ItemId, std::optional<LiveRow>>>> read_listed_logins(
    vault::db::SharedVault& vault, const std::set<vault::ItemId>& listed) {
    using Rows = std::vector<std::pair<vault::ItemId, std::optional<LiveRow>>>;
    auto rows = vault.with_unlocked([&](vault::db::OpenVault& open) {
        return globals::in_one_read(open, [&](vault::db::OpenVault& held) -> vault::db::VaultResult<Rows> {
            Rows out;
            out.reserve(listed.size());
            for (const auto& id : listed) {
                auto& [at, row] = out.emplace_back(id, std::nullopt);
                auto place = vault::db::read_item_place(held, id);
                if (!place) return std::unexpected(place.error());
                if (*place && (*place)->entry) row = LiveRow{std::move((*place)->entry), (*place)->rowid};
            }
            return out;
        });
    });
    if (!rows) return std::nullopt;
    return std::move(*rows);
}

QThreadPool& aside_read_pool() {
    static globals::SerialPool pool("kestrava-ids-read");
    return pool;
}

void drop_aside(FollowedIdentities& followed) {
    if (followed.aside) followed.aside->dropped = true;
    followed.aside.reset();
}

// The listed items' identities as they now stand; none when the reading failed. Any thread.
std::optional<std::vector<ReadAgain>> read_again(vault::db::SharedVault& vault,
                                                 const std::set<vault::ItemId>& listed) {
    auto rows = read_listed_logins(vault, listed);
    if (!rows) return std::nullopt;
    std::vector<ReadAgain> out;
    out.reserve(rows->size());
    for (const auto& [id, row] : *rows) {
        auto& one = out.emplace_back(ReadAgain{id, 0, {}});
        if (!row) continue;
        one.rowid = row->rowid;
        one.identities = identities_of(row->entry->item);
    }
    return out;
}

void put_again(KeptIdentities& kept, std::vector<ReadAgain>& again) {
    for (auto& one : again) {
        if (one.identities.empty())
            kept.erase(one.id);
        else
            kept.put(one.id, one.rowid, std::move(one.identities));
    }
}

IdentitiesWriter::Parts writer_parts(const KeptIdentities& kept) {
    IdentitiesWriter::Parts parts;
    parts.reserve(kept.rows().size());
    for (const auto& [rowid, item] : kept.rows()) parts.push_back({item.first, item.second});
    return parts;
}

// What a landing does not keep goes on the reading thread: freeing every item's identities
// takes about as long as making them.
void let_go_aside(AsideRead& aside) {
    auto held = std::make_shared<
        std::tuple<KeptIdentities, std::optional<KeptIdentities>, std::optional<IdentitiesWriter::Parts>>>(
        std::move(aside.kept), std::exchange(aside.read, std::nullopt),
        std::exchange(aside.parts, std::nullopt));
    aside_read_pool().start([held = std::move(held)]() mutable { held.reset(); });
}

void start_aside_read(globals::Globals& globals);

// A reading for the session's publication `revision`: of every item, or of the `listed` ones
// on top of the kept identities, which reflect the publication before.
void begin_aside_read(globals::Globals& globals, FollowedIdentities& followed,
                      const std::shared_ptr<vault::db::SharedVault>& vault, std::uint64_t revision,
                      std::optional<std::set<vault::ItemId>> listed = std::nullopt) {
    drop_aside(followed);
    followed.aside = std::make_shared<AsideRead>();
    followed.aside->vault = vault;
    followed.aside->since.revision = revision;
    followed.aside->listed = std::move(listed);
    // Nothing reads the kept identities while a reading is under way; they come back with it.
    followed.aside->kept = std::exchange(followed.items, {});
    // One turn later: a window takes the same publication after this observer, and marks its
    // first listing then.
    QTimer::singleShot(0, &globals, [&globals] { start_aside_read(globals); });
}

// The reading landed: its identities, the items named since read again, are published.
void land_aside_read(globals::Globals& globals, const std::shared_ptr<AsideRead>& aside) {
    auto* followed = globals.try_get<FollowedIdentities>();
    auto* link = globals.try_get<Link>();
    if (followed == nullptr || link == nullptr) return;
    if (followed->aside != aside) {
        let_go_aside(*aside);
        return;
    }
    followed->aside.reset();
    const auto v = open_vault(globals);
    if (!v || aside->vault.lock() != v || !v->holds_unlocked()) {
        let_go_aside(*aside);
        return;
    }
    const auto& session = globals.get<session::Session>();
    if (aside->since.everything) {
        // Read again, for what stands now.
        let_go_aside(*aside);
        begin_aside_read(globals, *followed, v, session.revision);
        return;
    }
    if (!aside->read || !aside->parts) {
        followed->items.forget();
        const bool listed = aside->listed.has_value();
        let_go_aside(*aside);
        if (listed) begin_aside_read(globals, *followed, v, session.revision);
        return;
    }
    followed->items = std::move(*aside->read);
    aside->read.reset();
    // What was written since is read aside in its turn; published once the reading caught up.
    if (!aside->since.items.empty()) {
        let_go_aside(*aside);
        begin_aside_read(globals, *followed, v, aside->since.revision, std::move(aside->since.items));
        return;
    }
    followed->items.reflect(v, aside->since.revision);
    // The fingerprint, the text and the write follow on the writer's thread.
    link->writer->publish(++link->handed, std::move(*aside->parts));
    aside->parts.reset();
}

void start_aside_read(globals::Globals& globals) {
    auto* followed = globals.try_get<FollowedIdentities>();
    if (followed == nullptr || !followed->aside || followed->aside->started) return;
    // Its end starts a reading of every item; a few listed ones are read meanwhile.
    if (!followed->aside->listed && globals::first_listing_under_way(globals)) return;
    auto aside = followed->aside;
    auto v = aside->vault.lock();
    if (!v) return;
    aside->started = true;
    QPointer<globals::Globals> target(&globals);
    aside_read_pool().start([aside, v = std::move(v), target] {
        std::optional<KeptIdentities> read;
        if (aside->listed && !aside->dropped) {
            // A publication that names no item changes none of them: nothing to ask the vault.
            auto again = aside->listed->empty() ? std::optional(std::vector<ReadAgain>())
                                                : read_again(*v, *aside->listed);
            if (again) {
                put_again(aside->kept, *again);
                read = std::move(aside->kept);
            }
        } else if (!aside->dropped) {
            aside->kept.forget();
            read = read_every_login(*v);
        }
        // A lock meanwhile: what was read goes with this thread.
        aside->kept.forget();
        if (read && !aside->dropped) {
            auto parts = writer_parts(*read);
            aside->parts = std::move(parts);
            aside->read = std::move(read);
        }
        read.reset();
        globals::Globals* g = target.data();
        if (g == nullptr) return;
        QMetaObject::invokeMethod(
            g, [g, aside] { land_aside_read(*g, aside); }, Qt::QueuedConnection);
    });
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
    auto* link = globals.try_get<Link>();
    const auto* published = globals.try_get<Published>();
    auto* followed = globals.try_get<FollowedIdentities>();
    const auto v = open_vault(globals);
    if (followed != nullptr && !v) {
        followed->items.forget();
        drop_aside(*followed);
    }
    if (link == nullptr || published == nullptr || followed == nullptr || !v || !v->holds_unlocked()) return;
    auto& kept = followed->items;
    const auto& session = globals.get<session::Session>();
    if (auto& aside = followed->aside) {
        if (aside->vault.lock() == v) {
            // Noted for the reading under way; read again once it lands.
            aside->since.note(session);
            return;
        }
        drop_aside(*followed);
    }
    const auto* listed = kept.followable(session);
    if (listed == nullptr) {
        begin_aside_read(globals, *followed, v, session.revision);
        return;
    }
    // Even a few items are read aside: a sync holds the vault for a whole page meanwhile. Even
    // none: the writer's parts are as long as the list.
    begin_aside_read(globals, *followed, v, session.revision, *listed);
}

bool autofill_identities_settled(const globals::Globals& globals) {
    const auto* link = globals.try_get<Link>();
    const auto* followed = globals.try_get<FollowedIdentities>();
    if (followed != nullptr && followed->aside) return false;
    return link == nullptr || link->settled == link->handed;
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
    globals.set(FollowedIdentities{});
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
    globals.set(Link{.server = std::shared_ptr<AutofillServer>(std::move(*server)),
                     .container = *container,
                     .actions = std::make_shared<LinkActions>(link_actions(globals, std::move(wiring))),
                     .writer = std::make_shared<IdentitiesWriter>(*container / "autofill-identities.json",
                                                                  main_thread_report(globals))});
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name == QLatin1String(session::FirstListing::kGlobalName.data(),
                                  qsizetype(session::FirstListing::kGlobalName.size()))) {
            start_aside_read(globals);
            return;
        }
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
