// The async pool of the settings stores and the spaces loader.
#include "settings/stores.hpp"

#include <sys/prctl.h>

#include <QBuffer>
#include <QImageReader>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <future>
#include <map>

#include "kestrava/platform/crash_reports/capture.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::settings::stores {

namespace {

// Calls that may wait on the network at once however few the cores, beside the listener.
constexpr int kApiCallThreads = 4;

}  // namespace

QThreadPool& api_pool() {
    // The service calls wait on the network rather than work the cores, and each signals listener
    // keeps a thread for as long as it listens: sized by the cores alone, the pool of a one-core
    // computer had no thread left for any call once the listener ran.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(QThread::idealThreadCount(), kApiCallThreads) + 1);
        return true;
    }();
    (void)sized;
    return pool;
}

void name_api_thread() {
    prctl(PR_SET_NAME, "kestrava-api", 0, 0, 0);
    // A stack overflow on a pool thread is then still captured as a crash.
    platform::crash_reports::use_alternate_stack_on_this_thread();
}

std::optional<QImage> avatar_image(std::span<const std::uint8_t> bytes) {
    const bool png =
        bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47;
    const bool jpeg = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    if (!png && !jpeg) return std::nullopt;
    // The reader keeps to its allocation limit, so a picture that claims huge dimensions is no
    // photo rather than a memory exhaustion.
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, png ? "PNG" : "JPEG");
    reader.setDecideFormatFromContent(false);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

std::expected<std::vector<model::Space>, std::string> load_spaces(
    const FetchSpaces& fetch, const DownloadPicture& download,
    const std::optional<std::vector<model::Space>>& previous) {
    auto fetched = fetch();
    if (!fetched) {
        std::fprintf(stderr, "kestrava: could not read the spaces: %s\n", fetched.error().c_str());
        return std::unexpected(fetched.error());
    }
    std::vector<model::Space> spaces = std::move(*fetched);

    std::map<model::PictureId, QImage> held;
    if (previous) {
        for (const auto& s : *previous) {
            if (s.picture && !s.image.isNull()) held.emplace(*s.picture, s.image);
        }
    }
    std::map<model::PictureId, std::future<std::optional<QImage>>> downloads;
    for (const auto& s : spaces) {
        if (!s.picture || held.contains(*s.picture) || downloads.contains(*s.picture)) continue;
        downloads.emplace(*s.picture, std::async(std::launch::async, [download, id = *s.picture] {
            auto bytes = download(id);
            return bytes ? avatar_image(*bytes) : std::nullopt;
        }));
    }
    for (auto& [id, pending] : downloads) {
        if (auto image = pending.get()) held.emplace(id, *image);
    }
    for (auto& s : spaces) {
        if (!s.picture) continue;
        if (auto it = held.find(*s.picture); it != held.end()) s.image = it->second;
    }
    return spaces;
}

void carry_space_kinds(std::vector<model::Space>& spaces, const SpaceKinds& known,
                       const std::optional<std::vector<model::Space>>& previous) {
    for (auto& s : spaces) {
        if (const auto kind = known.find(s.id); kind != known.end()) {
            s.family = kind->second;
        } else if (previous) {
            const auto was = std::find_if(previous->begin(), previous->end(),
                                          [&](const model::Space& p) { return p.id == s.id; });
            s.family = was != previous->end() && was->family;
        }
    }
}

std::vector<model::Space> spaces_from_service(const std::vector<sync::SpaceSummary>& spaces) {
    std::vector<model::Space> out;
    out.reserve(spaces.size());
    for (const auto& s : spaces) {
        model::Space space{s.id, s.name, s.role, s.owner, s.members, std::nullopt, {}};
        if (s.owner && s.owner->avatar_version)
            space.picture = model::PictureId{s.owner->id, *s.owner->avatar_version};
        out.push_back(std::move(space));
    }
    return out;
}

}  // namespace kestrava::settings::stores
