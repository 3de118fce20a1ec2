/*
 * Holds the plain structs of the contract and, through each RecordInfo field tuple, both writes
 * them as JSON and describes them. `to_json` and `to_payload` enter at `write_value`, which
 * chooses by type and passes records to `write_record`; that calls `write_value` again for each
 * field, so nested records and lists work out by recursion. `describe_record` walks the same tuple
 * but collects types instead of values. A struct member left out of its tuple still compiles, yet
 * appears in neither the JSON nor the description.
 */
#pragma once
// The records of the typed contract with the web front end and their JSON
// writers. Every record lists its fields once (RecordInfo below); the writer
// and the typed description both come from that list, so the keys, their
// order and the generated front-end types cannot drift apart.

#include "app/contract/describe.hpp"
#include "toolkit/json_write.hpp"
#include "toolkit/payload.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qvl::app {

struct Rect {
  // The fields are 16 bits wide, but a sum such as x + width is computed as int, so it can pass
  // 65535 and wraps only when stored back into 16 bits.
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Rect&) const = default;
};

// A rectangle of the remote screen: pixels row by row from the top, four
// bytes (red, green, blue, alpha) per pixel.
struct ImageData {
  Rect rect;
  // For a full rectangle the size is width * height * 4, so 2 x 3 pixels take 24 bytes. The struct
  // does not enforce this; whoever fills it must keep the two in step.
  std::vector<std::uint8_t> data;
};

// The pointer payload of "mouse-event", sent by the page.
struct MouseData {
  std::uint16_t offset_x = 0;
  std::uint16_t offset_y = 0;
  std::uint16_t buttons = 0;  // the page's pressed-buttons bits
  bool operator==(const MouseData&) const = default;
};

struct UploadProgress {
  std::string file_name;
  // The type admits values up to 255 and the writer puts out whatever is here, so keeping to
  // 0..100 is up to the code that sets it.
  std::uint8_t percent = 0;
};

struct WifiClient {
  std::string ssid;
  // Signed, so negative values reach the page unchanged.
  std::int32_t signal = 0;
};

struct Machine {
  // Unset texts are written as empty strings, not as null.
  std::string name;
  std::string serial_number;
  std::string lan_address;
};

struct ExtConfig {
  bool fan_speed_control = false;
  bool strengthen_model = false;
};

struct InsideControlStatus {
  bool mo = false;
  bool pa = false;
  bool pw = false;
  bool freq = false;
  bool power = false;
};

struct AlarmStatus {
  bool optical_temp_ot = false;
  bool board_temp_ot = false;
  bool pre_current_low = false;
  bool seed_tec = false;
  bool seed_pulse_lose = false;
  bool power_supply_low = false;
  bool optical_temp_lt = false;
  bool board_temp_lt = false;
};

struct LaserStatus {
  bool pump = false;
  std::uint16_t power = 0;
  std::uint16_t frequence = 0;
  std::uint16_t pulse_width = 0;
  bool mo = false;
  bool pa = false;
  bool red = false;
  std::uint16_t red_power = 0;
  float optical_temp = 0;
  float tec_temp = 0;
  std::uint32_t laser_times = 0;
  std::uint32_t red_times = 0;
  bool d0 = false, d1 = false, d2 = false, d3 = false, d4 = false, d5 = false, d6 = false, d7 = false;
};

// One item of the VNC input queue (not sent to the page).
struct PointerEvent {
  // This struct has no RecordInfo, so passing it to to_json does not compile.
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  // Not the same bits as MouseData::buttons: there 2 is the right button, here it is the middle
  // one, so the value has to be translated and not copied.
  std::uint8_t button_mask = 0;  // RFB: 1 left, 2 middle, 4 right
  bool operator==(const PointerEvent&) const = default;
};

// ---- field lists ---------------------------------------------------------

template <class C, class M>
struct Field {
  // Only a view, so the text must outlive the field list; the lists below pass string literals.
  std::string_view name;
  // A pointer to member, not a value: the writer applies it to a given record with
  // `r.*(f.member)`, and the description takes the field's type from it.
  M C::*member;
  std::string_view doc;
};

// Lets the compiler deduce C and M from the member pointer, so the lists need not spell them out.
// Nothing compares the name with the member, so a mistyped name becomes a wrong key.
template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member, std::string_view doc = {}) {
  return {name, member, doc};
}

// Builds one literal by joining the stringised type name with its surroundings: Rect gives
// "qvl::app::Rect (app/contract/records.hpp)". It must stay a macro because a template could not
// turn the type's name into text, and it is undefined again after the last list.
#define QVL_RECORD_IDENTITY(T) "qvl::app::" #T " (app/contract/records.hpp)"

