// The menu plugin: menus and their items as resources of the shared table,
// shown as a pop-up or as a window's menu bar. A chosen item is sent to its
// window's page as the event "korvo://menu-event" with {id}.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <utility>

#include "shell/plugins/common.h"
#include "shell/plugins/image.h"
#include "shell/plugins/resources.h"

namespace shell::plugins {

// Builds trees of menu nodes from page commands and shows them as GTK widgets. Nodes are shared:
// the resource table, parent menus and the bars in State may all hold the same one, while shown
// widgets refer to it only weakly. Commands that alter a node or a list go through `changed`,
// which rebuilds the menu bars from their trees; a pop-up is built once, when it opens. A chosen
// item comes back through on_activate, which runs an editing command or sends the page an event.
struct MenuNode {
  std::string kind;  // one of KINDS
  // Stays 0 until `add` has put the node into the table.
  uint32_t rid = 0;
  // When the page gives none, `add` uses the rid as text. Nothing here makes ids unique.
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;                          // "Check" items
  std::string accelerator;                       // shown beside the text, in GTK's form
  // Shares ownership of the image, so the pixels last as long as the node uses them.
  std::shared_ptr<Image> icon;                   // "Icon" items
  std::string predefined;                        // "Predefined" items: one of PREDEFINED
  // A node may appear under several parents or twice in one list, but items_for refuses any that
  // would close a cycle.
  std::vector<std::shared_ptr<MenuNode>> items;  // "Menu" and "Submenu"

