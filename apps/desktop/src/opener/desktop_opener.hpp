// Web addresses open with the desktop's opener (`xdg-open`), run as a child process whose
// failure is heard: no browser found, or no opener at all. Main thread.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "command/actions/browser_link.hpp"

namespace kestrava::opener {

class DesktopOpener final : public command::actions::UrlOpener {
  public:
    // `failed` hears, once per address, why no program opened it: the opener did not start, or
    // it ended with a failure soon after it started (xdg-open ends with status 3 when it finds
    // no browser). A browser that the opener runs in its place and that ends much later is not
    // taken for a failure. Main thread.
    explicit DesktopOpener(std::function<void(const std::string& reason)> failed = {},
                           QString program = QStringLiteral("xdg-open"));
    // False for an address that does not parse or an opener that did not start.
    bool open_url(std::string_view url) override;

  private:
    std::function<void(const std::string&)> failed_;
    QString program_;
};

}  // namespace kestrava::opener
