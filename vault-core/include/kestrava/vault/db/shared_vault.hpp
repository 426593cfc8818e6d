// The one open vault of a running program, shared by its threads: a mutex around an optional
// OpenVault, empty while no vault is open. Callers hold it only for vault work, never across a
// network request, and never call back into it from inside a held call.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/vault_database.hpp"

namespace kestrava::vault::db {

class SharedVault {
  public:
    SharedVault() = default;
    SharedVault(const SharedVault&) = delete;
    SharedVault& operator=(const SharedVault&) = delete;

    // Runs `f(OpenVault&)` under the lock and passes its VaultResult on; Locked when no vault
    // is held or the held one is locked (f is then not called). Any thread.
    template <typename F>
    auto with_unlocked(F&& f) -> std::invoke_result_t<F, OpenVault&> {
        std::lock_guard lock(mutex_);
        return held_unlocked(std::forward<F>(f));
    }

    // As with_unlocked, but only if no other thread holds the lock now: none, with f not
    // called, while one does. For a caller with something better to do than wait.
    template <typename F>
    auto try_with_unlocked(F&& f) -> std::optional<std::invoke_result_t<F, OpenVault&>> {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return held_unlocked(std::forward<F>(f));
    }

    // Runs `f(std::optional<OpenVault>&)` under the lock: the raw slot, for installing,
    // replacing and inspecting in one hold.
    template <typename F>
    decltype(auto) with_slot(F&& f) {
        std::lock_guard lock(mutex_);
        const Noted noted(*this);
        return std::forward<F>(f)(vault_);
    }

    // Holds `vault`, dropping (and so closing and wiping) any vault held before.
    void install(OpenVault vault) {
        std::optional<OpenVault> old;
        {
            std::lock_guard lock(mutex_);
            const Noted noted(*this);
            old = std::exchange(vault_, std::move(vault));
        }
    }

    // Removes the held vault and hands it to the caller (empty when none); the caller's drop
    // closes it and wipes its keys outside the lock.
    std::optional<OpenVault> take() {
        std::lock_guard lock(mutex_);
        const Noted noted(*this);
        return std::exchange(vault_, std::nullopt);
    }

    // Whether an unlocked vault is held, as the last hold left it. It does not wait for a hold
    // under way: a sync holds the vault for a whole page, and the main thread asks at every
    // change it hears of.
    bool holds_unlocked() const noexcept { return unlocked_.load(std::memory_order_acquire); }

  private:
    // with_unlocked's work once the lock is held.
    template <typename F>
    auto held_unlocked(F&& f) -> std::invoke_result_t<F, OpenVault&> {
        const Noted noted(*this);
        if (!vault_ || !vault_->is_unlocked()) return fail(VaultErrorKind::Locked);
        return std::forward<F>(f)(*vault_);
    }

    // Notes at the end of each hold, still under the lock, whether it left an unlocked vault.
    struct Noted {
        SharedVault& shared;
        explicit Noted(SharedVault& s) : shared(s) {}
        Noted(const Noted&) = delete;
        Noted& operator=(const Noted&) = delete;
        ~Noted() {
            shared.unlocked_.store(shared.vault_ && shared.vault_->is_unlocked(), std::memory_order_release);
        }
    };

    mutable std::mutex mutex_;
    std::optional<OpenVault> vault_;
    std::atomic<bool> unlocked_{false};
};

}  // namespace kestrava::vault::db
