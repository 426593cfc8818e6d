// Web addresses open with the desktop's default handler (QDesktopServices). Main thread.
#pragma once

#include "command/actions/browser_link.hpp"

namespace kestrava::opener {

class DesktopOpener final : public command::actions::UrlOpener {
  public:
    bool open_url(std::string_view url) override;
};

}  // namespace kestrava::opener