  bool is_container() const { return kind == "Menu" || kind == "Submenu"; }
};

namespace {

constexpr std::array<std::string_view, 6> KINDS = {"Menu",  "Submenu", "MenuItem",
                                                   "Check", "Icon",    "Predefined"};

// Predefined items and the editing command each runs in the window's webview.
struct EditingItem {
  std::string_view name;
  std::string_view text;
  const char* command;  // null for the separator
};
constexpr std::array<EditingItem, 5> PREDEFINED = {
    {{"Separator", "", nullptr},
     {"Cut", "Cut", WEBKIT_EDITING_COMMAND_CUT},
     {"Copy", "Copy", WEBKIT_EDITING_COMMAND_COPY},
     {"Paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE},
     {"SelectAll", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL}}};

// Null for an unknown name, and so also for nodes of other kinds, whose `predefined` stays empty;
// on_activate relies on that.
const EditingItem* predefined_item(std::string_view name) {
  for (const EditingItem& item : PREDEFINED) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Walks every node below `menu` once, shared submenus too, until `stop`
// says so; true when it did.
bool walk(const MenuNode& menu, const std::function<bool(const MenuNode&)>& stop) {
  // Keeps shared submenus from being walked again for every parent. `menu` itself is not handed to
  // `stop`, only what lies below it.
  std::set<const MenuNode*> seen;
  std::vector<const MenuNode*> todo{&menu};
  while (!todo.empty()) {
    const MenuNode* next = todo.back();
    todo.pop_back();
    for (const auto& item : next->items) {
      if (!seen.insert(item.get()).second) continue;
      if (stop(*item)) return true;
      todo.push_back(item.get());
    }
  }
  return false;
}

// Compares nodes by address, not by id. A menu does not count as containing itself, so items_for
// tests that case separately.
bool contains(const MenuNode& menu, const MenuNode* node) {
  return walk(menu, [&](const MenuNode& item) { return &item == node; });
}

// All items of one menu are tested before any submenu is entered, so with repeated ids a direct
// item wins over a nested one.
const MenuNode* find_by_id(const MenuNode& menu, std::string_view id) {
  const MenuNode* found = nullptr;
  walk(menu, [&](const MenuNode& item) {
    if (item.id == id) found = &item;
    return found != nullptr;
  });
  return found;
}

Json describe(const MenuNode& node) {
  return Json{{"rid", node.rid}, {"kind", node.kind}, {"id", node.id}};
}

// "CmdOrCtrl+Shift+Q" and GTK's own "<Control><Shift>q" both name Control+Shift+Q.
std::optional<std::string> gtk_accelerator(std::string_view text) {
  // Text with a '+' is rewritten part by part: "CmdOrCtrl+Shift+Q" turns into "<Control><Shift>Q".
  // Other text goes to GTK's parser as it is.
  std::string out;
  if (text.find('+') != std::string_view::npos && text.size() > 1) {
    size_t start = 0;
    while (true) {
      size_t plus = text.find('+', start + 1);  // a key "+" may end the text
      std::string_view part =
          text.substr(start, plus == std::string_view::npos ? plus : plus - start);
      if (plus == std::string_view::npos) {
        // The last part is the key and is not looked up here; the parser below decides whether it
        // names one.
        out += part;
        break;
      }
      if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" ||
          part == "Control") {
        out += "<Control>";
      } else if (part == "Shift") {
        out += "<Shift>";
      } else if (part == "Alt" || part == "Option") {
        out += "<Alt>";
      } else if (part == "Super" || part == "Meta" || part == "Cmd" || part == "Command") {
        out += "<Super>";
      } else {
        // Every part before the last has to be a known modifier, spelled exactly as above;
        // "shift+Q" is refused.
        return std::nullopt;
      }
      start = plus + 1;
    }
  } else {
    out = text;
  }
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(out.c_str(), &key, &mods);
  // A key of 0 means that GTK found none, as with "Ctrl+", which leaves only a modifier.
  if (key == 0) return std::nullopt;
  return out;
}

// Shared by the plugin's commands, which keep it alive by holding a shared_ptr to it.
struct State {
  explicit State(std::shared_ptr<ResourceTable> t) : table(std::move(t)) {}
  std::shared_ptr<ResourceTable> table;
  // Holds the trees strongly, so that a bar can still be rebuilt when nothing else refers to its
  // menu.
  std::map<std::string, std::shared_ptr<MenuNode>, std::less<>> bars;  // by window label
  GObjectPtr<GtkWidget> popup;                                         // the last pop-up
};

// What a shown item's signal handler needs.
struct Activation {
  // Weak, as is the node, so a widget that is still around keeps neither of them alive.
  std::weak_ptr<Core> core;
  std::string label;
  std::weak_ptr<MenuNode> node;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  auto core = a->core.lock();
  auto node = a->node.lock();
  if (!core || !node) return;
  // The window is looked up again at each activation, since it may have closed after the menu was
  // built.
  auto it = core->windows.find(a->label);
  if (it == core->windows.end()) return;
  // GTK has already toggled the widget when this runs. Copying its state back keeps the node in
  // step; otherwise the next rebuild would draw the old mark.
  if (node->kind == "Check")
    node->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
  // Predefined items end here, so the page gets no event for them.
  if (const EditingItem* editing = predefined_item(node->predefined)) {
    if (editing->command != nullptr) {
      webkit_web_view_execute_editing_command(it->second.webview, editing->command);
    }
    return;
  }
  // An item created without an id and given rid 7 arrives as {"id":"7"}.
  emit_to_page(*core, a->label, "korvo://menu-event", Json{{"id", node->id}}.dump());
}

// What one shown menu is built for. Submenus may be shared and nested, so
// the widgets built are bounded in number and depth.
struct Shown {
  std::shared_ptr<Core> core;
  std::string label;  // the window whose page gets the chosen item
  // The count is shared by all levels, since one Shown is passed by reference through the whole
  // build.
  int widgets_left = 1000;
};
constexpr int MAX_DEPTH = 16;

// Declared ahead because make_item and fill call each other for submenus.
void fill(GtkMenuShell* shell, const MenuNode& menu, Shown& shown, int depth);

GtkWidget* make_item(const std::shared_ptr<MenuNode>& node, Shown& shown, int depth) {
  GtkWidget* item = nullptr;
  // Returns early: a separator gets no label, accelerator or handler.
  if (node->predefined == "Separator") return gtk_separator_menu_item_new();
  if (node->kind == "Check") {
    item = gtk_check_menu_item_new_with_label(node->text.c_str());
    // Set before the handler is connected below, so drawing the stored state does not count as a
    // choice by the user.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked ? TRUE : FALSE);
  } else if (node->kind == "Icon" && node->icon) {
    item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    const Image& icon = *node->icon;
    // This pixbuf only borrows the node's pixels. The scaled one has its own copy, so the widget
    // does not depend on the image after this block.
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr));
    auto scaled = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled.get()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(node->text.c_str()), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    item = gtk_menu_item_new_with_label(node->text.c_str());
  }
  gtk_widget_set_sensitive(item, node->enabled ? TRUE : FALSE);
  guint key = 0;
  GdkModifierType mods{};
  if (!node->accelerator.empty()) gtk_accelerator_parse(node->accelerator.c_str(), &key, &mods);
  // Only items made with a label have an accelerator label as their child. An icon item holds a
  // box instead, so its accelerator is not drawn.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(item)); key != 0 && GTK_IS_ACCEL_LABEL(child)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
  }
  if (node->is_container()) {
    GtkWidget* submenu = gtk_menu_new();
    // An item at depth 16 still gets a submenu, but an empty one, which ends the nesting.
    if (depth < MAX_DEPTH) fill(GTK_MENU_SHELL(submenu), *node, shown, depth + 1);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
  } else {
    // The handler owns its Activation: the callback that follows deletes it when the handler goes
    // away with the item. Containers get no handler, as choosing them just opens their submenu.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_activate), new Activation{shown.core, shown.label, node},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
  }
  return item;
}

