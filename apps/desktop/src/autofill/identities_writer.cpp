#include "autofill/identities_writer.hpp"

#include <pthread.h>

#include <cstdio>
#include <span>
#include <string>
#include <utility>

#include "files/private_files.hpp"

namespace kestrava::autofill {

IdentitiesWriter::IdentitiesWriter(std::filesystem::path file, std::function<void(const Outcome&)> done)
    : file_(std::move(file)), done_(std::move(done)) {
    thread_ = std::thread([this] { run(); });
    // Named like the application's pools, so that a profile tells its work from the main thread's.
    (void)::pthread_setname_np(thread_.native_handle(), "kestrava-ids");
}

IdentitiesWriter::~IdentitiesWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void IdentitiesWriter::publish(std::uint64_t publication, Parts parts) {
    {
        std::lock_guard lock(mutex_);
        // One still waiting goes with the writer's thread: the caller is the main thread.
        if (waiting_) retired_.push_back(std::move(waiting_->second));
        waiting_.emplace(publication, std::move(parts));
    }
    changed_.notify_all();
}

void IdentitiesWriter::run() {
    for (;;) {
        std::pair<std::uint64_t, Parts> job;
        std::vector<Parts> retired;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || waiting_.has_value(); });
            if (!waiting_) return;  // stopped with nothing left to write
            job = std::move(*waiting_);
            waiting_.reset();
            retired.swap(retired_);
        }
        retired.clear();
        const std::span<const PackedPart> parts(job.second);
        Outcome outcome{.publication = job.first, .written = std::nullopt};
        const std::uint64_t fingerprint = identities_fingerprint_in_parts(parts);
        if (last_written_ != fingerprint) {
            last_written_ = fingerprint;
            outcome.written = fingerprint;
            const std::string text = identities_file_text_in_parts(parts);
            if (auto written = files::write_private_file(file_, text); !written)
                std::fprintf(stderr, "kestrava: could not publish the AutoFill identities: %s\n",
                             written.error().message().c_str());
        }
        // The items' identities go with this thread's hold of them, not on the main thread.
        job.second.clear();
        if (done_) done_(outcome);
    }
}

}  // namespace kestrava::autofill
