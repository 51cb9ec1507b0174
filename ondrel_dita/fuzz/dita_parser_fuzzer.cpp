// Feeds arbitrary bytes to everything that reads downloaded manual text: the topic
// parser, pruning, product tokens, maps and key maps. Any failure other than the
// documented format errors (or a crash, leak or sanitizer report) is a finding.
#include "ondrel_dita/dita_node.h"
#include "ondrel_dita/dita_parser.h"
#include "ondrel_dita/map/dita_profile.h"
#include "ondrel_dita/map/map_document.h"
#include "ondrel_dita/map/map_key_index.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace ondrel;

namespace {

const DitaKeyStore &keyStore()
{
    static const DitaKeyStore store = [] {
        DitaKeyStore s;
        s.keyTexts.insert(QStringLiteral("k"), QStringLiteral("Key text"));
        s.imageHrefs.insert(QStringLiteral("img"), QStringLiteral("https://h.example/a.png"));
        s.fragments.insert(QStringLiteral("w/n"), QStringLiteral("<note type='tip'><p>frag</p></note>"));
        s.fragments.insert(QStringLiteral("w/bad"), QStringLiteral("<p>unclosed"));
        s.fragments.insert(QStringLiteral("w/text"), QStringLiteral("plain & text"));
        return s;
    }();
    return store;
}

template <class F>
void guarded(F &&f)
{
    try {
        f();
    } catch (const FormatException &) {
        // Not well formed: the documented failure.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    guarded([&] {
        const DitaBlocks blocks = DitaParser::parse(text, keyStore());
        (void)dumpDita(blocks);
    });
    guarded([&] { (void)filterDita(text, {QStringLiteral("brenvo")}, QStringList{QStringLiteral("x1")}, QStringLiteral("modbus-rtu")); });
    guarded([&] { (void)vendorProductTokens(text); });
    guarded([&] { (void)MapDocument::parse(text).commModes(); });
    guarded([&] { (void)MapKeyIndex::parse(text, QStringLiteral("https://h.example/docs/m/keys.ditamap")); });
    (void)commModesFromProps(text);
    (void)DitaParser::parseLength(text);
    return 0;
}
