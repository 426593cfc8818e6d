// Writing the AutoFill identities file off the main thread: a publication hands over the
// identities as they stand, per item and shared rather than copied; a thread of the writer's
// own reckons their fingerprint and, when it differs from the one last written, the file's text,
// and writes it through the private-file writer (synced before it replaces the old file).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kestrava/autofill/identities.hpp"

namespace kestrava::autofill {

class IdentitiesWriter {
  public:
    // Every item's identities in the order the file lists them; none of them changes once handed.
    using Parts = std::vector<PackedPart>;
    // What became of a publication: its number, and the fingerprint written for it (none when
    // the file already said the same). A write that failed is reported too, and not tried again
    // until the identities change.
    struct Outcome {
        std::uint64_t publication = 0;
        std::optional<std::uint64_t> written;
    };

    // `done` runs on the writer's thread after each publication it took.
    IdentitiesWriter(std::filesystem::path file, std::function<void(const Outcome&)> done);
    IdentitiesWriter(const IdentitiesWriter&) = delete;
    IdentitiesWriter& operator=(const IdentitiesWriter&) = delete;
    // Finishes the write under way and the publication still waiting, so that the file ends as
    // the last publication said, then stops the thread.
    ~IdentitiesWriter();

    // Hands over publication number `publication` (rising from one call to the next); one still
    // waiting is replaced by it, never written. Any thread; returns at once.
    void publish(std::uint64_t publication, Parts parts);

  private:
    void run();

    const std::filesystem::path file_;
    const std::function<void(const Outcome&)> done_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::pair<std::uint64_t, Parts>> waiting_;
    std::vector<Parts> retired_;  // replaced while waiting, freed by the writer's thread
    bool stop_ = false;
    std::optional<std::uint64_t> last_written_;  // the writer's thread alone
    std::thread thread_;
};

}  // namespace kestrava::autofill
