/*
 * Reduces names and queries to plain a-z and 0-9 so that they can be compared by substring, and
 * orders vendors for display. Matching and the test for the maker's own entry both go through
 * foldSearch; the ordering uses it only for that test and otherwise compares lower-cased names.
 */
#include "ondrel_core/api/vendor_search.h"

#include "ondrel_core/utils/app_logger.h"

#include <QRegularExpression>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace ondrel {

namespace {

/// Decomposes, drops the combining marks and maps the remaining Latin letters
/// (ø, ß, ligatures, ...) to ASCII. Built once; one UI thread.
icu::Transliterator *diacriticRemover()
{
    // A failed creation is stored as well: the warning appears once and later calls get nullptr
    // without another try.
    static std::unique_ptr<icu::Transliterator> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("NFD; [:Nonspacing Mark:] Remove; NFC; Latin-ASCII"), UTRANS_FORWARD,
            status));
        if (U_FAILURE(status) || !t) {
            AppLogger::warn(QStringLiteral("Search folding: no diacritic transliterator (%1)")
                                .arg(QString::fromUtf8(u_errorName(status))));
            return std::unique_ptr<icu::Transliterator>();
        }
        return t;
    }();
    return instance.get();
}

icu::UnicodeString toIcu(const QString &s)
{
    return icu::UnicodeString(reinterpret_cast<const UChar *>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getBuffer()), s.length());
}

bool isKept(QChar c) { return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')); }

} // namespace

QString foldSearch(const QString &text)
{
    icu::UnicodeString u = toIcu(text);
    // Must come before the filter below, which would delete capitals. The root locale keeps the
    // result independent of the user's language, so "I" becomes "i" under Turkish settings too.
    u.toLower(icu::Locale::getRoot());
    // Combining marks U+0300..U+036F go even without the transliterator.
    if (icu::Transliterator *t = diacriticRemover())
        t->transliterate(u);
    const QString folded = fromIcu(u);
    QString out;
    out.reserve(folded.size());
    // Spaces go as well, so a query can match across words: "gie sys" becomes "giesys", found in
    // "energiesysteme3". Without the transliterator a precomposed "é" is deleted here, not turned
    // into "e".
    for (const QChar c : folded) {
        if (isKept(c))
            out.append(c);
    }
    return out;
}

bool isOndrelVendor(const Vendor &vendor) { return foldSearch(vendor.name).startsWith(QLatin1String("ondrel")); }

int compareVendorsForList(const Vendor &a, const Vendor &b)
{
    const bool ao = isOndrelVendor(a);
    const bool bo = isOndrelVendor(b);
    if (ao != bo)
        return ao ? -1 : 1;
    const QString la = a.name.toLower();
    const QString lb = b.name.toLower();
    const ushort *pa = la.utf16();
    const ushort *pb = lb.utf16();
    const qsizetype n = std::min(la.size(), lb.size());
    // Code units decide, so "zeta" comes before "élan" (U+007A against U+00E9). If one name begins
    // with the other, the shorter is first: "volt" before "voltaic".
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return pa[i] < pb[i] ? -1 : 1;
    }
    return la.size() == lb.size() ? 0 : (la.size() < lb.size() ? -1 : 1);
}

bool vendorMatchesQuery(const Vendor &vendor, const QString &query)
{
    const QString q = foldSearch(query);
    // Also reached by a query of punctuation alone, such as "--".
    if (q.isEmpty())
        return true;
    if (foldSearch(vendor.name).contains(q))
        return true;
    return std::any_of(vendor.products.cbegin(), vendor.products.cend(), [&q](const Product &p) {
        return foldSearch(p.name()).contains(q) || foldSearch(p.modelMatch()).contains(q);
    });
}

} // namespace ondrel
