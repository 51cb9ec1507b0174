#pragma once
// The one image loader of the documentation views, held by the state container so that
// every view shares its cache:
//
//   auto *view = DitaView::fromXml(xml, keys, onLink, url, parent,
//                                  container.read(ditaImageLoaderProvider).get());
#include "ondrel_core/state/provider.h"
#include "ondrel_dita/view/dita_image_loader.h"

#include <memory>

namespace ondrel {

/// Keep-alive, named "ditaImageLoaderProvider": a DitaImageLoader with its default options.
extern const Provider<std::shared_ptr<DitaImageLoader>> ditaImageLoaderProvider;

} // namespace ondrel