void fill(GtkMenuShell* shell, const MenuNode& menu, Shown& shown, int depth) {
  for (const auto& node : menu.items) {
    // The test is made before the decrement, so exactly 1000 items are built, nested ones
    // included. After that the fill calls still under way stop as well.
    if (shown.widgets_left-- <= 0) return;
    gtk_menu_shell_append(shell, make_item(node, shown, depth));
  }
}

// The name under which a window remembers its bar, which is how show_menu_bar tells the first call
// from later ones.
constexpr const char* MENU_BAR_KEY = "korvo-menu-bar";

// Puts `menu` above the window's webview as its menu bar, replacing any.
void show_menu_bar(const std::shared_ptr<Core>& core, const std::string& label,
                   const std::shared_ptr<MenuNode>& menu) {
  auto it = core->windows.find(label);
  if (it == core->windows.end()) return;
  GtkWindow* window = it->second.window;
  auto* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), MENU_BAR_KEY));
  if (bar == nullptr) {
    // The webview moves into a box below the bar.
    GtkWidget* view = GTK_WIDGET(it->second.webview);
    // Taking the view out of the window drops the window's reference, which could be the last one.
    // This one keeps the view alive until the box holds it.
    g_object_ref(view);
    // A GtkWindow holds a single child, so the view has to leave before the box can go in.
    gtk_container_remove(GTK_CONTAINER(window), view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    bar = gtk_menu_bar_new();
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    // The view expands and takes the height that the bar leaves over.
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show_all(box);
    g_object_set_data(G_OBJECT(window), MENU_BAR_KEY, bar);
  } else {
    // The returned list is a separate copy, so destroying the children does not disturb the loop.
    // The list itself has to be freed, but not the widgets in it.
    GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* c = children; c != nullptr; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  // A new budget for each bar, so one large menu does not use up that of the next window.
  Shown shown{core, label};
  fill(GTK_MENU_SHELL(bar), *menu, shown, 0);
  gtk_widget_show_all(bar);
}

// Rebuilds the menu bars after a change; a closed window's bar is forgotten.
void refresh(State& state, const std::shared_ptr<Core>& core) {
  for (auto it = state.bars.begin(); it != state.bars.end();) {
    if (!core->windows.contains(it->first)) {
      // erase returns the following entry, which is why only the other branch advances the
      // iterator.
      it = state.bars.erase(it);
    } else {
      show_menu_bar(core, it->first, it->second);
      ++it;
    }
  }
}

}  // namespace