template <>
struct RecordInfo<Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(Rect);
  // A tuple and not an array, since Field is a different type for each member type. The order here
  // is the order of the JSON keys.
  static constexpr auto fields = std::make_tuple(field("x", &Rect::x), field("y", &Rect::y),
                                                 field("width", &Rect::width), field("height", &Rect::height));
};

template <>
struct RecordInfo<ImageData> {
  static constexpr std::string_view name = "ImageData";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(ImageData);
  // `rect` is written as a nested object through its own RecordInfo.
  static constexpr auto fields = std::make_tuple(field("rect", &ImageData::rect), field("data", &ImageData::data));
};

template <>
struct RecordInfo<MouseData> {
  static constexpr std::string_view name = "MouseData";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(MouseData);
  // read_mouse_data accepts these same three names, or an array in this same order, so a rename or
  // reordering here concerns the reader too.
  static constexpr auto fields = std::make_tuple(field("offset_x", &MouseData::offset_x),
                                                 field("offset_y", &MouseData::offset_y),
                                                 field("buttons", &MouseData::buttons));
};

template <>
struct RecordInfo<UploadProgress> {
  static constexpr std::string_view name = "UploadProgress";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(UploadProgress);
  static constexpr auto fields =
      std::make_tuple(field("file_name", &UploadProgress::file_name),
                      field("percent", &UploadProgress::percent, "Upload completion percentage, 0–100."));
};

template <>
struct RecordInfo<WifiClient> {
  static constexpr std::string_view name = "WifiClient";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(WifiClient);
  static constexpr auto fields = std::make_tuple(field("ssid", &WifiClient::ssid), field("signal", &WifiClient::signal));
};

template <>
struct RecordInfo<Machine> {
  static constexpr std::string_view name = "Machine";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(Machine);
  static constexpr auto fields = std::make_tuple(field("name", &Machine::name),
                                                 field("serial_number", &Machine::serial_number),
                                                 field("lan_address", &Machine::lan_address));
};

template <>
struct RecordInfo<ExtConfig> {
  static constexpr std::string_view name = "ExtConfig";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(ExtConfig);
  static constexpr auto fields = std::make_tuple(field("fan_speed_control", &ExtConfig::fan_speed_control),
                                                 field("strengthen_model", &ExtConfig::strengthen_model));
};

template <>
struct RecordInfo<InsideControlStatus> {
  using R = InsideControlStatus;
  static constexpr std::string_view name = "InsideControlStatus";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(InsideControlStatus);
  static constexpr auto fields = std::make_tuple(field("mo", &R::mo), field("pa", &R::pa), field("pw", &R::pw),
                                                 field("freq", &R::freq), field("power", &R::power));
};

template <>
struct RecordInfo<AlarmStatus> {
  using R = AlarmStatus;
  static constexpr std::string_view name = "AlarmStatus";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(AlarmStatus);
  static constexpr auto fields = std::make_tuple(
      field("optical_temp_ot", &R::optical_temp_ot), field("board_temp_ot", &R::board_temp_ot),
      field("pre_current_low", &R::pre_current_low), field("seed_tec", &R::seed_tec),
      field("seed_pulse_lose", &R::seed_pulse_lose), field("power_supply_low", &R::power_supply_low),
      field("optical_temp_lt", &R::optical_temp_lt), field("board_temp_lt", &R::board_temp_lt));
};

template <>
struct RecordInfo<LaserStatus> {
  using R = LaserStatus;
  static constexpr std::string_view name = "LaserStatus";
  static constexpr std::string_view identity = QVL_RECORD_IDENTITY(LaserStatus);
  // The JSON follows this tuple and not the struct, so reordering the struct's members leaves the
  // output as it is, while reordering these entries changes it.
  static constexpr auto fields = std::make_tuple(
      field("pump", &R::pump), field("power", &R::power), field("frequence", &R::frequence),
      field("pulse_width", &R::pulse_width), field("mo", &R::mo), field("pa", &R::pa), field("red", &R::red),
      field("red_power", &R::red_power), field("optical_temp", &R::optical_temp), field("tec_temp", &R::tec_temp),
      field("laser_times", &R::laser_times), field("red_times", &R::red_times), field("d0", &R::d0),
      field("d1", &R::d1), field("d2", &R::d2), field("d3", &R::d3), field("d4", &R::d4), field("d5", &R::d5),
      field("d6", &R::d6), field("d7", &R::d7));
};

