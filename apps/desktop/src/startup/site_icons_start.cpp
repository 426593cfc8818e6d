// The site fetch client, the item form's hook and the background icon fetcher, wired to the
// session: vault jobs run on a thread of their own, per-site fetches on the site fetch pool, and
// both answer on the main thread. Nothing here runs on the pools of the windows and services.
#include "startup/site_icons_start.hpp"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>
#include <cstdio>
#include <string>

#include "command_view/form/lookup_services.hpp"
#include "globals/followed_items.hpp"
#include "globals/serial_pool.hpp"
#include "icons/fetch_site_icon.hpp"
#include "icons/icon_globals.hpp"
#include "icons/show_fetched_icon.hpp"
#include "kestrava/vault/icons/icon_cache.hpp"
#include "session/read_runner.hpp"
#include "session/session.hpp"
#include "shell/tray.hpp"
#include "site_fetch/name_lookup.hpp"
#include "syncing/sync_state.hpp"

namespace kestrava::startup {

namespace {

using vault::db::OpenVault;
using vault::db::VaultResult;

// The fetcher's vault jobs, one at a time: each holds the vault's lock for its whole run, so
// more threads would only wait. At the normal priority, since the windows wait for that lock.
QThreadPool& icon_job_pool() {
    static globals::SerialPool pool("kestrava-icon-jobs");
    return pool;
}

// Runs `job(OpenVault&)` under the vault's lock on the api pool and hands its result to `done`
// on the main thread while `context` lives; a job that cannot run (cancelled) answers Locked.
template <typename T, typename Job>
void run_vault_job(QObject* context, icons::VaultHandle vault, Job job, icons::Done<VaultResult<T>> done) {
    auto* watcher = new QFutureWatcher<VaultResult<T>>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, done = std::move(done)] {
        QFuture<VaultResult<T>> future = watcher->future();
        watcher->deleteLater();
        if (future.isCanceled() || future.resultCount() == 0) {
            done(vault::db::fail(vault::db::VaultErrorKind::Locked));
            return;
        }
        // Taken, not copied: the result names the items' sites, and a copy left in the future
        // would be freed with them unwiped.
        done(future.takeResult());
    });
    watcher->setFuture(QtConcurrent::run(&icon_job_pool(), [vault = std::move(vault), job = std::move(job)] {
        VaultResult<T> result =
            vault->with_unlocked([&](OpenVault& open) -> VaultResult<T> { return job(open); });
        // The items' texts went through this thread's stack and vector registers, which the
        // pool's idle thread keeps and the binding of a call at its first use saves on the stack.
        site_fetch::wipe_stack_below();
        return result;
    }));
}

icons::FetcherServices fetcher_services(globals::Globals& globals,
                                        std::shared_ptr<const site_fetch::SiteHttpClient> client,
                                        QObject* context) {
    icons::FetcherServices s;
    // Without a session (tests of the form's hook alone) no vault is ever open.
    s.open_vault = [&globals]() -> icons::VaultHandle {
        const auto* current = globals.try_get<session::Session>();
        return current ? current->vault : nullptr;
    };
    s.revision = [&globals]() -> std::uint64_t {
        const auto* current = globals.try_get<session::Session>();
        return current ? current->revision : 0;
    };
    s.find_missing_icons = [context](icons::VaultHandle vault, vault::icons::IconLook look,
                                     icons::Done<VaultResult<vault::icons::IconPlan>> done) {
        run_vault_job<vault::icons::IconPlan>(
            context, std::move(vault),
            [look = std::move(look)](OpenVault& open) {
                // The rows of a cache that let its items go open on the read pool.
                return vault::icons::find_missing_icons(open,
                                                        icons::epoch_ms(std::chrono::system_clock::now()),
                                                        look, session::vault_read_runner());
            },
            std::move(done));
    };
    s.save_icon_updates = [context](icons::VaultHandle vault, std::vector<vault::Item> items,
                                    icons::Done<VaultResult<vault::icons::CounterPair>> done) {
        run_vault_job<vault::icons::CounterPair>(
            context, std::move(vault),
            [items = std::move(items)](OpenVault& open) {
                return vault::icons::save_icon_updates(open, items);
            },
            std::move(done));
    };
    s.store_site_icons = [context](icons::VaultHandle vault, std::vector<vault::SiteIcon> icons,
                                   std::vector<vault::ItemId> ids,
                                   icons::Done<VaultResult<vault::icons::StoredIcons>> done) {
        run_vault_job<vault::icons::StoredIcons>(
            context, std::move(vault),
            [icons = std::move(icons), ids = std::move(ids)](OpenVault& open) {
                return vault::icons::store_site_icons(open, icons, ids);
            },
            std::move(done));
    };
    s.fetch = [client, context](std::string site, icons::Done<icons::SiteFetch> done) {
        icons::show_fetched_icon(icons::start_site_icon_fetch(std::move(site), client), context,
                                 std::move(done));
    };
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.after = [context](std::chrono::milliseconds delay, std::function<void()> run) {
        QTimer::singleShot(delay, context, std::move(run));
    };
    s.log = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", int(line.size()), line.data()); };
    s.progress_changed = [&globals](std::optional<icons::IconProgressPair> value) {
        globals.set(icons::IconProgress{value});
    };
    return s;
}

