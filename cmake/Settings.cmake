# Addresses of the maker's services and the back-end key are build settings, not
# constants in the code. They end up in the generated header "ondrel_settings.h".
# Tests never rely on these values: every client takes its address at construction.
set(ONDREL_BACKEND_URL "https://setup.ondrel.example" CACHE STRING "Setup back-end (also serves /docs/)")
set(ONDREL_DOCS_URL "" CACHE STRING "Documentation base; empty means the setup back-end's /docs/")
set(ONDREL_UPDATE_INFO_URL "https://update.ondrel.example" CACHE STRING "Firmware update-info server")
set(ONDREL_FW_DOWNLOAD_URL "https://download.ondrel.example" CACHE STRING "Firmware download server")
set(ONDREL_LEGACY_SETUP_FALLBACK_URL "https://legacy.ondrel.example" CACHE STRING "Fallback server of the legacy web set-up page")
set(ONDREL_WEBSITE_URL "https://www.ondrel.example" CACHE STRING "Maker's website")
set(ONDREL_CLOUD_PORTAL_URL "https://cloud.ondrel.example" CACHE STRING "Cloud portal")
set(ONDREL_BACKEND_HMAC_KEY "" CACHE STRING "HMAC key of the setup back-end (never committed)")
set(ONDREL_METER_XOR_MASK "0x5A" CACHE STRING "One-byte mask of the maker's meter value obfuscation")
# The key is a shared secret of 64 lower-case hex digits. Without one, signed back-end
# calls fail with a clear error and the app runs on its cached or bundled catalogue.
if(ONDREL_BACKEND_HMAC_KEY STREQUAL "")
  message(STATUS "ONDREL_BACKEND_HMAC_KEY is empty: signed setup back-end calls are disabled in this build")
elseif(NOT ONDREL_BACKEND_HMAC_KEY MATCHES "^[0-9a-f]+$" OR NOT ONDREL_BACKEND_HMAC_KEY MATCHES "^.{64}$")
  message(WARNING "ONDREL_BACKEND_HMAC_KEY is not 64 lower-case hex digits; the back-end will refuse the signatures unless it uses the same text")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/ondrel_settings.h.in ${PROJECT_BINARY_DIR}/generated/ondrel_settings.h @ONLY)
