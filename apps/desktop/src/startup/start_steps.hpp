// The start-up's steps that wire several modules together: each is called once, in its place in
// `run_app`, on the main thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "globals/globals.hpp"
#include "settings/prefs.hpp"
#include "usage/usage_start.hpp"

namespace kestrava::startup {

// The `Session` global with its vault-change loop; the tray and the menus read the lock state
// through the shell's seam.
void start_session(globals::Globals& g);
// The `Accounts` global (files, key providers, quick-unlock store, kept key, the service client
// and its session cache); a pass checks pulled entries on the read pool's threads as well.
void build_account_state(globals::Globals& g, const std::filesystem::path& data_dir,
                         std::string_view base_url, settings::PasswordEvery password_every);
// The usage-event client and "app_opened" with the version and the processor; the lock screen
// names its unlocks.
void start_usage_events(globals::Globals& g, usage::UsageStart start);
// Open at login on the first start, and the desktop entry for the links the application opens.
void set_up_open_at_login(const std::filesystem::path& data_dir, bool already_set);
void install_tray(globals::Globals& g, bool pinned, const std::filesystem::path& data_dir);
// The history's versions from the service, then the sync runs.
void start_sync(globals::Globals& g);
// The spare-key state, then the known people, each with its session observer and first load.
void start_spare_keys_and_people(globals::Globals& g);
// The item form's address suggestions and the feedback sender.
void start_service_requests(globals::Globals& g);
// Bridge socket, `Bridge`, its events, native-messaging registration.
void start_bridge(globals::Globals& g, const std::filesystem::path& data_dir, bool submit_after_fill);
// Its socket, pending request and published identities.
void start_autofill(globals::Globals& g);
// The open vault's cache of opened items goes once a window's first listing of it has ended and
// the AutoFill identities and the spare keys made of it are settled: at 100,000 logins it is a
// third of the heap, and each of them keeps what it needs. The readers of every item that come
// later open the rows again.
void let_item_cache_go_once_read(globals::Globals& g);

}  // namespace kestrava::startup
