#include "opener/desktop_opener.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace kestrava::opener {

bool DesktopOpener::open_url(std::string_view url) {
    const QUrl address(QString::fromUtf8(url.data(), qsizetype(url.size())), QUrl::StrictMode);
    if (!address.isValid()) return false;
    return QDesktopServices::openUrl(address);
}

}  // namespace kestrava::opener
