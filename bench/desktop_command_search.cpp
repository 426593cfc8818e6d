// The command window's search over a generated vault of 100,000 items (mixed kinds, tags,
// websites, some one-time codes): refresh_results per keystroke (typed, with the window's
// searches kept from the keys before or without them; and deleted), the home list with a page,
// and the reload from the unlocked vault to the first result list. Then the same keystrokes in
// the real command window over 10,000 or 100,000 logins with a site, a title of their own and a
// note: from the key event at the search field until the list is painted again, offscreen.
// Target: 16 ms a keystroke.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../apps/desktop/tests/command_english_texts.hpp"
#include "bench_vault.hpp"
#include "command/search_fold.hpp"
#include "command/selection.hpp"
#include "command/vault_snapshot.hpp"
#include "command_view/command_window.hpp"
#include "command_view/result_view.hpp"
#include "command_view/search_bar_view.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "session/session.hpp"

namespace {

using namespace kestrava;
using namespace kestrava::command;

constexpr std::int64_t kNow = 1'750'000'000'000;

const char* const kWords[] = {"github", "bank",  "mail",   "shop",  "cloud", "work",   "home",   "travel",
                              "music",  "video", "social", "news",  "forum", "school", "health", "games",
                              "photo",  "code",  "office", "store", "wiki",  "chat",   "market", "energy"};
const char* const kTags[] = {"work", "home", "finance", "wordpress", "family", "travel", "dev", "worldwide"};

vault::Item generated_item(std::uint32_t n, std::mt19937& rng) {
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    const std::string title = word() + " " + word() + " " + std::to_string(n);
    vault::Item item;
    switch (n % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            vault::Login login;
            login.username = vault::SecretString(word() + std::to_string(n) + "@example.com");
            login.password = vault::SecretString("pw-" + std::to_string(rng() % 50000));
            // Sites spread over about 24,000 registrable domains.
            login.urls.push_back(
                vault::SecretString("https://www." + word() + std::to_string(n % 997) + ".com/login"));
            if (n % 7 == 0) login.urls.push_back(vault::SecretString("https://www.example.org"));
            if (n % 9 == 0) login.totp = vault::TotpRecord{vault::SecretBytes(20, 7)};
            item = vault::new_item(std::move(login), kNow - n);
            break;
        }
        case 6: {
            vault::CreditCard card;
            card.cardholder_name = vault::SecretString("Ana Silva");
            card.number = vault::SecretString("4111 1111 1111 " + std::to_string(1000 + n % 9000));
            item = vault::new_item(std::move(card), kNow - n);
            break;
        }
        case 7:
            item = vault::new_item(vault::SecureNote{}, kNow - n);
            break;
        case 8: {
            vault::ApiKey key;
            key.key_id = vault::SecretString("AKIA" + std::to_string(n));
            item = vault::new_item(std::move(key), kNow - n);
            break;
        }
        default: {
            vault::Wifi wifi;
            wifi.ssid = vault::SecretString("net-" + word());
            wifi.password = vault::SecretString("wifi-pass");
            item = vault::new_item(std::move(wifi), kNow - n);
            break;
        }
    }
    item.title = vault::SecretString(title);
    if (n % 3 == 0) item.tags.push_back(vault::SecretString(kTags[rng() % std::size(kTags)]));
    if (n % 5 == 0) item.tags.push_back(vault::SecretString(kTags[rng() % std::size(kTags)]));
    item.favorite = n % 97 == 0;
    return item;
}

class BenchOutside : public CommandOutside {
  public:
    std::optional<vault::Url> page;
    vault::UsageTable usage;
    std::optional<vault::Url> requesting_page() const override { return page; }
    vault::UsageTable usage_table() const override { return usage; }
};

struct Fixture {
    CommandState state;
    BenchOutside outside;
    ListTexts texts = testing_support::english_texts();
};

