#pragma once
// Typed descriptions of a command contract shared with the web front end:
// records, commands and events. The front end's bindings are generated from
// them; nothing reads them while the application runs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::toolkit {

enum class TypeKind { Null, U8, U16, U32, U64, I32, F32, Bool, Text, Bytes, List, Map, Record };

struct TypeDesc {
  TypeKind kind = TypeKind::Null;
  std::string record;           // Record: the record's name
  std::vector<TypeDesc> inner;  // List: the element; Map: the value (keys are texts)
  bool operator==(const TypeDesc&) const = default;
};

struct FieldDesc {
  std::string name;
  TypeDesc type;
  std::string doc;
};

// A record with named fields, or (for an event record that only wraps its
// payload) a `payload` type and no fields.
struct RecordDesc {
  std::string name;
  std::string identity;  // unique: the name and where it is declared
  std::vector<FieldDesc> fields;
  bool wraps_payload = false;
  TypeDesc payload;
};

struct ArgDesc {
  std::string name;  // declared name, snake_case; the JSON key is its camelCase form
  TypeDesc type;
  bool optional = false;
};

struct CommandDesc {
  std::string name;
  bool is_async = true;
  std::vector<ArgDesc> args;  // JSON arguments only, in declared order
  TypeDesc result;            // the success type; failures are always text
  std::string doc;
};

struct EventDesc {
  std::string name;    // the event name on the wire
  std::string record;  // its event record
};

// "extra_ips" -> "extraIps", "get_laser_status" -> "getLaserStatus".
std::string camel_case(std::string_view snake);

// Short forms for descriptions written by hand.
namespace describe {

inline TypeDesc of(TypeKind kind) { return TypeDesc{kind, {}, {}}; }
inline TypeDesc record(std::string name) { return TypeDesc{TypeKind::Record, std::move(name), {}}; }
inline ArgDesc arg(std::string name, TypeKind kind, bool optional = false) {
  return ArgDesc{std::move(name), of(kind), optional};
}
inline ArgDesc arg(std::string name, TypeDesc type, bool optional = false) {
  return ArgDesc{std::move(name), std::move(type), optional};
}
inline FieldDesc field(std::string name, TypeKind kind, std::string doc = {}) {
  return FieldDesc{std::move(name), of(kind), std::move(doc)};
}
inline CommandDesc command(std::string name, std::vector<ArgDesc> args, TypeDesc result, std::string doc = {}) {
  return CommandDesc{std::move(name), true, std::move(args), std::move(result), std::move(doc)};
}
// A record with fields, its identity the name behind `where` ("tosk::").
inline RecordDesc record_in(std::string_view where, std::string name, std::vector<FieldDesc> fields) {
  std::string identity = std::string(where) + name;
  return RecordDesc{std::move(name), std::move(identity), std::move(fields), false, {}};
}

}  // namespace describe

}  // namespace qvl::toolkit
