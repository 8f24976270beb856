# Product constants. A packager changes them with -D options; everything in
# the program and its tests reads them from the generated header or JSON file.
set(KORVO_PLATFORM_DOMAIN "korvo.example" CACHE STRING "Registrable domain of the platform")
set(KORVO_PLATFORM_ORIGIN "https://app.${KORVO_PLATFORM_DOMAIN}" CACHE STRING "Origin of the platform's application host")
set(KORVO_SIBLING_ORIGIN "https://id.${KORVO_PLATFORM_DOMAIN}" CACHE STRING "Second named https host of the platform")
set(KORVO_PANEL_URL "${KORVO_PLATFORM_ORIGIN}/app/construction?standalone=1&sv=1.0.0.15" CACHE STRING "Start address of the main window")
set(KORVO_APP_IDENTIFIER "example.korvo.desktop.construction" CACHE STRING "Reverse-domain identifier of the application")
set(KORVO_PLATFORM_ID "example.korvo" CACHE STRING "Reverse-domain identifier of the platform")
set(KORVO_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Ed25519 public key (64 hex digits) that signs update installers; without one no installer is started")
if(NOT KORVO_UPDATE_PUBLIC_KEY STREQUAL "" AND NOT KORVO_UPDATE_PUBLIC_KEY MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "KORVO_UPDATE_PUBLIC_KEY must be hexadecimal")
endif()
string(LENGTH "${KORVO_UPDATE_PUBLIC_KEY}" _korvo_key_len)
if(NOT _korvo_key_len EQUAL 0 AND NOT _korvo_key_len EQUAL 64)
  message(FATAL_ERROR "KORVO_UPDATE_PUBLIC_KEY must be 32 bytes (64 hex digits)")
endif()
if(_korvo_key_len EQUAL 0)
  message(WARNING "KORVO_UPDATE_PUBLIC_KEY is empty: this build has no update signing key, so it "
    "refuses every update installer and the tests of signed updates are skipped. Pass "
    "-DKORVO_UPDATE_PUBLIC_KEY=<64 hex digits>, or run scripts/setup.sh, which makes a key for "
    "testing.")
endif()

set(KORVO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/product_config.h.in ${KORVO_GENERATED_DIR}/product_config.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/product_config.json.in ${CMAKE_BINARY_DIR}/product_config.json @ONLY)

add_library(product_config INTERFACE)
target_include_directories(product_config INTERFACE ${KORVO_GENERATED_DIR})
