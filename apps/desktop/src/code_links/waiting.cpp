/*
 * Keeps the waiting links in one `Waiting` value held by the globals: the free functions fill it,
 * and `WaitingQueue` copies or pops its front. The two writers create `Waiting` when it is absent,
 * but `waiting_queue` answers null until `start_waiting_links` has run. Links are changed in
 * place, so each such change is followed by `notify`.
 */
#include "code_links/waiting.hpp"

namespace kestrava::code_links {

void set_waiting_link(globals::Globals& globals, std::deque<CodeLink> links) {
    if (auto* waiting = globals.try_get<Waiting>()) {
        waiting->links = std::move(links);
        globals.notify<Waiting>();
    } else {
        globals.set(Waiting{std::move(links)});
    }
}

void add_waiting_links(globals::Globals& globals, std::deque<CodeLink> links) {
    auto* waiting = globals.try_get<Waiting>();
    if (waiting == nullptr) {
        globals.set(Waiting{std::move(links)});
        return;
    }
    // Appending keeps the oldest link at the front: with A waiting, adding B and C gives A, B, C.
    // An empty batch still notifies.
    for (auto& link : links) waiting->links.push_back(std::move(link));
    globals.notify<Waiting>();
}

std::optional<CodeLink> WaitingQueue::oldest() const {
    const auto* waiting = globals_.try_get<Waiting>();
    if (waiting == nullptr || waiting->links.empty()) return std::nullopt;
    return waiting->links.front();
}

void WaitingQueue::drop_oldest() {
    auto* waiting = globals_.try_get<Waiting>();
    if (waiting == nullptr || waiting->links.empty()) return;
    waiting->links.pop_front();
    globals_.notify<Waiting>();
}

std::size_t WaitingQueue::size() const {
    const auto* waiting = globals_.try_get<Waiting>();
    return waiting == nullptr ? 0 : waiting->links.size();
}

namespace {
struct Queue {
    static constexpr std::string_view kGlobalName = "kestrava::code_links::Queue";
    std::shared_ptr<WaitingQueue> queue;
};
}  // namespace

command::actions::CodeLinkQueue* waiting_queue(globals::Globals& globals) {
    auto* q = globals.try_get<Queue>();
    // Borrowed from the `Queue` global, which shares ownership of the object; the caller must not
    // delete it.
    return q != nullptr ? q->queue.get() : nullptr;
}

void start_waiting_links(globals::Globals& globals) {
    globals.set(Waiting{});
    globals.set(Queue{std::make_shared<WaitingQueue>(globals)});
}

}  // namespace kestrava::code_links
