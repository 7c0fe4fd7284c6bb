// A stand-in StatusNotifier host for the tray test: owns org.kde.StatusNotifierWatcher on the session
// bus, accepts every item and writes "<sender> <object path>" of each to the file named by its one
// argument. Prints "ready" once the name is its own; runs until killed.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// GDBus checks incoming calls against this description before on_method sees them, so the handler
// can rely on getting exactly one string.
const char* INTROSPECTION = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

std::string g_items_file;
// Sender and path joined without a space, such as ":1.42/StatusNotifierItem". Only the latest item
// is kept here; the file collects them all.
std::string g_last_item;

// Answers both register methods; a host's registration is acknowledged and otherwise ignored. The
// string read with "&s" belongs to parameters and is not freed.
void on_method(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
               const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    // An item may register with an object path or with a bus name. From sender :1.42, "/tray/1" is
    // written as ":1.42 /tray/1", while "org.example.Item" gives ":1.42 /StatusNotifierItem".
    std::string item_path = service && service[0] == '/' ? service : "/StatusNotifierItem";
    g_last_item = std::string(sender) + item_path;
    // Opened to append and closed for each item, so the line can be read while this program is
    // still running.
    if (FILE* file = std::fopen(g_items_file.c_str(), "a")) {
      std::fprintf(file, "%s %s\n", sender, item_path.c_str());
      std::fclose(file);
    }
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", g_last_item.c_str()), nullptr);
  }
  // Reached for every method, since a caller left without a reply would wait until its call times
  // out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The description has three properties, so whatever is not one of the first two is the list of
// items, empty until one registers.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  const gchar* items[] = {g_last_item.c_str(), nullptr};
  return g_variant_new_strv(items, g_last_item.empty() ? 0 : 1);
}

// There is no setter, as all the properties are read-only.
const GDBusInterfaceVTable VTABLE = {on_method, on_property, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tray_host ITEMS_FILE\n");
    return 2;
  }
  g_items_file = argv[1];
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  // The object is registered before the name is requested, so an item that calls as soon as the
  // name appears finds it there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &VTABLE, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::fprintf(stderr, "the watcher name is taken\n");
        std::exit(1);
      },
      nullptr, nullptr);
  // Nothing here quits the loop; calls and the two name callbacks are delivered from it.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
