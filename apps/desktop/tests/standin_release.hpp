// The updater against the stand-in's release feed, as start-up wires it: its services with the
// feed moved to the stand-in by the environment, a release the stand-in serves (an archive the
// minisign tool signed with the stand-in's key, named by the stable channel's latest.json), and
// a check carried to its end.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestrava/standin/harness.hpp"
#include "startup/updates_start.hpp"
#include "update_test_support.hpp"

namespace kestrava::testing_support {

// The running application's update services, reading the feed from `service`. The switches
// come from an account's settings file, which these tests have none of: beta updates are off.
inline updates::UpdateServices standin_update_services(globals::Globals& globals,
                                                       const standin::StandIn& service) {
    const std::string url = service.https_url(), ca = service.https_ca_file().string();
    auto services = startup::application_update_services(
        globals, startup::release_settings([&](const char* name) -> const char* {
            if (std::string_view(name) == "KESTRAVA_RELEASES_URL") return url.c_str();
            if (std::string_view(name) == "KESTRAVA_RELEASES_CA") return ca.c_str();
            return nullptr;
        }));
    services.beta_updates = [] { return false; };
    return services;
}

// Serves `tree` as release `version` for `platform`; false when the minisign tool did not sign.
inline bool serve_signed_release(const standin::StandIn& service, const std::string& platform,
                                 const std::string& version,
                                 const std::vector<sync::updates::testing::TarEntry>& tree) {
    using namespace sync::updates::testing;
    const std::string name = "Kestrava_" + version + "_" + platform + ".tar.gz";
    const std::string archive = make_tar_gz(tree);
    std::ofstream(service.state_dir() / name, std::ios::binary) << archive;
    const std::string signature = minisign_tool_sign(service.state_dir() / name, false);
    if (signature.empty()) return false;
    service.set_release("files/" + name, standin::ReleaseFile::answer(archive));
    const nlohmann::json feed = {{"version", version},
                                 {"platforms",
                                  {{platform,
                                    {{"url", service.https_url() + "v1/releases/files/" + name},
                                     {"signature", to_base64(signature)}}}}}};
    service.set_release("desktop/latest.json", standin::ReleaseFile::answer(feed.dump()));
    return true;
}

// Waits (at most 60 s) while the `Updates` global's check reads the feed or installs.
inline void wait_for_update_check(globals::Globals& globals) {
    QElapsedTimer timer;
    timer.start();
    const auto running = [&] {
        const auto kind = globals.get<updates::Updates>().phase.kind;
        return kind == startup::UpdatePhaseKind::Checking || kind == startup::UpdatePhaseKind::Installing;
    };
    while (running() && timer.elapsed() < 60'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace kestrava::testing_support
