// A strict pass over a site's SVG before the renderer sees it: only drawing elements survive,
// nothing that could load a file or a URL, run a script or draw text. Qt Core only; pure.
#pragma once

#include <QByteArray>
#include <optional>

namespace kestrava::icons {

// The document rewritten with only what may be drawn: elements outside the drawing set (image,
// foreignObject, script, text and the like) go with their content; a `use` whose href is not a
// local "#id" goes too; other non-local hrefs, attributes with a non-local url(), and style
// sheets with @import, a non-local url() or escapes are dropped. None when the document is not
// well-formed XML or declares entities.
[[nodiscard]] std::optional<QByteArray> svg_prepass(const QByteArray& document);

}  // namespace kestrava::icons