#undef QVL_RECORD_IDENTITY

// ---- writers -------------------------------------------------------------

// Appends the JSON of any contract value: a record, a number, a bool, a
// text, a list of bytes (as numbers), a list, or a map from text.
template <class T>
void write_value(std::string& out, const T& v);

template <DescribedRecord T>
void write_record(std::string& out, const T& r) {
  using Info = RecordInfo<T>;
  // Records that wrap a single value name it in `payload` and need no `fields`. The tests run in
  // this order in describe_record as well, so the described shape and the written shape agree.
  if constexpr (requires { Info::payload; }) {
    write_value(out, r.*(Info::payload));  // an event record is written as its payload
  } else if constexpr (requires { Info::null_payload; }) {
    toolkit::write_null(out);
  } else {
    toolkit::JsonObject o(out);
    // The fold over the comma operator runs from left to right, which keeps the keys in tuple
    // order. Rect{1, 2, 3, 4} comes out as {"x":1,"y":2,"width":3,"height":4}.
    std::apply([&](const auto&... f) { (write_value(o.key(f.name), r.*(f.member)), ...); }, Info::fields);
    o.close();
  }
}

template <class T>
void write_value(std::string& out, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    // The order of the branches matters: bool is also an integral type and would be written as a
    // number if it were not caught first, and the byte vector must be caught before the general
    // vector.
    toolkit::write_null(out);
  } else if constexpr (std::is_same_v<U, bool>) {
    toolkit::write_bool(out, v);
  } else if constexpr (std::is_integral_v<U>) {
    // Takes integers of every width, whereas type_of knows only four. A 64-bit field could thus be
    // written but would not compile once it is described.
    toolkit::write_int(out, v);
  } else if constexpr (std::is_same_v<U, float>) {
    toolkit::write_f32(out, v);
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    toolkit::write_string(out, v);
  } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
    toolkit::write_byte_array(out, v);
  } else if constexpr (detail::is_vector<U>::value) {
    out.push_back('[');
    // The comma goes in front of every element but the first, so an empty list gives [] and no
    // comma trails.
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_value(out, e);
    }
    out.push_back(']');
  } else if constexpr (detail::is_text_map<U>::value) {
    out.push_back('{');
    bool first = true;
    // Entries follow the container's own order: sorted by key for std::map, unspecified for
    // std::unordered_map. Code that compares the text should therefore use std::map.
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      toolkit::write_string(out, k);
      out.push_back(':');
      write_value(out, e);
    }
    out.push_back('}');
  } else {
    // Whatever is left must be a described record; for other types, double among them, the
    // constraint on write_record stops the build.
    write_record(out, v);
  }
}

template <class T>
std::string to_json(const T& v) {
  // Starts from an empty string because write_value only appends. The top level may be any
  // contract value, so a plain true gives the text true.
  std::string out;
  write_value(out, v);
  return out;
}

// The same value with its byte lists aside as bytes (an ImageData's pixels):
// the bridge sends them as binary, the page gets a Uint8Array in their place.
template <class T>
toolkit::Payload to_payload(const T& v) {
  return toolkit::payload_of([&](std::string& out) { write_value(out, v); });
}

// ---- descriptions --------------------------------------------------------

template <DescribedRecord T>
RecordDesc describe_record() {
  using Info = RecordInfo<T>;
  RecordDesc d;
  d.name = std::string(Info::name);
  d.identity = std::string(Info::identity);
  if constexpr (requires { Info::payload; }) {
    d.wraps_payload = true;
    // The type is taken inside decltype, which is never evaluated, so no T is constructed and T
    // needs no default constructor. In this branch and the next, `fields` stays empty.
    d.payload = type_of<std::remove_cvref_t<decltype(std::declval<T>().*(Info::payload))>>();
  } else if constexpr (requires { Info::null_payload; }) {
    d.wraps_payload = true;
    d.payload = type_of<void>();
  } else {
    // Pushes one FieldDesc per tuple entry in the same order as the writer. For ImageData that
    // gives `rect` as a Record named "Rect" and `data` as Bytes.
    std::apply(
        [&](const auto&... f) {
          (d.fields.push_back(FieldDesc{std::string(f.name),
                                        type_of<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(),
                                        std::string(f.doc)}),
           ...);
        },
        Info::fields);
  }
  return d;
}

// The contract's records, in a fixed order (the generated file follows it).
std::vector<RecordDesc> record_descriptions();

}  // namespace qvl::app
