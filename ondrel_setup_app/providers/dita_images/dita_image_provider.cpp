/*
 * Builds the documentation image loader with its default options; the keep-alive provider hands
 * out one shared instance.
 */
#include "ondrel_setup_app/providers/dita_images/dita_image_provider.h"

namespace ondrel {

const Provider<std::shared_ptr<DitaImageLoader>> ditaImageLoaderProvider{
    QStringLiteral("ditaImageLoaderProvider"), Lifetime::KeepAlive,
    [](Ref &) { return std::make_shared<DitaImageLoader>(DitaImageLoader::defaultOptions()); }};

} // namespace ondrel
