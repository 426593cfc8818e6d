// Reading the people table into the `People` global after every change of the session.
#include "people/known_people.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/keeper_state.hpp"
#include "globals/app_globals.hpp"
#include "globals/serial_pool.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "profile/account_stores.hpp"
#include "session/session.hpp"
#include "settings/settings_globals.hpp"

namespace kestrava::people {

namespace {

// The settings window's spaces name their owners: a new name is taken in place, a new picture
// loads the list again; the space views redraw while a window shows them.
void carry_into_spaces(globals::Globals& globals, const std::vector<KnownPerson>& changed) {
    auto* spaces = globals.try_get<profile::stores::SpacesStoreGlobal>();
    if (spaces == nullptr || changed.empty()) return;
    auto* loaded = std::get_if<std::vector<settings::model::Space>>(&spaces->store.value);
    if (loaded == nullptr) return;
    bool renamed = false, new_picture = false;
    for (auto& space : *loaded) {
        if (!space.owner) continue;
        const auto person =
            std::ranges::find_if(changed, [&](const KnownPerson& p) { return p.id == space.owner->id; });
        if (person == changed.end()) continue;
        renamed |= space.owner->name != person->name;
        space.owner->name = person->name;
        new_picture |= space.owner->avatar_version != person->avatar_version;
    }
    if (new_picture) {
        if (const auto* accounts = globals.try_get<account::Accounts>();
            accounts != nullptr && accounts->state)
            profile::stores::refresh_spaces_store(*spaces, qApp, accounts->state);
    }
    if (renamed && spaces->store.notify) spaces->store.notify();
    if (spaces->store.active) settings::bump_space_changes(globals);
}

}  // namespace

People& current_people(globals::Globals& globals) {
    return globals.get<People>();
}

vault::db::VaultResult<PeopleMap> read_known_people(vault::db::OpenVault& vault) {
    if (!vault.is_unlocked()) return vault::db::fail(vault::db::VaultErrorKind::Locked);
    auto stmt = vault.connection.prepare(vault::db::kListPeopleQuery);
    if (!stmt) return vault::db::fail(stmt.error());
    PeopleMap out;
    while (true) {
        auto row = stmt->step();
        if (!row) return vault::db::fail(row.error());
        if (!*row) return out;
        auto person = vault::db::read_person_row(*stmt);
        if (!person) return std::unexpected(person.error());
        const vault::db::Id16 id = person->id;
        out.insert_or_assign(id, std::move(*person));
    }
}

namespace {

// A reading of the table off the main thread, for a publication that wrote to it: a sync writes
// people with its pages and holds the vault for a whole page, which the main thread waited for.
// Main thread, but for `read`, which the reading thread fills before it ends.
struct AsideRead {
    std::shared_ptr<vault::db::SharedVault> vault;
    bool again = false;  // written to again meanwhile: read again once it lands
    std::atomic<bool> dropped{false};
    std::optional<vault::db::VaultResult<PeopleMap>> read;
};

// The vault the held people were read from, and the reading under way, if any.
struct FollowedPeople {
    static constexpr std::string_view kGlobalName = "kestrava::people::FollowedPeople";
    std::weak_ptr<vault::db::SharedVault> read_from;
    std::shared_ptr<AsideRead> aside;
};

QThreadPool& aside_read_pool() {
    static globals::SerialPool pool("kestrava-people-read");
    return pool;
}

void drop_aside(FollowedPeople& followed) {
    if (followed.aside) followed.aside->dropped = true;
    followed.aside.reset();
}

// Takes a reading of the session's vault `from` into the global, notifying when it brings
// anything new.
void take_people(globals::Globals& globals, const std::shared_ptr<vault::db::SharedVault>& from,
                 vault::db::VaultResult<PeopleMap> fresh) {
    People& held = current_people(globals);
    if (!fresh) {
        const std::string message = fresh.error().message();
        std::fprintf(stderr, "kestrava: could not read who is known: %s\n", message.c_str());
        return;
    }
    if (auto* followed = globals.try_get<FollowedPeople>()) followed->read_from = from;
    std::vector<KnownPerson> changed;
    if (held.people) {
        for (auto p : changed_people(*fresh, *held.people)) changed.push_back(std::move(p));
        if (changed.empty()) return;
    }
    held.people = std::move(*fresh);
    globals.notify<People>();
    carry_into_spaces(globals, changed);
    // The spare keys' keepers show these people too. (Keepers carry no picture, so only names.)
    if (auto* spare = globals.try_get<backup::State>()) {
        bool renamed = false;
        for (const auto& p : changed) renamed |= backup::carry_person_name(*spare, p.id, p.name);
        if (renamed) globals.notify<backup::State>();
    }
}

void start_aside_read(globals::Globals& globals, FollowedPeople& followed,
                      const std::shared_ptr<vault::db::SharedVault>& vault) {
    drop_aside(followed);
    auto aside = std::make_shared<AsideRead>();
    aside->vault = vault;
    followed.aside = aside;
    QPointer<globals::Globals> target(&globals);
    aside_read_pool().start([aside, target] {
        if (!aside->dropped) {
            auto read =
                aside->vault->with_unlocked([](vault::db::OpenVault& v) { return read_known_people(v); });
            // A lock meanwhile: what was read goes with this thread.
            if (!aside->dropped) aside->read = std::move(read);
        }
        globals::Globals* g = target.data();
        if (g == nullptr) return;
        QMetaObject::invokeMethod(
            g,
            [g, aside] {
                auto* followed = g->try_get<FollowedPeople>();
                if (followed == nullptr || followed->aside != aside) return;
                followed->aside.reset();
                const auto* current = g->try_get<session::Session>();
                if (current == nullptr || current->vault != aside->vault || !aside->read) return;
                take_people(*g, aside->vault, std::move(*aside->read));
                if (aside->again) start_aside_read(*g, *followed, aside->vault);
            },
            Qt::QueuedConnection);
    });
}

// The session observer's step: an unlock or a lock as load_known_people does; a publication
// read aside when it wrote to the table, and not at all otherwise.
void follow_known_people(globals::Globals& globals) {
    auto& followed = globals.get<FollowedPeople>();
    const auto* current = globals.try_get<session::Session>();
    if (current == nullptr || !current->vault || !current->changed) {
        drop_aside(followed);
        load_known_people(globals);
        return;
    }
    if (followed.aside && followed.aside->vault == current->vault) {
        if (current->changed->tables.contains("people")) followed.aside->again = true;
        return;
    }
    if (followed.read_from.lock() == current->vault && current_people(globals).people &&
        !current->changed->tables.contains("people"))
        return;
    start_aside_read(globals, followed, current->vault);
}

}  // namespace

void load_known_people(globals::Globals& globals) {
    People& held = current_people(globals);
    const auto* current = globals.try_get<session::Session>();
    if (!current || !current->vault) {
        if (auto* followed = globals.try_get<FollowedPeople>()) followed->read_from.reset();
        // Observers run at once here, so the value changes before they hear of it.
        if (held.people) {
            held.people.reset();
            globals.notify<People>();
        }
        return;
    }
    take_people(globals, current->vault,
                current->vault->with_unlocked([](vault::db::OpenVault& v) { return read_known_people(v); }));
}

bool known_people_settled(const globals::Globals& globals) {
    const auto* followed = globals.try_get<FollowedPeople>();
    return followed == nullptr || !followed->aside;
}

void start_known_people(globals::Globals& globals) {
    globals.set(People{});
    globals.set(FollowedPeople{});
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name == QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size()))) {
            follow_known_people(globals);
        }
    });
    load_known_people(globals);
}

}  // namespace kestrava::people
