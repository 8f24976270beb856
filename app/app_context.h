// The application context: this product's identity, configuration, embedded
// front end, window icon and access rules, as the shell is started with them.
#pragma once

#include <array>
#include <string_view>

#include "shell/assets.h"
#include "shell/context.h"

namespace korvo {

inline constexpr std::string_view PRODUCT_NAME = "Korvo-construction";
inline constexpr std::string_view VERSION = "1.0.0";
inline constexpr std::string_view AUTHORS = "Korvo";
inline constexpr std::string_view DESCRIPTION = "Korvo desktop standalone \u2014 construction";
inline constexpr std::string_view BUILD_PACKAGE_NAME = "korvo_construction";
inline constexpr std::string_view FRONTEND_DIST = "../dist-stub";
inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {
    "panels/construction/desktop-icons/32x32.png",
    "panels/construction/desktop-icons/128x128.png",
    "panels/construction/desktop-icons/128x128@2x.png",
    "panels/construction/desktop-icons/icon.png",
    "panels/construction/desktop-icons/icon.ico",
};

// 32 x 32 straight-alpha RGBA pixels of the window icon.
extern const std::string_view DEFAULT_WINDOW_ICON;
inline constexpr int DEFAULT_WINDOW_ICON_SIZE = 32;

// Brotli data of the placeholder page, the front end's one file.
extern const std::string_view PLACEHOLDER_PAGE_BR;

// The front end's files: exactly "/index.html".
shell::EmbeddedAssets embedded_assets();

// Assembles the context once per run; every failure inside is fatal.
shell::AppContext build_app_context(shell::EmbeddedAssets assets);

}  // namespace korvo