Plugin menu_plugin(std::shared_ptr<ResourceTable> table) {
  auto state = std::make_shared<State>(std::move(table));

  auto node_of = [state](const InvokeCall& call, std::string_view key = "rid") {
    return arg_resource<MenuNode>(*state->table, call, key);
  };
  // Resolves "rid" like node_of, but also refuses kinds that cannot hold items, so callers may use
  // `items` directly.
  auto menu_of = [node_of](const InvokeCall& call) -> Result<std::shared_ptr<MenuNode>> {
    auto node = node_of(call);
    if (!node) return node;
    if (!(*node)->is_container()) {
      return Error{"resource " + std::to_string((*node)->rid) + " is not a menu or submenu"};
    }
    return node;
  };
  auto add = [state](const InvokeCall& call, std::shared_ptr<MenuNode> node) -> Result<Json> {
    // The rid is known only after the node is in the table. Both share the same node, so the
    // values filled in below are seen through the table too.
    auto rid = state->table->add(caller_label(call), node);
    if (!rid) return rid.error();
    node->rid = *rid;
    if (node->id.empty()) node->id = std::to_string(*rid);
    return Json{{"rid", *rid}, {"id", node->id}};
  };
  // The items named by "items" (one rid or an array), each fit to go into `menu`.
  auto items_for = [node_of, state](
                       const InvokeCall& call,
                       const MenuNode& menu) -> Result<std::vector<std::shared_ptr<MenuNode>>> {
    const Json* v = arg_value(call, "items");
    if (v == nullptr) return arg_error(call, "items", "missing required key");
    // A single rid is wrapped, so 7 is handled as [7].
    Json list = v->is_array() ? *v : Json::array({*v});
    std::vector<std::shared_ptr<MenuNode>> out;
    for (const Json& rid : list) {
      // The range test keeps the conversion to 32 bits exact; 4294967296 would otherwise turn into
      // 0.
      if (!rid.is_number_unsigned() || rid.get<uint64_t>() > UINT32_MAX) {
        return arg_error(call, "items", "expected resource ids");
      }
      auto node = state->table->get<MenuNode>(caller_label(call), rid.get<uint32_t>());
      if (!node) return unknown_resource(rid.get<uint32_t>());
      if (node->kind == "Menu") return Error{"a menu cannot be an item of another menu"};
      // If A already contains B, putting A into B is refused. Such a loop of shared_ptrs would
      // never be freed, and the menu would have no end.
      if (node.get() == &menu || contains(*node, &menu)) {
        return Error{"a submenu cannot be put inside itself"};
      }
      out.push_back(std::move(node));
    }
    return out;
  };
  // Has to run after every change to a node or list, because the widgets in the bars do not follow
  // the nodes by themselves.
  auto changed = [state](const InvokeCall& call) { refresh(*state, call.app.core()); };
  // A command changing one node's property with `set(node)`.
  using SetFn = std::function<Result<void>(const InvokeCall&, MenuNode&)>;
  auto setter = [node_of, changed](const SetFn& set) {
    return [node_of, changed, set](InvokeCall& call) -> Result<Json> {
      auto node = node_of(call);
      if (!node) return node.error();
      // A setter that fails returns its error here, and the bars are not rebuilt.
      if (Result<void> r = set(call, **node); !r) return r.error();
      changed(call);
      return Json(nullptr);
    };
  };
  auto getter = [node_of](const std::function<Result<Json>(const MenuNode&)>& get) {
    return [node_of, get](InvokeCall& call) -> Result<Json> {
      auto node = node_of(call);
      if (!node) return node.error();
      return get(**node);
    };
  };
  auto not_check = [](const MenuNode& node) {
    return Error{"resource " + std::to_string(node.rid) + " is not a check item"};
  };

  Commands c;
  c["new"] = [state, add, items_for](InvokeCall& call) -> Result<Json> {
    auto kind = arg_text(call, "kind");
    if (!kind) return kind.error();
    // KINDS is checked before anything is built, so the other functions can compare `kind` with
    // plain strings.
    if (std::find(KINDS.begin(), KINDS.end(), *kind) == KINDS.end()) {
      return Error{"unknown menu item kind: " + *kind};
    }
    auto node = std::make_shared<MenuNode>();
    node->kind = *kind;
    auto id = arg_optional_text(call, "id");
    auto text = arg_optional_text(call, "text");
    auto enabled = arg_optional_bool(call, "enabled");
    auto checked = arg_optional_bool(call, "checked");
    if (!id) return id.error();
    if (!text) return text.error();
    if (!enabled) return enabled.error();
    if (!checked) return checked.error();
    node->id = id->value_or("");
    node->text = text->value_or("");
    node->enabled = enabled->value_or(true);
    node->checked = checked->value_or(false);
    if (*kind == "Predefined") {
      auto item = arg_text(call, "item");
      if (!item) return item.error();
      const EditingItem* known = predefined_item(*item);
      if (known == nullptr) return Error{"unknown predefined item: " + *item};
      node->predefined = *item;
      // The usual text serves only as a default; a text given by the page is kept.
      if (node->text.empty()) node->text = known->text;
    }
    // Other kinds ignore "items" without an error.
    if (node->is_container() && arg_value(call, "items") != nullptr) {
      auto items = items_for(call, *node);
      if (!items) return items.error();
      node->items = std::move(*items);
    }
    // Added last, so a call refused for its arguments leaves no node in the table.
    return add(call, node);
  };
  auto insert_at = [menu_of, items_for, changed](InvokeCall& call,
                                                 std::optional<size_t> position) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    // The whole list is resolved before the menu is touched, so one bad rid leaves the menu as it
    // was.
    auto items = items_for(call, **menu);
    if (!items) return items.error();
    auto& list = (*menu)->items;
    size_t at = position.value_or(list.size());
    // With 3 items, position 3 still appends and 4 is refused. Several new items keep their order,
    // so [a, b] put before [c] gives [a, b, c].
    if (at > list.size()) return arg_error(call, "position", "beyond the end of the menu");
    list.insert(list.begin() + static_cast<ptrdiff_t>(at), items->begin(), items->end());
    changed(call);
    return Json(nullptr);
  };
  c["append"] = [insert_at](InvokeCall& call) { return insert_at(call, std::nullopt); };
  c["prepend"] = [insert_at](InvokeCall& call) { return insert_at(call, 0); };
  c["insert"] = [insert_at](InvokeCall& call) -> Result<Json> {
    auto position = arg_count(call, "position");
    if (!position) return position.error();
    // Where size_t has 32 bits, this keeps a huge position from wrapping round to a small one; it
    // then fails the range test in insert_at.
    return insert_at(call, static_cast<size_t>(std::min<uint64_t>(*position, SIZE_MAX)));
  };
  c["remove"] = [menu_of, node_of, changed](InvokeCall& call) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    auto item = node_of(call, "item");
    if (!item) return item.error();
    auto& list = (*menu)->items;
    // Finds the node by identity and takes out its first occurrence only. The node stays in the
    // table and can be inserted again.
    auto it = std::find(list.begin(), list.end(), *item);
    if (it == list.end()) return Error{"the item is not in this menu"};
    list.erase(it);
    changed(call);
    return Json(nullptr);
  };
  c["remove_at"] = [menu_of, changed](InvokeCall& call) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    auto position = arg_count(call, "position");
    if (!position) return position.error();
    auto& list = (*menu)->items;
    // Unlike "insert", a position beyond the end is no error here and answers null.
    if (*position >= list.size()) return Json(nullptr);
    // A copy of the pointer, so the node is still there to be described after it has left the
    // list.
    auto removed = list[*position];
    list.erase(list.begin() + static_cast<ptrdiff_t>(*position));
    changed(call);
    return describe(*removed);
  };
  c["items"] = [menu_of](InvokeCall& call) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    Json out = Json::array();
    for (const auto& item : (*menu)->items) out.push_back(describe(*item));
    return out;
  };
  c["get"] = [menu_of](InvokeCall& call) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    auto id = arg_text(call, "id");
    if (!id) return id.error();
    // Searches nested submenus too, but not the menu itself.
    const MenuNode* found = find_by_id(**menu, *id);
    return found != nullptr ? describe(*found) : Json(nullptr);
  };
  c["popup"] = [state, menu_of](InvokeCall& call) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    auto record = target_window(call);
    if (!record) return record.error();
    auto x = arg_optional_number(call, "x");
    if (!x) return x.error();
    auto y = arg_optional_number(call, "y");
    if (!y) return y.error();
    GtkWidget* view = GTK_WIDGET((*record)->webview);
    // Read without a check because target_window has already succeeded for the same label.
    std::string label = *target_label(call);
    GdkWindow* native = gtk_widget_get_window(view);
    // A widget has no GdkWindow until it is realized, and the pop-up is placed relative to one.
    if (native == nullptr) return Error{"the window is not shown"};
    // At the given point of the webview, else where the pointer is.
    GdkRectangle at{0, 0, 1, 1};
    // Both coordinates are needed; with only one given, the pointer's position is used.
    if (*x && *y) {
      // Converting a double that does not fit an int is undefined, so the value is limited first:
      // 1e12 becomes 1000000.
      auto pixel = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
      at.x = pixel(**x);
      at.y = pixel(**y);
    } else if (GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view))) {
      gdk_window_get_device_position(native, gdk_seat_get_pointer(seat), &at.x, &at.y, nullptr);
    }
    GtkWidget* popup = gtk_menu_new();
    Shown shown{call.app.core(), label};
    fill(GTK_MENU_SHELL(popup), **menu, shown, 0);
    gtk_menu_attach_to_widget(GTK_MENU(popup), view, nullptr);
    gtk_widget_show_all(popup);
    // Closes the previous pop-up, if there was one, before the new one takes its place in the
    // state.
    if (state->popup) gtk_widget_destroy(state->popup.get());
    // The extra reference keeps the pointer valid until the next pop-up replaces it, even if GTK
    // has let go of the menu by then.
    state->popup = GObjectPtr<GtkWidget>::retain(popup);
    gtk_menu_popup_at_rect(GTK_MENU(popup), native, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return Json(nullptr);
  };
  c["create_default"] = [add](InvokeCall& call) -> Result<Json> {
    auto edit = std::make_shared<MenuNode>();
    edit->kind = "Submenu";
    edit->text = "Edit";
    // The order shown in the menu, which differs from PREDEFINED: the separator comes before
    // "Select All".
    for (std::string_view name : {"Cut", "Copy", "Paste", "Separator", "SelectAll"}) {
      auto item = std::make_shared<MenuNode>();
      item->kind = "Predefined";
      item->predefined = name;
      item->text = predefined_item(name)->text;
      // Each part is added as its own resource, so a page can later change a single item by its
      // rid.
      if (auto r = add(call, item); !r) return r;
      edit->items.push_back(std::move(item));
    }
    if (auto r = add(call, edit); !r) return r;
    auto menu = std::make_shared<MenuNode>();
    menu->kind = "Menu";
    menu->items.push_back(edit);
    return add(call, menu);
  };
  auto attach = [state, menu_of](InvokeCall& call, bool every_window) -> Result<Json> {
    auto menu = menu_of(call);
    if (!menu) return menu.error();
    std::vector<std::string> labels;
    if (every_window) {
      // Covers the windows that exist at the time of the call.
      for (const auto& [label, record] : core_of(call).windows) labels.push_back(label);
    } else {
      auto record = target_window(call);
      if (!record) return record.error();
      labels.push_back(*target_label(call));
    }
    for (const std::string& label : labels) {
      // Remembered so that refresh can rebuild this bar later; an earlier menu for the same window
      // is replaced.
      state->bars[label] = *menu;
      show_menu_bar(call.app.core(), label, *menu);
    }
    return Json(nullptr);
  };
  c["set_as_app_menu"] = [attach](InvokeCall& call) { return attach(call, true); };
  c["set_as_window_menu"] = [attach](InvokeCall& call) { return attach(call, false); };
  c["text"] = getter([](const MenuNode& n) -> Result<Json> { return Json(n.text); });
  c["set_text"] = setter([](const InvokeCall& call, MenuNode& n) -> Result<void> {
    auto text = arg_text(call, "text");
    if (!text) return text.error();
    n.text = *text;
    return {};
  });
  c["is_enabled"] = getter([](const MenuNode& n) -> Result<Json> { return Json(n.enabled); });
  c["set_enabled"] = setter([](const InvokeCall& call, MenuNode& n) -> Result<void> {
    auto enabled = arg_bool(call, "enabled");
    if (!enabled) return enabled.error();
    n.enabled = *enabled;
    return {};
  });
  c["is_checked"] = getter([not_check](const MenuNode& n) -> Result<Json> {
    if (n.kind != "Check") return not_check(n);
    return Json(n.checked);
  });
  c["set_checked"] = setter([not_check](const InvokeCall& call, MenuNode& n) -> Result<void> {
    if (n.kind != "Check") return not_check(n);
    auto checked = arg_bool(call, "checked");
    if (!checked) return checked.error();
    n.checked = *checked;
    return {};
  });
  c["set_accelerator"] = setter([](const InvokeCall& call, MenuNode& n) -> Result<void> {
    auto text = arg_optional_text(call, "accelerator");
    if (!text) return text.error();
    // Leaving out "accelerator" removes the current one.
    if (!*text) {
      n.accelerator.clear();
      return {};
    }
    auto accelerator = gtk_accelerator(**text);
    if (!accelerator) return Error{"invalid accelerator: " + **text};
    n.accelerator = *accelerator;
    return {};
  });
  c["set_icon"] = setter([state](const InvokeCall& call, MenuNode& n) -> Result<void> {
    if (n.kind != "Icon")
      return Error{"resource " + std::to_string(n.rid) + " is not an icon item"};
    // Leaving out "icon" removes the picture, and the item is then drawn as a plain label.
    if (arg_value(call, "icon") == nullptr) {
      n.icon = nullptr;
      return {};
    }
    auto image = arg_resource<Image>(*state->table, call, "icon");
    if (!image) return image.error();
    n.icon = std::move(*image);
    return {};
  });
  auto mac_only = [](InvokeCall& call) -> Result<Json> {
    // Names the command without the part up to '|'. If there is none, npos + 1 wraps to 0 and the
    // whole name is used.
    return Error{call.command.substr(call.command.find('|') + 1) + " is only available on macOS"};
  };
  c["set_as_windows_menu_for_nsapp"] = mac_only;
  c["set_as_help_menu_for_nsapp"] = mac_only;
  return make_plugin("menu", std::move(c));
}

}  // namespace shell::plugins
