/*
 * Turns XML text into a checked pugixml tree and offers helpers that read names, attributes and
 * text from it or write it back as XML. XmlDocument::parse first runs the text through
 * mapNamedEntities, because pugixml would leave HTML entity names standing as literal text, then
 * loads it, finds the single root element and measures the nesting depth before handing the
 * document out. The nodes the free functions take and return are light handles into the tree,
 * usable only while some XmlDocument copy still holds it.
 */
#include "ondrel_dita/xml_dom.h"

#include <QHash>
#include <sstream>

namespace ondrel {

namespace {

const QHash<QString, int> &htmlEntities()
{
    // Built once, on first use, and only read afterwards. Lookups are case-sensitive, which keeps
    // rarr (0x2192) and rArr (0x21D2) apart.
    static const QHash<QString, int> table{
        {QStringLiteral("nbsp"), 0xA0},   {QStringLiteral("ndash"), 0x2013}, {QStringLiteral("mdash"), 0x2014},
        {QStringLiteral("hellip"), 0x2026}, {QStringLiteral("copy"), 0xA9},  {QStringLiteral("reg"), 0xAE},
        {QStringLiteral("trade"), 0x2122}, {QStringLiteral("deg"), 0xB0},    {QStringLiteral("plusmn"), 0xB1},
        {QStringLiteral("times"), 0xD7},  {QStringLiteral("divide"), 0xF7},  {QStringLiteral("micro"), 0xB5},
        {QStringLiteral("middot"), 0xB7}, {QStringLiteral("bull"), 0x2022},  {QStringLiteral("laquo"), 0xAB},
        {QStringLiteral("raquo"), 0xBB},  {QStringLiteral("lsquo"), 0x2018}, {QStringLiteral("rsquo"), 0x2019},
        {QStringLiteral("ldquo"), 0x201C}, {QStringLiteral("rdquo"), 0x201D}, {QStringLiteral("bdquo"), 0x201E},
        {QStringLiteral("sbquo"), 0x201A}, {QStringLiteral("euro"), 0x20AC}, {QStringLiteral("pound"), 0xA3},
        {QStringLiteral("sect"), 0xA7},   {QStringLiteral("para"), 0xB6},    {QStringLiteral("shy"), 0xAD},
        {QStringLiteral("sup2"), 0xB2},   {QStringLiteral("sup3"), 0xB3},    {QStringLiteral("frac12"), 0xBD},
        {QStringLiteral("frac14"), 0xBC}, {QStringLiteral("frac34"), 0xBE},  {QStringLiteral("rarr"), 0x2192},
        {QStringLiteral("larr"), 0x2190}, {QStringLiteral("uarr"), 0x2191},  {QStringLiteral("darr"), 0x2193},
        {QStringLiteral("harr"), 0x2194}, {QStringLiteral("rArr"), 0x21D2},  {QStringLiteral("le"), 0x2264},
        {QStringLiteral("ge"), 0x2265},   {QStringLiteral("ne"), 0x2260},    {QStringLiteral("asymp"), 0x2248},
        {QStringLiteral("infin"), 0x221E}, {QStringLiteral("Omega"), 0x3A9}, {QStringLiteral("ohm"), 0x3A9},
        {QStringLiteral("auml"), 0xE4},   {QStringLiteral("ouml"), 0xF6},    {QStringLiteral("uuml"), 0xFC},
        {QStringLiteral("Auml"), 0xC4},   {QStringLiteral("Ouml"), 0xD6},    {QStringLiteral("Uuml"), 0xDC},
        {QStringLiteral("szlig"), 0xDF},  {QStringLiteral("eacute"), 0xE9},  {QStringLiteral("egrave"), 0xE8},
        {QStringLiteral("ecirc"), 0xEA},  {QStringLiteral("agrave"), 0xE0},  {QStringLiteral("aacute"), 0xE1},
        {QStringLiteral("acirc"), 0xE2},  {QStringLiteral("ccedil"), 0xE7},  {QStringLiteral("ntilde"), 0xF1},
        {QStringLiteral("oacute"), 0xF3}, {QStringLiteral("ocirc"), 0xF4},   {QStringLiteral("otilde"), 0xF5},
        {QStringLiteral("atilde"), 0xE3}, {QStringLiteral("iacute"), 0xED},  {QStringLiteral("uacute"), 0xFA},
        {QStringLiteral("Eacute"), 0xC9}, {QStringLiteral("thinsp"), 0x2009}, {QStringLiteral("ensp"), 0x2002},
        {QStringLiteral("emsp"), 0x2003}, {QStringLiteral("zwnj"), 0x200C},  {QStringLiteral("zwj"), 0x200D},
    };
    return table;
}

// Neither '#' nor a digit can start a name, so numeric references such as &#160; are not looked up
// and pass through unchanged.
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.'); }

} // namespace

QString mapNamedEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    // The parser resolves these five itself. They are not in the table, so without this list they
    // would be dropped as unknown.
    static const QStringList xmlOwn{QStringLiteral("amp"), QStringLiteral("lt"), QStringLiteral("gt"),
                                    QStringLiteral("quot"), QStringLiteral("apos")};
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        // Leave CDATA sections and comments exactly as written.
        if (text.at(i) == QLatin1Char('<')) {
            if (text.mid(i, 9) == QLatin1String("<![CDATA[")) {
                // The search starts behind the nine-character opener. An unterminated section is
                // copied through to the end of the text, which leaves the error for the parser to
                // report.
                qsizetype end = text.indexOf(QLatin1String("]]>"), i + 9);
                end = end < 0 ? n : end + 3;
                out += text.mid(i, end - i);
                i = end;
                continue;
            }
            if (text.mid(i, 4) == QLatin1String("<!--")) {
                qsizetype end = text.indexOf(QLatin1String("-->"), i + 4);
                end = end < 0 ? n : end + 3;
                out += text.mid(i, end - i);
                i = end;
                continue;
            }
        }
        if (text.at(i) == QLatin1Char('&') && i + 1 < n && isNameStart(text.at(i + 1))) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(text.at(j)))
                ++j;
            if (j < n && text.at(j) == QLatin1Char(';')) {
                const QString name = text.mid(i + 1, j - i - 1);
                if (!xmlOwn.contains(name)) {
                    auto it = htmlEntities().constFind(name);
                    // A known name becomes a decimal reference, so &nbsp; turns into &#160;. For
                    // an unknown name nothing is written, yet i still moves past the semicolon,
                    // which is what drops it.
                    if (it != htmlEntities().constEnd())
                        out += QStringLiteral("&#%1;").arg(it.value());
                    i = j + 1;
                    continue;
                }
            }
        }
        // References to the five XML names end up here too: only the ampersand is copied and the
        // rest follows character by character, so &amp;nbsp; stays as it is and is not mapped a
        // second time.
        out += text.at(i);
        ++i;
    }
    return out;
}

