// Reading the people table into the `People` global after every change of the session.
#include "people/known_people.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "backup/keeper_state.hpp"
#include "globals/app_globals.hpp"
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

void load_known_people(globals::Globals& globals) {
    People& held = current_people(globals);
    const auto* current = globals.try_get<session::Session>();
    if (!current || !current->vault) {
        // Observers run at once here, so the value changes before they hear of it.
        if (held.people) {
            held.people.reset();
            globals.notify<People>();
        }
        return;
    }
    auto fresh = current->vault->with_unlocked([](vault::db::OpenVault& v) { return read_known_people(v); });
    if (!fresh) {
        const std::string message = fresh.error().message();
        std::fprintf(stderr, "kestrava: could not read who is known: %s\n", message.c_str());
        return;
    }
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

void start_known_people(globals::Globals& globals) {
    globals.set(People{});
    QObject::connect(&globals, &globals::Globals::changed, &globals, [&globals](const QString& name) {
        if (name == QLatin1String(session::Session::kGlobalName.data(),
                                  qsizetype(session::Session::kGlobalName.size()))) {
            load_known_people(globals);
        }
    });
    load_known_people(globals);
}

}  // namespace kestrava::people