template <typename T>
bool names_global(const QString& name) {
    return name == QLatin1String(T::kGlobalName.data(), qsizetype(T::kGlobalName.size()));
}

// A first pull into this computer is under way. The fetcher's look reads every item with the
// vault held, and the pull then waited for it at each page it wrote: its end tells the fetcher.
bool first_pull_under_way(const globals::Globals& globals) {
    const auto* syncing = globals.try_get<syncing::Syncing>();
    return syncing != nullptr && syncing->view.first_sync;
}

// Tells the fetcher of the open vault one turn of the event loop later, when the windows have
// taken the change, unless a first listing is under way then: its end tells it instead.
void tell_when_listed(globals::Globals& globals, QObject* owner, std::weak_ptr<icons::Fetcher> fetcher) {
    QTimer::singleShot(0, owner, [&globals, fetcher = std::move(fetcher)] {
        if (globals::first_listing_under_way(globals) || first_pull_under_way(globals)) return;
        if (auto f = fetcher.lock()) f->icons_on_vault_change();
    });
}

}  // namespace

void install_site_icon_fetcher(globals::Globals& globals,
                               std::shared_ptr<site_fetch::SiteHttpClient> client) {
    auto context = std::make_shared<QObject>();
    globals.set(SiteFetchClient{client, context});
    globals.set(icons::IconProgress{});
    auto fetcher = icons::Fetcher::create(fetcher_services(globals, client, context.get()));
    globals.set(icons::IconFetcher{fetcher});
    // Each change of the session reaches the fetcher as it comes, except a vault just opened:
    // that reaches it after the windows' first listing of it is complete, so that the fetcher's
    // look never holds the vault back from that list.
    auto* owner = context.get();
    auto listed = std::make_shared<std::weak_ptr<vault::db::SharedVault>>();
    QObject::connect(&globals, &globals::Globals::changed, owner,
                     [&globals, owner, listed, weak = std::weak_ptr<icons::Fetcher>(fetcher),
                      weak_client = std::weak_ptr<site_fetch::SiteHttpClient>(client)](const QString& name) {
                         const bool listing = names_global<session::FirstListing>(name);
                         const bool pull = names_global<syncing::Syncing>(name);
                         if (!listing && !pull && !names_global<session::Session>(name)) return;
                         const auto* current = globals.try_get<session::Session>();
                         auto f = weak.lock();
                         if (!f) return;
                         if (pull) {
                             // The end of a first pull tells the fetcher of what it wrote, once a
                             // window still reading its last pages has listed them.
                             if (current != nullptr && current->vault != nullptr &&
                                 current->vault == listed->lock() && !first_pull_under_way(globals))
                                 tell_when_listed(globals, owner, weak);
                             return;
                         }
                         if (current == nullptr || current->vault == nullptr) {
                             listed->reset();
                             // The names the fetches looked up are the items' sites.
                             if (auto c = weak_client.lock()) c->forget_names();
                             if (!listing) f->icons_on_vault_change();
                             return;
                         }
                         if (listing || current->vault != listed->lock()) {
                             *listed = current->vault;
                             tell_when_listed(globals, owner, weak);
                             return;
                         }
                         if (!globals::first_listing_under_way(globals) && !first_pull_under_way(globals))
                             f->icons_on_vault_change();
                     });
    // Quitting ends the fetches under way instead of waiting for their sites.
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, owner,
                         [weak = std::weak_ptr<site_fetch::SiteHttpClient>(client)] {
                             if (auto c = weak.lock()) c->stop();
                         });
    }
    globals.set(command_view::form::SiteIconFetcherHook{
        [client, weak = std::weak_ptr<QObject>(context),
         fetcher_weak = std::weak_ptr<icons::Fetcher>(fetcher)](
            const std::string& host, std::function<void(std::optional<vault::SiteIcon>)> done) {
            auto owner = weak.lock();
            if (!owner) return;
            // The form fetches this site itself: the background looks leave it alone.
            if (auto f = fetcher_weak.lock()) f->add_attempted_site(host);
            icons::show_fetched_icon(
                icons::start_site_icon_fetch(host, client, true), owner.get(),
                [done = std::move(done)](icons::SiteFetch answer) { done(std::move(answer.icon)); });
        },
        [fetcher_weak = std::weak_ptr<icons::Fetcher>(fetcher)](const std::string& host) {
            if (auto f = fetcher_weak.lock()) f->forget_attempted_site(host);
        }});
    // A vault already open when the fetcher starts is looked at too.
    if (const auto* current = globals.try_get<session::Session>();
        current != nullptr && current->vault != nullptr) {
        *listed = current->vault;
    }
    tell_when_listed(globals, owner, fetcher);
}

void start_site_icons(globals::Globals& globals) {
    site_fetch::SiteClientOptions options;
    options.app_version = std::string(shell::tray::kAppVersion);
    options.policy = site_fetch::AddressPolicy::PublicOnly;
    if (auto client = site_fetch::SiteHttpClient::create(std::move(options))) {
        install_site_icon_fetcher(globals, std::move(client));
    } else {
        std::fprintf(stderr, "kestrava: no HTTP client for site icons; icons are not fetched\n");
    }
}

}  // namespace kestrava::startup