XmlDocument XmlDocument::parse(const QString &text)
{
    XmlDocument result;
    result.m_doc = std::make_shared<pugi::xml_document>();
    const QByteArray utf8 = mapNamedEntities(text).toUtf8();
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_comments | pugi::parse_pi
        | pugi::parse_declaration | pugi::parse_doctype;
    // load_buffer copies the bytes, so utf8 need not outlive this call. The offset in an error
    // counts bytes of this mapped UTF-8 text, not characters of the caller's string.
    const pugi::xml_parse_result parsed = result.m_doc->load_buffer(utf8.constData(), size_t(utf8.size()), options, pugi::encoding_utf8);
    if (!parsed)
        throw XmlException(QStringLiteral("XML parse error at offset %1: %2").arg(parsed.offset).arg(qs(parsed.description())));
    // pugixml accepts fragments; a document has exactly one root element and no loose text.
    int elements = 0;
    for (pugi::xml_node child : result.m_doc->children()) {
        if (child.type() == pugi::node_element) {
            ++elements;
            result.m_root = child;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            if (!QString::fromUtf8(child.value()).trimmed().isEmpty())
                throw XmlException(QStringLiteral("XML parse error: text outside the root element"));
        }
    }
    if (elements == 0)
        throw XmlException(QStringLiteral("XML parse error: no root element"));
    if (elements > 1)
        throw XmlException(QStringLiteral("XML parse error: more than one root element"));
    // Everything that walks a document recurses over its elements: refuse nesting far
    // deeper than any manual has, so a hostile document cannot exhaust the stack.
    int depth = 0;
    // Walks the tree depth-first with a loop, so the check itself needs no deep stack. The root is
    // at depth 0 and text nodes count as a level: in <a><b>x</b><c/></a>, b is at 1 and x at 2;
    // the walk climbs back to b, steps to c at 1, then climbs to a and ends.
    pugi::xml_node node = result.m_root;
    while (node) {
        if (node.first_child()) {
            node = node.first_child();
            if (++depth > XmlDocument::kMaxDepth)
                throw XmlException(QStringLiteral("XML parse error: elements nested deeper than %1 levels").arg(XmlDocument::kMaxDepth));
            continue;
        }
        // Climbs until a node has a next sibling, taking one off depth per level. Stopping at the
        // root keeps the walk away from comments or other nodes beside it.
        while (node && node != result.m_root && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (!node || node == result.m_root)
            break;
        node = node.next_sibling();
    }
    return result;
}

QString XmlDocument::toString() const
{
    std::ostringstream out;
    // format_no_declaration only stops pugixml from adding a declaration of its own; one that was
    // in the parsed text is a node of the tree and is written out.
    m_doc->save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

std::string localName(const pugi::xml_node &node)
{
    // "dita:Topic" gives "topic", while ":x" keeps its colon. Only ASCII letters are lowered, so
    // the bytes of other UTF-8 characters stay intact.
    std::string name = node.name();
    const auto colon = name.find(':');
    if (colon != std::string::npos && colon != 0)
        name = name.substr(colon + 1);
    for (char &c : name)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return name;
}

std::optional<QString> attr(const pugi::xml_node &node, const char *name)
{
    const pugi::xml_attribute a = node.attribute(name);
    // A missing attribute is an empty handle whose value() reads as "", so the handle is tested to
    // tell absent from empty.
    if (!a)
        return std::nullopt;
    return qs(a.value());
}

// Appends to one shared string in document order, so a<b>c</b>d gives "acd". Comments and
// processing instructions add nothing. kMaxDepth bounds the recursion for parsed documents.
static void collectInner(const pugi::xml_node &node, std::string &out)
{
    for (pugi::xml_node child : node.children()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: out += child.value(); break;
        case pugi::node_element: collectInner(child, out); break;
        default: break;
        }
    }
}

QString innerText(const pugi::xml_node &node)
{
    std::string out;
    collectInner(node, out);
    return QString::fromStdString(out);
}

// Entities were resolved while parsing, so a source &nbsp; comes back as the character itself, not
// as a reference.
QString serializeNode(const pugi::xml_node &node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

std::vector<pugi::xml_node> childElements(const pugi::xml_node &node)
{
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            out.push_back(child);
    return out;
}

} // namespace ondrel
