/*
 * Holds the fixed command lists of the shell's built-in plugins and hands them out as one table.
 * For each plugin, build_access_rules turns the first list into the manifest's default set and
 * from there into capability rows; names in the second list end as permissions that no default set
 * mentions. The list a command stands in thus decides whether it is granted. Names go into the row
 * keys unchanged, so a misspelt one grants a command that nobody calls and leaves the real one
 * without a row.
 */
#include "app/plugin_permissions.h"

#include <array>

namespace korvo {

namespace {

using Names = std::string_view;

// The order here is the order of the default set: "allow-version" comes first and
// "allow-shell-version" third. The shared constant supplies that third name, so changing it
// changes both the identifier and the row key "plugin:app|shell_version".
constexpr Names APP_DEFAULTS[] = {"version",
                                  "name",
                                  SHELL_VERSION_COMMAND,
                                  "identifier",
                                  "bundle_type",
                                  "register_listener",
                                  "remove_listener",
                                  "supports_multiple_windows"};
// Moving a name from here to the list above grants it to every origin and window that the access
// entries cover. A name put in both lists would be granted, as the default set decides.
constexpr Names APP_OTHERS[] = {
    "app_hide",          "app_show",      "default_window_icon", "fetch_data_store_identifiers",
    "remove_data_store", "set_app_theme", "set_dock_visibility"};

// Four names give eight permissions, an allow and a deny for each, but only four rows, such as
// "plugin:event|emit_to".
constexpr Names EVENT_DEFAULTS[] = {"listen", "unlisten", "emit", "emit_to"};

// "new" is also a menu and a tray command. The three don't clash, because each plugin has its own
// manifest and its rows carry the plugin's name: "plugin:image|new", "plugin:menu|new",
// "plugin:tray|new".
constexpr Names IMAGE_DEFAULTS[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// Some names recur in the window lists with another outcome: set_enabled and set_icon are granted
// for menus, while the window plugin has both among its other commands.
constexpr Names MENU_DEFAULTS[] = {"new",
                                   "append",
                                   "prepend",
                                   "insert",
                                   "remove",
                                   "remove_at",
                                   "items",
                                   "get",
                                   "popup",
                                   "create_default",
                                   "set_as_app_menu",
                                   "set_as_window_menu",
                                   "text",
                                   "set_text",
                                   "is_enabled",
                                   "set_enabled",
                                   "set_accelerator",
                                   "set_as_windows_menu_for_nsapp",
                                   "set_as_help_menu_for_nsapp",
                                   "is_checked",
                                   "set_checked",
                                   "set_icon"};

constexpr Names PATH_DEFAULTS[] = {"resolve_directory", "resolve", "normalize", "join",
                                   "dirname",           "extname", "basename",  "is_absolute"};

// This grants "plugin:resources|close" alone; the window plugin's "close" is a separate command
// and gets no row.
constexpr Names RESOURCES_DEFAULTS[] = {"close"};

// set_title is granted for the tray but not for windows, so a grant must be looked up by plugin
// and name together.
constexpr Names TRAY_DEFAULTS[] = {"new",
                                   "get_by_id",
                                   "remove_by_id",
                                   "set_icon",
                                   "set_menu",
                                   "set_tooltip",
                                   "set_title",
                                   "set_visible",
                                   "set_temp_dir_path",
                                   "set_icon_as_template",
                                   "set_icon_with_as_template",
                                   "set_show_menu_on_left_click"};

// webview_position and webview_size are granted here, while set_webview_position and
// set_webview_size are in the list below.
constexpr Names WEBVIEW_DEFAULTS[] = {"get_all_webviews", "webview_position", "webview_size",
                                      "internal_toggle_devtools"};
// These 14 names still produce 28 permissions in the "core:webview" manifest, though none of them
// reaches the capability set.
constexpr Names WEBVIEW_OTHERS[] = {"clear_all_browsing_data",
                                    "create_webview",
                                    "create_webview_window",
                                    "print",
                                    "reparent",
                                    "set_webview_auto_resize",
                                    "set_webview_background_color",
                                    "set_webview_focus",
                                    "set_webview_position",
                                    "set_webview_size",
                                    "set_webview_zoom",
                                    "webview_close",
                                    "webview_hide",
                                    "webview_show"};

// internal_toggle_maximize is granted, but toggle_maximize, in the list below, is not: the names
// are compared whole, so one grant never covers the other.
constexpr Names WINDOW_DEFAULTS[] = {"get_all_windows",    "scale_factor",
                                     "inner_position",     "outer_position",
                                     "inner_size",         "outer_size",
                                     "is_fullscreen",      "is_minimized",
                                     "is_maximized",       "is_focused",
                                     "is_decorated",       "is_resizable",
                                     "is_maximizable",     "is_minimizable",
                                     "is_closable",        "is_visible",
                                     "is_enabled",         "title",
                                     "current_monitor",    "primary_monitor",
                                     "monitor_from_point", "available_monitors",
                                     "cursor_position",    "theme",
                                     "is_always_on_top",   "activity_name",
                                     "scene_identifier",   "internal_toggle_maximize"};
// Without a row, none of these is callable as a plugin command. The program's own korvo_window_ctl
// is unaffected, since its row comes from OWN_COMMANDS.
constexpr Names WINDOW_OTHERS[] = {"center",
                                   "close",
                                   "create",
                                   "destroy",
                                   "hide",
                                   "maximize",
                                   "minimize",
                                   "request_user_attention",
                                   "set_always_on_bottom",
                                   "set_always_on_top",
                                   "set_background_color",
                                   "set_badge_count",
                                   "set_badge_label",
                                   "set_closable",
                                   "set_content_protected",
                                   "set_cursor_grab",
                                   "set_cursor_icon",
                                   "set_cursor_position",
                                   "set_cursor_visible",
                                   "set_decorations",
                                   "set_effects",
                                   "set_enabled",
                                   "set_focus",
                                   "set_focusable",
                                   "set_fullscreen",
                                   "set_icon",
                                   "set_ignore_cursor_events",
                                   "set_max_size",
                                   "set_maximizable",
                                   "set_min_size",
                                   "set_minimizable",
                                   "set_overlay_icon",
                                   "set_position",
                                   "set_progress_bar",
                                   "set_resizable",
                                   "set_shadow",
                                   "set_simple_fullscreen",
                                   "set_size",
                                   "set_size_constraints",
                                   "set_skip_taskbar",
                                   "set_theme",
                                   "set_title",
                                   "set_title_bar_style",
                                   "set_visible_on_all_workspaces",
                                   "show",
                                   "start_dragging",
                                   "start_resize_dragging",
                                   "toggle_maximize",
                                   "unmaximize",
                                   "unminimize"};

// Each member of CORE_DEFAULT_MEMBERS, less its ":default", must equal a manifest name here:
// "core:tray:default" needs "core:tray". A plugin listed here without such a member would get a
// manifest but no rows. The order may differ between the tables, as manifests are looked up by
// key. An empty second list just means that every command of the plugin is granted.
constexpr std::array<PluginCommands, 9> PLUGINS = {{
    {"core:app", APP_DEFAULTS, APP_OTHERS},
    {"core:event", EVENT_DEFAULTS, {}},
    {"core:image", IMAGE_DEFAULTS, {}},
    {"core:menu", MENU_DEFAULTS, {}},
    {"core:path", PATH_DEFAULTS, {}},
    {"core:resources", RESOURCES_DEFAULTS, {}},
    {"core:tray", TRAY_DEFAULTS, {}},
    {"core:webview", WEBVIEW_DEFAULTS, WEBVIEW_OTHERS},
    {"core:window", WINDOW_DEFAULTS, WINDOW_OTHERS},
}};

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run and
// callers may keep it.
std::span<const PluginCommands> plugin_commands() { return PLUGINS; }

}  // namespace korvo
