// Feeds arbitrary bytes to everything that reads downloaded manual text: the topic
// parser, pruning, product tokens, maps and key maps. Any failure other than the
// documented format errors (or a crash, leak or sanitizer report) is a finding.
//
// The key store comes from the input too, so that fragments may refer to each other
// (cycles, fan-out, deep chains) as they can in a downloaded manual:
//   - every element with an id in the input is the fragment "k/<id>", and "w/<id>" when
//     the input holds a second document after a line "--keys--";
//   - the second document's keydefs give the key texts and image keys;
//   - a few fixed entries (a note, a malformed and a plain-text fragment) stay.
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/dita_parser.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/map/map_document.h"
#include "ondrel_dita/map/map_key_index.h"
#include "ondrel_dita/xml_dom.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ondrel;

namespace {

template <class F>
void guarded(F &&f)
{
    try {
        f();
    } catch (const FormatException &) {
        // Not well formed: the documented failure.
    }
}

void addFragments(DitaKeyStore &store, const QString &key, const pugi::xml_node &el, int &budget)
{
    if (budget <= 0)
        return;
    if (const auto id = attr(el, "id"); id && !id->isEmpty()) {
        const QString ref = key + QLatin1Char('/') + *id;
        if (!store.fragments.contains(ref)) {
            store.fragments.insert(ref, serializeNode(el));
            --budget;
        }
    }
    for (const pugi::xml_node &child : childElements(el))
        addFragments(store, key, child, budget);
}

DitaKeyStore keyStoreFrom(const QString &topic, const QString &keys)
{
    DitaKeyStore s;
    s.keyTexts.insert(QStringLiteral("k"), QStringLiteral("Key text"));
    s.imageHrefs.insert(QStringLiteral("img"), QStringLiteral("https://h.example/a.png"));
    s.fragments.insert(QStringLiteral("w/n"), QStringLiteral("<note type='tip'><p>frag</p></note>"));
    s.fragments.insert(QStringLiteral("w/bad"), QStringLiteral("<p>unclosed"));
    s.fragments.insert(QStringLiteral("w/text"), QStringLiteral("plain & text"));
    int budget = 256; // fragments per input, as a manual's key maps would hold
    guarded([&] { addFragments(s, QStringLiteral("k"), XmlDocument::parse(topic).root(), budget); });
    if (!keys.isNull()) {
        guarded([&] { addFragments(s, QStringLiteral("w"), XmlDocument::parse(keys).root(), budget); });
        guarded([&] {
            const MapKeyIndex index = MapKeyIndex::parse(keys, QStringLiteral("https://h.example/docs/m/keys.ditamap"));
            for (auto it = index.texts.cbegin(); it != index.texts.cend(); ++it)
                s.keyTexts.insert(it.key(), it.value());
            for (auto it = index.images.cbegin(); it != index.images.cend(); ++it)
                s.imageHrefs.insert(it.key(), it.value());
        });
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QString separator = QStringLiteral("\n--keys--\n");
    const qsizetype cut = text.indexOf(separator);
    const QString topic = cut < 0 ? text : text.left(cut);
    const QString keys = cut < 0 ? QString() : text.mid(cut + separator.size());
    const DitaKeyStore store = keyStoreFrom(topic, keys);

    guarded([&] {
        const DitaBlocks blocks = DitaParser::parse(topic, store);
        (void)dumpDita(blocks);
    });
    guarded([&] { (void)filterDita(topic, {QStringLiteral("brenvo")}, QStringList{QStringLiteral("x1")}, QStringLiteral("modbus-rtu")); });
    guarded([&] { (void)vendorProductTokens(topic); });
    guarded([&] { (void)MapDocument::parse(text).commModes(); });
    guarded([&] { (void)MapKeyIndex::parse(text, QStringLiteral("https://h.example/docs/m/keys.ditamap")); });
    (void)commModesFromProps(text);
    (void)DitaParser::parseLength(text);
    return 0;
}
