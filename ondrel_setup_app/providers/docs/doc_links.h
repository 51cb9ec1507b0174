#pragma once
// Links out of the documentation: opening a link from a manual, vendors without an
// in-app manual, and the downloads-page search that stands in for a missing manual.
//
//   openDocLink(href, topic.url);                        // from a DitaView link
//   openDocLink(ondrelDownloadsSearch(vendor.name).toString());
//   if (vendorNeedsExternalDocs(vendor)) ... show the downloads link ...
//
// Links come from downloaded documents, so openDocLink hands only http, https and mailto
// addresses to the system; a relative reference is resolved against the topic's address
// first. Everything else is logged and refused.
#include "ondrel_core/models/catalogue/vendor_catalogue.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace ondrel {

/// Opens an address in an external application; false when nothing could open it.
using DocLinkOpener = std::function<bool(const QUrl &url)>;

/// Replaces the opener (the system's by default) and gives the previous one back.
/// Tests install a recording opener so that no browser is ever started.
DocLinkOpener setDocLinkOpener(DocLinkOpener opener);

/// Opens a documentation link in an external application. `baseUrl` is the address of
/// the topic the link came from (empty: none); a relative link is resolved against it.
/// Returns at once; the opening happens in a later event-loop turn. Refused and logged
/// at warn level: text that is not a URI ("Doc link is not a valid URI: <text>"), a
/// relative link without a usable base and any scheme other than http, https and mailto
/// ("Doc link refused: <text>"); an opener that opens nothing logs
/// "No app available to open doc link: <text>".
void openDocLink(const QString &link, const QString &baseUrl = QString());

/// The address openDocLink would open, or an empty URL when it refuses the link
/// (without logging).
QUrl docLinkTarget(const QString &link, const QString &baseUrl = QString());

/// True when the vendor is not the maker and has no manual reference.
bool vendorNeedsExternalDocs(const Vendor &vendor);

/// The maker website's downloads-page search for a vendor name (https, path
/// "/de/info/downloads/", query "docart=&product=&search=<name>" form-encoded).
QUrl ondrelDownloadsSearch(const QString &vendorName, const QString &websiteUrl = QString());

} // namespace ondrel
