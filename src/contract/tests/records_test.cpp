/*
 * Fixes the exact JSON text of the contract records, since field names, field order and number
 * forms are what the receiving side reads. Further tests cover the byte payload, which moves pixel
 * data out of the text, and the record descriptions, which must agree with the fields. A change to
 * a record's fields therefore needs matching changes here.
 */
#include "app/contract/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace qvl::app {
namespace {

// The byte transport: the same value with the pixels aside as bytes; its
// text form is the JSON text transport's, value for value.
TEST(app_records, PayloadKeepsByteListsAsBytes) {
  // One byte of each value from 0 to 255, so that a value altered on the way would show.
  std::vector<std::uint8_t> every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  for (const auto& data : {every, std::vector<std::uint8_t>{}}) {
    const ImageData image{{1, 2, 8, 8}, data};
    auto p = to_payload(image);
    // The pixel list is replaced by a marker whose number is the index into blobs. An empty list
    // still gets its marker and its blob.
    EXPECT_EQ(p.text, R"({"rect":{"x":1,"y":2,"width":8,"height":8},"data":{"__bytes":0}})");
    ASSERT_EQ(p.blobs.size(), 1u);
    EXPECT_EQ(p.blobs[0].bytes, data);
    // Putting the bytes back must give the same text as writing the record directly.
    EXPECT_EQ(p.text_form(), to_json(image));
  }
  // Records without bytes: the same text, nothing aside.
  auto plain = to_payload(UploadProgress{"a.png", 5});
  EXPECT_FALSE(plain.has_blobs());
  EXPECT_EQ(plain.text, to_json(UploadProgress{"a.png", 5}));
}

TEST(app_records, GoldenJson) {
  EXPECT_EQ(to_json(Rect{0, 16, 64, 32}), R"({"x":0,"y":16,"width":64,"height":32})");
  EXPECT_EQ(to_json(ImageData{{1, 2, 3, 4}, {0, 255, 17}}),
            R"({"rect":{"x":1,"y":2,"width":3,"height":4},"data":[0,255,17]})");
  // An empty byte list is written as [], not as null or left out.
  EXPECT_EQ(to_json(ImageData{{65535, 0, 0, 0}, {}}), R"({"rect":{"x":65535,"y":0,"width":0,"height":0},"data":[]})");
  EXPECT_EQ(to_json(MouseData{10, 20, 300}), R"({"offset_x":10,"offset_y":20,"buttons":300})");
  EXPECT_EQ(to_json(UploadProgress{"", 100}), R"({"file_name":"","percent":100})");
  EXPECT_EQ(to_json(UploadProgress{"logo.png", 7}), R"({"file_name":"logo.png","percent":7})");
  EXPECT_EQ(to_json(WifiClient{"Quelt_01", -3}), R"({"ssid":"Quelt_01","signal":-3})");
  // The quotes and the line break in the name must come out as escapes.
  EXPECT_EQ(to_json(Machine{"Hat \"2\"\nB", "QV-1", "10.0.0.5"}),
            R"({"name":"Hat \"2\"\nB","serial_number":"QV-1","lan_address":"10.0.0.5"})");
  EXPECT_EQ(to_json(ExtConfig{true, false}), R"({"fan_speed_control":true,"strengthen_model":false})");
  EXPECT_EQ(to_json(InsideControlStatus{true, false, true, false, true}),
            R"({"mo":true,"pa":false,"pw":true,"freq":false,"power":true})");
  // The flags are set in an irregular pattern, so that most swaps of two fields would change the
  // text.
  EXPECT_EQ(to_json(AlarmStatus{true, false, false, true, false, false, true, true}),
            R"({"optical_temp_ot":true,"board_temp_ot":false,"pre_current_low":false,"seed_tec":true,)"
            R"("seed_pulse_lose":false,"power_supply_low":false,"optical_temp_lt":true,"board_temp_lt":true})");
}

