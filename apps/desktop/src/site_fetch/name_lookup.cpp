// One queue of hosts to look up, served by at most `threads` detached threads that share the
// state with the resolver: a thread held up inside the system's resolver when the resolver goes
// keeps the state alive until it returns, and nothing waits for it. The names are items' sites:
// every copy here is held in wiping memory, and the stack a lookup used is zeroed after it.
#include "site_fetch/name_lookup.hpp"

#include <alloca.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "site_fetch/site_url.hpp"

namespace kestrava::site_fetch {

using Clock = std::chrono::steady_clock;

namespace {

// The host's lookup while it runs or waits for a thread.
struct Pending {
    SiteText host;
    bool started = false;
    bool done = false;
    bool forgotten = false;  // dropped by a forget: its answer is not kept
    std::size_t waiters = 0;
    LookupResult result = std::unexpected(LookupFailure::Unreachable);
};

struct Kept {
    LookupResult result;
    Clock::time_point until;
};

std::optional<std::string> numeric(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return std::nullopt;
    } else if (address->sa_family == AF_INET6) {
        const auto* in = reinterpret_cast<const sockaddr_in6*>(address);
        if (!inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string(text);
}

// Maps keyed by names whose nodes (a short name's characters live in them) are wiped when freed.
template <typename Value>
using ByName =
    std::map<SiteText, Value, std::less<>, vault::ZeroingAllocator<std::pair<const SiteText, Value>>>;

std::shared_ptr<Pending> new_pending(std::string_view host) {
    auto job = std::allocate_shared<Pending>(vault::ZeroingAllocator<Pending>{});
    job->host = SiteText(host);
    return job;
}

// The lookup with a plain copy of the name, as the function takes it, wiped afterwards.
[[gnu::noinline]] LookupResult look_up_once(const LookupFunction& lookup, const SiteText& host) {
    std::string name(host.data(), host.size());
    LookupResult result = lookup(name);
    vault::wipe_text(name);
    return result;
}

}  // namespace

[[gnu::noinline]] void wipe_stack_below() noexcept {
    // The registers first: the first call of a library function binds it, and the dynamic
    // linker saves every vector register on the stack while it does, here below the window.
    vault::wipe_vector_registers();
    constexpr std::size_t kWindow = 256 * 1024;
    void* window = alloca(kWindow);
    explicit_bzero(window, kWindow);
    asm volatile("" : : "r"(window) : "memory");
}

struct NameResolver::State {
    NameResolverOptions options;
    mutable std::mutex mutex;
    std::condition_variable work;      // the queue has a host, or stopping
    std::condition_variable answered;  // a lookup ended, or stopping
    std::condition_variable gone;      // a thread ended
    std::deque<std::shared_ptr<Pending>> queue;
    ByName<std::shared_ptr<Pending>> pending;
    ByName<Kept> kept;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    std::size_t prune_at = 1024;

    void serve();
    void keep(const Pending& p, Clock::time_point now) {
        const bool unreachable = !p.result && p.result.error() != LookupFailure::NoSuchName;
        kept[p.host] = Kept{p.result, now + (unreachable ? options.keep_unreachable : options.keep_answer)};
        if (kept.size() < prune_at) return;
        std::erase_if(kept, [&](const auto& entry) { return entry.second.until <= now; });
        prune_at = std::max<std::size_t>(1024, kept.size() * 2);
    }
};

void NameResolver::State::serve() {
    prctl(PR_SET_NAME, "kestrava-lookup", 0, 0, 0);
    // Icons are background work: the lookups give way to everything else.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        work.wait(lock, [&] { return stopping || !queue.empty(); });
        --idle;
        if (stopping) break;
        auto job = std::move(queue.front());
        queue.pop_front();
        job->started = true;
        lock.unlock();
        LookupResult result = look_up_once(options.lookup, job->host);
        lock.lock();
        job->result = std::move(result);
        job->done = true;
        if (!job->forgotten) {
            pending.erase(job->host);
            keep(*job, Clock::now());
        }
        job.reset();
        answered.notify_all();
        lock.unlock();
        // Last, once nothing here touches the name again: the lookup's dead frames hold it, and
        // the vector registers the cache's comparisons moved it through, which an idle thread
        // keeps and a call bound at its first use saves on the stack.
        wipe_stack_below();
        lock.lock();
    }
    --threads;
    gone.notify_all();
}

LookupResult system_lookup(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), "443", &hints, &found);
    if (rc != 0) {
        // A name the resolver does not know, or one without addresses, is the site's failure;
        // anything else (no answer, no resolver, a system error) is the network's.
        const bool no_name = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY;
        return std::unexpected(no_name ? LookupFailure::NoSuchName : LookupFailure::Unreachable);
    }
    std::vector<std::string> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (auto text = numeric(a->ai_addr);
            text && std::find(addresses.begin(), addresses.end(), *text) == addresses.end()) {
            addresses.push_back(std::move(*text));
        }
    }
    freeaddrinfo(found);
    if (addresses.empty()) return std::unexpected(LookupFailure::NoSuchName);
    return addresses;
}

NameResolver::NameResolver(NameResolverOptions options) : state_(std::make_shared<State>()) {
    if (options.threads == 0) options.threads = 1;
    if (!options.lookup) options.lookup = system_lookup;
    state_->options = std::move(options);
}

NameResolver::~NameResolver() {
    stop();
    // Threads waiting for work end at once; one inside a lookup of the test's own is given a
    // moment, one inside the system's resolver is left to end on its own.
    std::unique_lock lock(state_->mutex);
    state_->gone.wait_for(lock, std::chrono::seconds(1), [&] { return state_->threads == 0; });
}

void NameResolver::stop() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->work.notify_all();
    state_->answered.notify_all();
}

std::size_t NameResolver::threads_running() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void NameResolver::forget() noexcept {
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    s.kept.clear();
    for (auto& [name, job] : s.pending) job->forgotten = true;
    s.pending.clear();
    s.queue.clear();
    s.answered.notify_all();
}

LookupResult NameResolver::resolve(std::string_view host, Clock::time_point deadline) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.stopping) return std::unexpected(LookupFailure::Unreachable);
    const auto now = Clock::now();
    if (auto it = s.kept.find(host); it != s.kept.end()) {
        if (now < it->second.until) return it->second.result;
        s.kept.erase(it);
    }
    std::shared_ptr<Pending> job;
    if (auto it = s.pending.find(host); it != s.pending.end()) {
        job = it->second;
    } else {
        job = new_pending(host);
        s.pending.emplace(job->host, job);
        s.queue.push_back(job);
        if (s.idle == 0 && s.threads < s.options.threads) {
            ++s.threads;
            std::thread([state = state_] { state->serve(); }).detach();
        }
        s.work.notify_one();
    }
    ++job->waiters;
    s.answered.wait_until(lock, deadline, [&] { return job->done || job->forgotten || s.stopping; });
    --job->waiters;
    if (job->forgotten) return std::unexpected(LookupFailure::Unreachable);
    if (job->done) return job->result;
    if (s.stopping) return std::unexpected(LookupFailure::Unreachable);
    // Nobody waits for a lookup that has not begun: it leaves the queue, so a queue of lookups
    // the callers gave up on cannot grow.
    if (!job->started && job->waiters == 0) {
        std::erase(s.queue, job);
        s.pending.erase(job->host);
    }
    return std::unexpected(LookupFailure::TimedOut);
}

}  // namespace kestrava::site_fetch
