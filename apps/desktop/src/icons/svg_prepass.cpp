// QXmlStreamReader reads, QXmlStreamWriter writes only the tokens kept, so the renderer parses
// our own output and never a construct this pass did not look at.
#include "icons/svg_prepass.hpp"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kestrava::icons {

namespace {

// Copies an SVG token by token from a reader to a writer, so a construct reaches the output only
// when the loop writes it explicitly. Element names are checked against a fixed set, and attribute
// values and style sheets go through the same text checks. A rejected element is skipped with its
// whole subtree, a rejected attribute or sheet is left out alone, and an entity or an XML error
// discards the entire result.
const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");

bool drawing_element(QStringView name) {
    static const QSet<QString> kKept = {
        "svg",
        "g",
        "defs",
        "title",
        "desc",
        "path",
        "rect",
        "circle",
        "ellipse",
        "line",
        "polyline",
        "polygon",
        "linearGradient",
        "radialGradient",
        "stop",
        "solidColor",
        "use",
        "style",
        "switch",
        "symbol",
        "a",
        "clipPath",
        "mask",
        "pattern",
        "marker",
        "animate",
        "animateColor",
        "animateMotion",
        "animateTransform",
        "set",
        "mpath",
    };
    return kKept.contains(name.toString());
}

// A lone "#" names nothing and is refused, hence the size test; " #a " passes after trimming.
bool local_reference(QStringView value) {
    const QStringView v = value.trimmed();
    return v.size() > 1 && v.front() == u'#';
}

// True when every url( in the text points at a local "#id".
bool only_local_urls(const QString& text) {
    const QString lower = text.toLower();
    // Each search resumes just past the previous "url(", so one local reference cannot hide a
    // later remote one. In url( "#a") the inner loop steps over the space and the quote and lands
    // on "#".
    for (qsizetype at = lower.indexOf(u"url("); at >= 0; at = lower.indexOf(u"url(", at + 4)) {
        qsizetype p = at + 4;
        while (p < lower.size() && (lower[p].isSpace() || lower[p] == u'"' || lower[p] == u'\'')) ++p;
        if (p >= lower.size() || lower[p] != u'#') return false;
    }
    return true;
}

// A backslash rejects the text because a CSS escape can spell "url" or "@import" in a form these
// plain searches would not match.
bool safe_style(const QString& text) {
    return !text.contains(u"@import", Qt::CaseInsensitive) && !text.contains(u'\\') && only_local_urls(text);
}

}  // namespace

std::optional<QByteArray> svg_prepass(const QByteArray& document) {
    QXmlStreamReader reader(document);
    QByteArray out;
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(false);

    auto write_start = [&](bool with_hrefs_checked) {
        writer.writeStartElement(reader.qualifiedName().toString());
        // The reader reports namespace declarations apart from the attributes; without writing
        // them back, a prefix such as xlink would be undeclared in the output.
        for (const auto& ns : reader.namespaceDeclarations()) {
            const QString name =
                ns.prefix().isEmpty() ? QStringLiteral("xmlns") : "xmlns:" + ns.prefix().toString();
            writer.writeAttribute(name, ns.namespaceUri().toString());
        }
        for (const auto& attr : reader.attributes()) {
            if (attr.isDefault()) continue;
            const QString value = attr.value().toString();
            // name() is the local name, so this covers xlink:href as well as href.
            if (with_hrefs_checked && attr.name() == u"href" && !local_reference(value)) continue;
            if (!safe_style(value)) continue;
            writer.writeAttribute(attr.qualifiedName().toString(), value);
        }
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
                if (!reader.entityDeclarations().isEmpty() ||
                    reader.text().contains(u"<!ENTITY", Qt::CaseInsensitive)) {
                    return std::nullopt;
                }
                break;
            case QXmlStreamReader::EntityReference:
                return std::nullopt;
            case QXmlStreamReader::StartElement: {
                const QStringView ns = reader.namespaceUri();
                const QStringView name = reader.name();
                bool keep = (ns.isEmpty() || ns == kSvgNamespace) && drawing_element(name);
                if (keep && name == u"use") {
                    for (const auto& attr : reader.attributes()) {
                        if (attr.name() == u"href" && !local_reference(attr.value())) keep = false;
                    }
                }
                if (!keep) {
                    // This also consumes the matching end tag, so no EndElement arrives for an
                    // element whose start was never written.
                    reader.skipCurrentElement();
                    break;
                }
                if (name == u"style") {
                    write_start(true);
                    // Reads through the closing tag, which is why the end is written here and not
                    // by the EndElement case. A rejected sheet leaves an empty style element.
                    const QString css = reader.readElementText(QXmlStreamReader::IncludeChildElements);
                    if (reader.hasError()) return std::nullopt;
                    if (safe_style(css)) writer.writeCharacters(css);
                    writer.writeEndElement();
                    break;
                }
                write_start(true);
                break;
            }
            case QXmlStreamReader::EndElement:
                writer.writeEndElement();
                break;
            default:
                // Text outside style sheets draws nothing once text elements are gone; comments
                // and processing instructions are dropped.
                break;
        }
    }
    // A malformed or truncated document ends the loop too, with part of the output already
    // written; that part must not be returned.
    if (reader.hasError()) return std::nullopt;
    return out;
}

}  // namespace kestrava::icons