Fixture& search_fixture() {
    static Fixture f = [] {
        Fixture x;
        std::mt19937 rng(42);
        for (std::uint32_t n = 0; n < 100'000; ++n) {
            VaultEntry e = entry_from_item(generated_item(n, rng));
            e.mine = e.can_edit = e.can_manage = true;
            e.archived = n % 211 == 0;
            x.state.entries.push_back(std::move(e));
        }
        for (std::uint32_t n = 0; n < 2000; ++n)
            x.outside.usage[x.state.entries[(n * 37) % 100'000].item_id].push_back(kNow - n * 3'600'000);
        x.state.entry_rows = resolve_entry_rows(x.state.entries);
        x.state.search_index = build_search_index(x.state.entries);
        return x;
    }();
    return f;
}

void run_query(benchmark::State& bench, const std::string& text, bool page) {
    Fixture& f = search_fixture();
    f.state.search_text = text;
    if (page) f.outside.page = vault::parse_url("https://github12.com/login");
    for (auto _ : bench) {
        // A first search of the text, never one the window kept.
        bench.PauseTiming();
        f.state.search_memo = {};
        bench.ResumeTiming();
        refresh_results(f.state, f.outside, f.texts, kNow);
        benchmark::DoNotOptimize(f.state.results.sections.data());
    }
    bench.counters["rows"] = static_cast<double>(row_count(f.state.results));
    f.outside.page.reset();
}

const std::string kTyped = "github personal";

// One keystroke: the list for the text before it stands (untimed), then the key's list. With
// `kept`, the window's searches of the text before it are kept as typing keeps them; without,
// every keystroke searches every entry.
void run_keystroke(benchmark::State& bench, const std::string& before, const std::string& after, bool kept) {
    Fixture& f = search_fixture();
    for (auto _ : bench) {
        bench.PauseTiming();
        f.state.search_memo = {};
        f.state.search_text = before;
        refresh_results(f.state, f.outside, f.texts, kNow);
        if (!kept) f.state.search_memo = {};
        f.state.search_text = after;
        bench.ResumeTiming();
        refresh_results(f.state, f.outside, f.texts, kNow);
        benchmark::DoNotOptimize(f.state.results.sections.data());
    }
    bench.counters["rows"] = static_cast<double>(row_count(f.state.results));
}

// The key typed that makes kTyped's first range(0) characters.
void BM_TypedPrefix(benchmark::State& s) {
    const auto n = static_cast<std::size_t>(s.range(0));
    run_keystroke(s, kTyped.substr(0, n - 1), kTyped.substr(0, n), s.range(1) != 0);
}
BENCHMARK(BM_TypedPrefix)
    ->ArgNames({"chars", "kept"})
    ->ArgsProduct({benchmark::CreateDenseRange(1, static_cast<int>(kTyped.size()), 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
// Back from kTyped's first range(0) + 1 characters to range(0) of them, after typing them.
void BM_DeletedKey(benchmark::State& s) {
    Fixture& f = search_fixture();
    const auto n = static_cast<std::size_t>(s.range(0));
    for (auto _ : s) {
        s.PauseTiming();
        f.state.search_memo = {};
        for (std::size_t k = 1; k <= n + 1; ++k) {
            f.state.search_text = kTyped.substr(0, k);
            refresh_results(f.state, f.outside, f.texts, kNow);
        }
        f.state.search_text = kTyped.substr(0, n);
        s.ResumeTiming();
        refresh_results(f.state, f.outside, f.texts, kNow);
        benchmark::DoNotOptimize(f.state.results.sections.data());
    }
}
BENCHMARK(BM_DeletedKey)->Arg(1)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(20);
void BM_OneLetter(benchmark::State& s) {
    run_query(s, "e", false);
}
BENCHMARK(BM_OneLetter)->Unit(benchmark::kMillisecond);
void BM_KindCard(benchmark::State& s) {
    run_query(s, "$card", false);
}
BENCHMARK(BM_KindCard)->Unit(benchmark::kMillisecond);
void BM_TypedTagWo(benchmark::State& s) {
    run_query(s, "#wo", false);
}
BENCHMARK(BM_TypedTagWo)->Unit(benchmark::kMillisecond);
void BM_NoMatch(benchmark::State& s) {
    run_query(s, "zqxv", false);
}
BENCHMARK(BM_NoMatch)->Unit(benchmark::kMillisecond);
void BM_HomeListWithPage(benchmark::State& s) {
    run_query(s, "", true);
}
BENCHMARK(BM_HomeListWithPage)->Unit(benchmark::kMillisecond);

// A vault file of n generated items, and the keyset that unlocks it afresh.
struct BenchVault {
    std::filesystem::path dir;
    vault::db::SharedVault shared;
    vault::Keyset keyset;
};

BenchVault& bench_vault(std::uint32_t n) {
    static std::map<std::uint32_t, std::unique_ptr<BenchVault>> vaults;
    auto& slot = vaults[n];
    if (slot) return *slot;
    slot = std::make_unique<BenchVault>();
    std::mt19937 rng(7);
    std::vector<vault::Item> items;
    for (std::uint32_t i = 0; i < n; ++i) items.push_back(generated_item(i, rng));
    auto made = bench::make_bench_vault(items);
    slot->dir = made.dir;
    slot->keyset = std::move(made.keyset);
    slot->shared.install(std::move(made.vault));
    return *slot;
}

// From a freshly unlocked vault (empty read caches) to the first result list.
// s.range(1) == 0 keeps the whole reload on the calling thread.
void BM_Reload(benchmark::State& s) {
    BenchVault& bv = bench_vault(static_cast<std::uint32_t>(s.range(0)));
    globals::Globals globals;
    BenchOutside outside;
    const ListTexts texts = testing_support::english_texts();
    std::optional<CommandState> state;
    for (auto _ : s) {
        s.PauseTiming();
        bv.shared.with_slot([&](std::optional<vault::db::OpenVault>& v) {
            vault::Keyset copy = bv.keyset;
            v->state = vault::db::make_unlocked_state(std::move(copy), v->account.id);
        });
        // The previous round's state goes here, outside the measured reload.
        state.emplace();
        s.ResumeTiming();
        ReloadContext ctx{.vault = bv.shared, .globals = globals, .outside = outside, .texts = texts};
        if (s.range(1) == 0) ctx.runner = {};
        reload_vault(*state, ctx);
        benchmark::DoNotOptimize(state->entries.data());
        s.counters["entries"] = static_cast<double>(state->entries.size());
    }
}
BENCHMARK(BM_Reload)
    ->ArgNames({"items", "lent_threads"})
    ->ArgsProduct({{10'000, 100'000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The window's state of a generated vault, read once, and what its reloads and updates take.
struct ReadWindow {
    BenchVault& bv;
    globals::Globals globals;
    BenchOutside outside;
    const ListTexts texts = testing_support::english_texts();
    CommandState state;
    ReloadContext ctx{.vault = bv.shared, .globals = globals, .outside = outside, .texts = texts};

    explicit ReadWindow(std::uint32_t items) : bv(bench_vault(items)) { reload_vault(state, ctx); }
};

// A later full read of the same vault, as a reload makes it once too many rows were written
// since the last: the items come from the read cache.
void BM_ReloadWarm(benchmark::State& s) {
    ReadWindow w(static_cast<std::uint32_t>(s.range(0)));
    CommandState& state = w.state;
    ReloadContext& ctx = w.ctx;
    for (auto _ : s) {
        // Without the writes noted since, the reload reads the vault whole.
        state.snapshot_watch = nullptr;
        reload_vault(state, ctx);
        benchmark::DoNotOptimize(state.entries.data());
    }
}
BENCHMARK(BM_ReloadWarm)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// One item saved with a new title, then the window reloaded (as when it is shown again): what
// an edit costs before the list shows it. The reload reads the item the vault noted alone.
template <typename Title>
void reload_one_item(benchmark::State& s, Title&& title) {
    ReadWindow w(static_cast<std::uint32_t>(s.range(0)));
    BenchVault& bv = w.bv;
    CommandState& state = w.state;
    ReloadContext& ctx = w.ctx;
    const vault::ItemId id = state.entries[state.entries.size() / 2].item_id;
    static std::uint32_t round = 0;  // across repetitions too, which may pick another item
    for (auto _ : s) {
        s.PauseTiming();
        const std::string new_title = title(state, ++round);
        auto saved = bv.shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            auto item = vault::db::read_item(v, id);
            if (!item) return std::unexpected(item.error());
            item->title = vault::SecretString(new_title);
            return vault::db::save_item(v, *item);
        });
        if (!saved) s.SkipWithError("save failed");
        s.ResumeTiming();
        reload_vault(state, ctx);
        benchmark::DoNotOptimize(state.entries.data());
    }
}

void BM_ReloadOneItemChanged(benchmark::State& s) {
    reload_one_item(
        s, [](const CommandState&, std::uint32_t round) { return "edited " + std::to_string(round); });
}
BENCHMARK(BM_ReloadOneItemChanged)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same with the title of another item, in turn of one of two: placed among the entries of
// that title by the rows' order.
void BM_ReloadOneItemTitledAsAnother(benchmark::State& s) {
    reload_one_item(s, [](const CommandState& state, std::uint32_t round) {
        return state.entries[round % 2 ? state.entries.size() / 3 : state.entries.size() / 4].title;
    });
}
BENCHMARK(BM_ReloadOneItemTitledAsAnother)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// An edit of the items `pick` names among the snapshot's entries, saved in one hold and
// followed as the window follows a publication of the vault: only the items the vault's change
// hook lists are read again and re-indexed. `edit` is given each item, the round and the item's
// place among the picked.
template <typename Pick, typename Edit>
void update_items(benchmark::State& s, Pick&& pick, Edit&& edit) {
    ReadWindow w(static_cast<std::uint32_t>(s.range(0)));
    const std::vector<vault::ItemId> ids = pick(w.state.entries);
    static std::uint32_t round = 0;  // across repetitions too, which may pick other items
    for (auto _ : s) {
        s.PauseTiming();
        ++round;
        vault::db::VaultChanges changes;
        auto saved = w.bv.shared.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            (void)v.changes->take_changes();
            std::vector<vault::Item> items;
            for (std::size_t j = 0; j < ids.size(); ++j) {
                auto item = vault::db::read_item(v, ids[j]);
                if (!item) return std::unexpected(item.error());
                edit(*item, round, j);
                items.push_back(std::move(*item));
            }
            auto written = vault::db::save_items(v, items, std::nullopt);
            changes = v.changes->take_changes();
            return written;
        });
        if (!saved) s.SkipWithError("save failed");
        s.ResumeTiming();
        if (!update_vault_items(w.state, w.ctx, changes)) s.SkipWithError("the update refused");
        benchmark::DoNotOptimize(w.state.entries.data());
    }
    s.counters["entries"] = static_cast<double>(w.state.entries.size());
    s.counters["changed"] = static_cast<double>(ids.size());
}

void BM_UpdateOneItemChanged(benchmark::State& s) {
    update_items(
        s,
        [](const std::vector<VaultEntry>& entries) {
            return std::vector{entries[entries.size() / 2].item_id};
        },
        [](vault::Item& item, std::uint32_t round, std::size_t) {
            // Titles no other item has, BM_ReloadOneItemChanged's edits included.
            item.title = vault::SecretString("updated " + std::to_string(round));
        });
}
BENCHMARK(BM_UpdateOneItemChanged)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// A login's password changed, in turn to one no other login has and to one of those the
// generated logins share: the reuse index and the security count follow.
void BM_UpdateOnePasswordChanged(benchmark::State& s) {
    update_items(
        s,
        [](const std::vector<VaultEntry>& entries) {
            std::size_t i = entries.size() / 3;
            while (entries[i].kind != kKindLogin || entries[i].main_field != 1) ++i;
            return std::vector{entries[i].item_id};
        },
        [](vault::Item& item, std::uint32_t round, std::size_t) {
            auto& password = std::get<vault::Login>(item.content).password;
            // The generated logins draw theirs from "pw-0" to "pw-49999".
            const std::string text =
                round % 2 ? "Unique-" + std::to_string(round) : "pw-" + std::to_string(round);
            password = vault::SecretString(text);
        });
}
BENCHMARK(BM_UpdateOnePasswordChanged)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// 1,024 logins' passwords changed at once, as a part of a pull brings them, and followed item
// by item: each to one no other login has (the first round from the generated ones, which
// other logins share at 100,000). The reuse index and the security count follow each one.
// With the passwords a part touched searched for in a list (taskset -c 9-14 of 15): 24.5 to 29
// ms at 10,000 items, 57 to 67 ms at 100,000; with each counted once in a table: 17 to 21 ms and
// 33 to 42 ms.
void BM_UpdateManyPasswordsChanged(benchmark::State& s) {
    update_items(
        s,
        [](const std::vector<VaultEntry>& entries) {
            constexpr std::size_t kChanged = 1024;
            std::vector<vault::ItemId> ids;
            for (std::size_t i = 0; i < entries.size() && ids.size() < kChanged; i += 7)
                if (entries[i].kind == kKindLogin && entries[i].main_field == 1)
                    ids.push_back(entries[i].item_id);
            return ids;
        },
        [](vault::Item& item, std::uint32_t round, std::size_t j) {
            std::get<vault::Login>(item.content).password =
                vault::SecretString("Many-" + std::to_string(round) + "-" + std::to_string(j));
        });
}
BENCHMARK(BM_UpdateManyPasswordsChanged)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

namespace {

// The part of the reload that is the vault core's: the three listings of a cold vault.
void BM_ReloadReadsOnly(benchmark::State& s) {
    BenchVault& bv = bench_vault(static_cast<std::uint32_t>(s.range(0)));
    for (auto _ : s) {
        s.PauseTiming();
        bv.shared.with_slot([&](std::optional<vault::db::OpenVault>& v) {
            vault::Keyset copy = bv.keyset;
            v->state = vault::db::make_unlocked_state(std::move(copy), v->account.id);
        });
        s.ResumeTiming();
        auto r = bv.shared.with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<std::size_t> {
            auto rows = vault::db::list_server_items(v);
            auto live = vault::db::list_items(v, vault::db::ItemFilter::Live);
            auto trashed = vault::db::list_trashed_items(v);
            if (!rows || !live || !trashed)
                return std::unexpected(vault::VaultError(vault::VaultError::Kind::Locked));
            return live->size();
        });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReloadReadsOnly)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// Logins as a person keeps them: an https site, a title of its own, a username and a note of
// about 100 characters.
std::vector<vault::Item> real_logins(std::uint32_t count) {
    std::mt19937 rng(11);
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    std::vector<vault::Item> items;
    items.reserve(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        vault::Login login;
        const std::string site = word() + std::to_string(n % 997);
        login.username = vault::SecretString(word() + "." + std::to_string(n) + "@example.com");
        login.password = vault::SecretString("pw-" + std::to_string(rng() % 50000));
        login.urls.push_back(vault::SecretString("https://www." + site + ".com/login"));
        auto item = vault::new_item(std::move(login), kNow - n);
        item.title = vault::SecretString(word() + " " + word() + " " + std::to_string(n));
        std::string note = "Account opened for the " + word() + " and " + word() +
                           " team; ask before changing the recovery questions, number " + std::to_string(n);
        note.resize(100, '.');
        item.notes = vault::SecretString(note);
        if (n % 5 == 0) item.tags.push_back(vault::SecretString(kTags[rng() % std::size(kTags)]));
        items.push_back(std::move(item));
    }
    return items;
}

// The open window over `count` real logins with its whole list shown, its search field focused;
// one at a time, gone before the application.
struct SearchWindow {
    std::uint32_t count = 0;
    std::shared_ptr<vault::db::SharedVault> shared = std::make_shared<vault::db::SharedVault>();
    std::unique_ptr<globals::Globals> globals;
    std::unique_ptr<command_view::CommandWindow> window;
    std::filesystem::path dir;
    ~SearchWindow() {
        window.reset();
        globals.reset();
        shared.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

std::unique_ptr<SearchWindow>& open_window() {
    static std::unique_ptr<SearchWindow> w;
    return w;
}

SearchWindow& search_window(std::uint32_t count) {
    auto& w = open_window();
    if (w && w->count == count) return *w;
    w.reset();
    w = std::make_unique<SearchWindow>();
    w->count = count;
    const auto items = real_logins(count);
    auto made = bench::make_bench_vault(items);
    w->dir = made.dir;
    w->shared->install(std::move(made.vault));
    w->globals = std::make_unique<globals::Globals>();
    w->globals->set(session::Session{});
    w->window = std::make_unique<command_view::CommandWindow>(*w->globals);
    w->window->resize(800, 540);
    w->window->show();
    QApplication::processEvents();
    w->globals->set(session::Session{nullptr, w->shared, 1});
    while (w->window->state().list.snapshot_rest) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    w->window->search_bar()->field()->setFocus();
    return *w;
}

// Counts the paints of the widget it watches.
class PaintCount : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// One key, as the window meets it: pressed and released at the search field, then everything
// it set off handled, the list painted among it (painted here when the events did not: then
// true).
bool press(command_view::CommandWindow& window, Qt::Key key, const QString& text) {
    QLineEdit* field = window.search_bar()->field();
    PaintCount count;
    window.list()->viewport()->installEventFilter(&count);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &up);
    QApplication::processEvents();
    window.list()->viewport()->removeEventFilter(&count);
    if (count.paints != 0) return false;
    window.list()->viewport()->repaint();
    return true;
}

bool type_text(command_view::CommandWindow& window, const std::string& text) {
    bool forced = false;
    for (const char c : text)
        forced |= press(window, c == ' ' ? Qt::Key_Space : Qt::Key(Qt::Key_A + (c - 'a')), QString(QChar(c)));
    return forced;
}

void clear_field(command_view::CommandWindow& window) {
    while (!window.search_bar()->field()->text().isEmpty()) (void)press(window, Qt::Key_Backspace, {});
}

// Times `key` after `before` was typed into an empty field key by key. `forced_paints`: the
// keys after which the events had not painted the list.
template <typename Key>
void window_keystroke(benchmark::State& s, const std::string& before, Key&& key) {
    SearchWindow& w = search_window(static_cast<std::uint32_t>(s.range(0)));
    auto& window = *w.window;
    int forced = 0;
    for (auto _ : s) {
        s.PauseTiming();
        clear_field(window);
        (void)type_text(window, before);
        s.ResumeTiming();
        forced += key(window) ? 1 : 0;
    }
    s.counters["forced_paints"] = forced;
    s.counters["rows"] = double(window.list()->model()->rowCount());
    const auto painted = window.list()->painted_rows();
    s.counters["painted"] = double(painted.last - painted.first);
}

// The key that makes kTyped's first range(1) characters.
void BM_WindowTypedKey(benchmark::State& s) {
    const auto n = static_cast<std::size_t>(s.range(1));
    window_keystroke(s, kTyped.substr(0, n - 1),
                     [&](command_view::CommandWindow& w) { return type_text(w, kTyped.substr(n - 1, 1)); });
}
BENCHMARK(BM_WindowTypedKey)
    ->ArgNames({"items", "chars"})
    ->ArgsProduct({{10'000, 100'000}, {1, 2, 3, 6, 7, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A first key other than kTyped's: 'b' matches about a third of the titles, 'n' fewer.
void BM_WindowFirstKey(benchmark::State& s) {
    const std::string key(1, char(s.range(1)));
    window_keystroke(s, "", [&](command_view::CommandWindow& w) { return type_text(w, key); });
}
BENCHMARK(BM_WindowFirstKey)
    ->ArgNames({"items", "key"})
    ->ArgsProduct({{10'000, 100'000}, {'b', 'n'}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Backspace from kTyped's first range(1) + 1 characters to range(1) of them.
void BM_WindowDeletedKey(benchmark::State& s) {
    const auto n = static_cast<std::size_t>(s.range(1));
    window_keystroke(s, kTyped.substr(0, n + 1),
                     [](command_view::CommandWindow& w) { return press(w, Qt::Key_Backspace, {}); });
}
BENCHMARK(BM_WindowDeletedKey)
    ->ArgNames({"items", "chars"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    open_window().reset();
    benchmark::Shutdown();
    return 0;
}
