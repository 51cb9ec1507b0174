#pragma once
// XML documents of the documentation engine, on pugixml.
//
// Parsing keeps whitespace-only text and CDATA sections as nodes and keeps prefixed
// names exactly as written (no namespace processing, so an undeclared "dita:" prefix
// never fails). Nothing a document declares is fetched or applied: a DOCTYPE is kept
// as an inert node, and named entities that only a DTD could define are mapped to
// their characters when they are common HTML entities and dropped otherwise.
//
//   XmlDocument doc = XmlDocument::parse(text);      // XmlException when not well formed
//   for (pugi::xml_node child : doc.root().children()) {
//       if (localName(child) == "topicref") ... attr(child, "href") ...
//   }
//   QString out = serializeNode(doc.root());          // standard escaping, no indentation
#include "ondrel_core/utils/errors.h"

#include <QString>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>

namespace ondrel {

/// A document that is not well-formed XML (or has no root element).
class XmlException : public FormatException {
public:
    using FormatException::FormatException;
};

class XmlDocument {
public:
    /// Parses XML text; throws XmlException (also for nodes nested deeper than kMaxDepth).
    static XmlDocument parse(const QString &text);
    static constexpr int kMaxDepth = 256;

    /// The root (document) element.
    pugi::xml_node root() const { return m_root; }
    /// The whole document as text, without added declaration or indentation.
    QString toString() const;

private:
    std::shared_ptr<pugi::xml_document> m_doc;
    pugi::xml_node m_root;
};

/// Element name after the first colon (unless the colon comes first), lower-cased.
std::string localName(const pugi::xml_node &node);
/// True for an element whose local name is `name` (given in lower case).
inline bool isElement(const pugi::xml_node &node, const char *name)
{
    return node.type() == pugi::node_element && localName(node) == name;
}
/// Attribute by exact qualified name; nullopt when absent (an empty value is present).
std::optional<QString> attr(const pugi::xml_node &node, const char *name);
/// Texts of all descendant text and CDATA nodes, in document order.
QString innerText(const pugi::xml_node &node);
/// The element with its whole subtree as XML text (standard escaping, no indentation).
QString serializeNode(const pugi::xml_node &node);
/// The element children of a node, in order.
std::vector<pugi::xml_node> childElements(const pugi::xml_node &node);

inline QString qs(const char *utf8) { return QString::fromUtf8(utf8); }

/// Replaces named entity references other than the five of XML itself, outside CDATA
/// sections and comments: common HTML entities become numeric references, others go.
QString mapNamedEntities(const QString &text);

} // namespace ondrel
