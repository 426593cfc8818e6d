// Name lookups for the site fetch on a few threads of their own, never one per lookup: a
// lookup waits in a queue for one of them, answers are kept for a while, and a failure says
// whether the name or the network failed. Qt-free; every call is thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::site_fetch {

enum class LookupFailure {
    // The name has no address: the site's own failure; the network answered.
    NoSuchName,
    // No resolver answered (no network, no route, no resolver): the network's failure.
    Unreachable,
    // No answer by the caller's deadline; the lookup may still end later and be kept.
    TimedOut,
};

// A host's numeric addresses (IPv6 without brackets), or why there are none.
using LookupResult = std::expected<std::vector<std::string>, LookupFailure>;
// Looks one name up, blocking; runs on a lookup thread. The name is an item's site: the caller
// wipes its copy afterwards, and the stack the lookup used too.
using LookupFunction = std::function<LookupResult(const std::string& host)>;

// Zeroes the calling thread's vector registers, then its stack below the caller's frame, over
// more than a lookup or a fetch uses: the system's resolver and libcurl leave a site's name in
// the dead frames they used (their copies of the name, the query and the answer). Call it after
// one, from the frame that called it, once nothing touches the name again.
void wipe_stack_below() noexcept;

// The system's resolver (getaddrinfo): addresses for TCP, IPv6 and IPv4.
[[nodiscard]] LookupResult system_lookup(const std::string& host);

struct NameResolverOptions {
    std::size_t threads = 4;
    // How long an answer, or a name without one, is kept.
    std::chrono::milliseconds keep_answer{60'000};
    // How long the network's failure is kept: the other requests of one site fail at once.
    std::chrono::milliseconds keep_unreachable{5'000};
    LookupFunction lookup = system_lookup;
};

class NameResolver {
  public:
    explicit NameResolver(NameResolverOptions options);
    // Wakes every waiting caller (Unreachable) and lets the threads end; one still inside the
    // system's resolver ends on its own when that returns.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // `host`'s addresses: a kept answer at once, else the answer of a lookup (one per host at a
    // time, whatever the number of callers) by `deadline` at the latest.
    [[nodiscard]] LookupResult resolve(std::string_view host, std::chrono::steady_clock::time_point deadline);
    // Every kept answer and every lookup not yet begun dropped, their names wiped; a lookup under
    // way ends without keeping its answer, and its callers get Unreachable. Names are an item's
    // sites: the lock calls this.
    void forget() noexcept;
    // From now on every call fails at once with Unreachable.
    void stop();
    // Lookup threads running now; never more than the options' `threads`.
    [[nodiscard]] std::size_t threads_running() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace kestrava::site_fetch
