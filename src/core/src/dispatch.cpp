/*
 * Holds the contract of the application's commands and ties it to the toolkit's dispatcher.
 * command_descriptions states name, arguments and result type; the table is built from that list,
 * and bodies are added to it by name elsewhere. A request enters through invoke_handler, which
 * hands it to start_command together with the table and the family settings. The same list also
 * feeds the bindings builder, so the page's typings and the dispatcher share one source.
 */
#include "app/core/dispatch.hpp"

#include <map>

namespace qvl::app {

namespace {

using toolkit::describe::arg;
using toolkit::describe::command;

// A body's unexpected failure is still answered rather than left hanging.
constexpr toolkit::CommandFamily APP_COMMANDS{"command", toolkit::ArgTexts::application, false, true};

}  // namespace

// Passing the descriptions to the base lets add refuse a name outside the contract. A described
// command still has no body until one is added, and is answered "not found" until then.
CommandTable::CommandTable() : toolkit::CommandTable<CommandBody>(command_descriptions()) {}

bool invoke_handler(std::shared_ptr<const CommandTable> table, shell::App& app, shell::InvokeRequest& req) {
  return toolkit::start_command(*table, APP_COMMANDS, app, req);
}

// Argument names are snake_case here, but the page sends, and the bodies read, the camelCase form:
// extra_ips arrives as extraIps. A third argument of true to arg marks it optional, as for legacy.
// The table's min_name and max_name have to match the shortest and longest names in this list.
std::vector<CommandDesc> command_descriptions() {
  const TypeDesc null = type_of<void>();
  const TypeDesc text = type_of<std::string>();
  const TypeDesc boolean = type_of<bool>();
  const TypeDesc u16 = type_of<std::uint16_t>();
  return {
      command("start", {arg("ip", text)}, null),
      command("start_vnc", {arg("ip", text)}, null),
      command("upload_file", {}, null),
      command("get_devices", {arg("extra_ips", type_of<std::vector<std::string>>())},
              type_of<std::map<std::string, Machine>>()),
      command("wifi_check", {}, null),
      command("wifi_permission_state", {}, text,
              "The current Wi-Fi scan permission state: \"authorized\", \"not_determined\", \"denied\" or "
              "\"services_disabled\". Always \"authorized\" on this platform."),
      command("open_location_settings", {}, null,
              "Opens the operating system's location privacy settings where the platform has them. Does "
              "nothing on this platform."),
      command("get_wifi_ssids", {}, type_of<std::vector<WifiClient>>()),
      command("connect_wifi", {arg("ssid", text)}, null),
      command("connect_serial", {arg("ip", text), arg("legacy", boolean, true)}, null),
      command("get_laser_status", {}, type_of<LaserStatus>()),
      command("set_red_power", {arg("value", u16)}, null),
      command("set_power_percent", {arg("value", u16)}, null),
      command("set_frequence", {arg("value", u16)}, null),
      command("set_pulse_width", {arg("value", u16)}, null),
      command("get_laser_sn", {}, text),
      command("get_inside_control", {}, type_of<InsideControlStatus>()),
      command("get_ext_config", {}, type_of<ExtConfig>()),
      command("set_ext_config", {arg("fan_speed_control", boolean), arg("strengthen_model", boolean)}, null),
      command("get_alarm_status", {}, type_of<AlarmStatus>()),
      command("get_alarm_record", {}, type_of<std::vector<std::string>>()),
      command("clear_alarm", {}, null),
      command("set_inside_control",
              {arg("mo", boolean), arg("pa", boolean), arg("power", boolean), arg("freq", boolean), arg("pw", boolean)},
              null),
      command("get_preferred_way", {}, text),
      command("set_preferred_way", {arg("value", text)}, null),
      command("read_bytes", {arg("path", text)}, type_of<std::vector<std::uint8_t>>()),
      command("write_bytes", {arg("path", text), arg("bytes", type_of<std::vector<std::uint8_t>>())}, null),
  };
}

}  // namespace qvl::app