TEST(app_records, LaserStatusAllFieldsInOrder) {
  // Fields not set below, such as mo, pa and d0, must come out as false, so this also checks the
  // record's defaults.
  LaserStatus s;
  s.pump = true;
  s.power = 80;
  s.frequence = 20;
  s.pulse_width = 200;
  s.red = true;
  s.red_power = 65535;
  // JSON has no NaN, so the expected text has null here.
  s.optical_temp = std::numeric_limits<float>::quiet_NaN();
  // A whole float keeps its fraction in the text: 25.0, not 25.
  s.tec_temp = 25.0f;
  // The largest 32-bit unsigned value; a signed conversion on the way would turn it into -1.
  s.laser_times = 4294967295u;
  s.red_times = 12;
  s.d3 = true;
  EXPECT_EQ(to_json(s),
            R"({"pump":true,"power":80,"frequence":20,"pulse_width":200,"mo":false,"pa":false,"red":true,)"
            R"("red_power":65535,"optical_temp":null,"tec_temp":25.0,"laser_times":4294967295,"red_times":12,)"
            R"("d0":false,"d1":false,"d2":false,"d3":true,"d4":false,"d5":false,"d6":false,"d7":false})");
}

TEST(app_records, ListsAndMapsOfRecords) {
  EXPECT_EQ(to_json(std::vector<WifiClient>{}), "[]");
  EXPECT_EQ(to_json(std::vector<WifiClient>{{"a", 1}, {"b", 2}}), R"([{"ssid":"a","signal":1},{"ssid":"b","signal":2}])");
  EXPECT_EQ(to_json(std::vector<std::string>{"Seed TEC", "x\"y"}), R"(["Seed TEC","x\"y"])");
  // The map's key becomes the JSON member name, and the address is repeated inside the record.
  std::map<std::string, Machine> m{{"10.0.0.5", {"M", "S", "10.0.0.5"}}};
  EXPECT_EQ(to_json(m), R"({"10.0.0.5":{"name":"M","serial_number":"S","lan_address":"10.0.0.5"}})");
  EXPECT_EQ(to_json(std::map<std::string, Machine>{}), "{}");
}

TEST(app_records, TextFromPeersIsAlwaysValidUtf8) {
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, and the
  // rest of the name is kept.
  std::string json = to_json(Machine{"\xFFname", "", ""});
  EXPECT_EQ(json, "{\"name\":\"\xEF\xBF\xBDname\",\"serial_number\":\"\",\"lan_address\":\"\"}");
}

TEST(app_records, DescriptionsFollowTheFields) {
  auto all = record_descriptions();
  // Must be an ASSERT: the indexing below would run past the end of a shorter list.
  ASSERT_EQ(all.size(), 10u);
  const RecordDesc& image = all[1];
  EXPECT_EQ(image.name, "ImageData");
  ASSERT_EQ(image.fields.size(), 2u);
  EXPECT_EQ(image.fields[0].type.kind, TypeKind::Record);
  EXPECT_EQ(image.fields[0].type.record, "Rect");
  EXPECT_EQ(image.fields[1].type.kind, TypeKind::Bytes);
  const RecordDesc& up = all[3];
  EXPECT_EQ(up.fields[1].type.kind, TypeKind::U8);
  EXPECT_EQ(up.fields[1].doc, "Upload completion percentage, 0–100.");
  for (const auto& r : all) {
    for (const auto& f : r.fields) {
      // The percent field is the only one with a doc text, so a text added to another field fails
      // here until this condition is changed.
      if (r.name != "UploadProgress" || f.name != "percent") {
        EXPECT_TRUE(f.doc.empty()) << r.name << "." << f.name;
      }
    }
  }
  EXPECT_EQ(all[9].fields.size(), 20u);
  // Index 8 is optical_temp, counting from pump at 0 in the order of the LaserStatus text above.
  EXPECT_EQ(all[9].fields[8].type.kind, TypeKind::F32);
}

}  // namespace
}  // namespace qvl::app
