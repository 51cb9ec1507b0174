#pragma once
// Search rules of the manufacturer list.
//
//   foldSearch(u"Énergie-Système 3")   -> "energiesysteme3"
//   isOndrelVendor(vendor)             -> folded name begins with "ondrel"
//   std::sort(list.begin(), list.end(),
//             [](const Vendor &a, const Vendor &b) { return compareVendorsForList(a, b) < 0; });
//   vendorMatchesQuery(vendor, query)  -> name, product name or model pattern contains the folded query
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QString>

namespace ondrel {

/// Lower-cases (full Unicode), removes diacritics (é -> e, ø -> o, æ -> ae, combining
/// marks dropped) and deletes every character other than a-z and 0-9.
QString foldSearch(const QString &text);

/// The vendor entry is the maker's own: its folded name begins with "ondrel".
bool isOndrelVendor(const Vendor &vendor);

/// Negative, zero or positive: the maker's own vendor first, then the lower-cased names
/// (no diacritic folding) by their UTF-16 code units.
int compareVendorsForList(const Vendor &a, const Vendor &b);

/// An empty folded query matches every vendor; otherwise the folded vendor name, or
/// the folded name or model pattern of one of its products, must contain it.
bool vendorMatchesQuery(const Vendor &vendor, const QString &query);

} // namespace ondrel
