/*
 * Translates C++ types into the type descriptions used for the generated bindings, with every
 * choice made at compile time. `type_of` tests the type against a fixed chain of kinds, calls
 * itself for the elements of lists and maps, and ends at RecordInfo, from which it takes only the
 * record's name. A type that fits none of these stops the build.
 */
#pragma once
// Typed descriptions of the contract shared with the web front end: records,
// commands and events. The front end's bindings are generated from them
// (src/app/tools/bindgen.cpp); nothing reads them while the application runs.

#include "toolkit/describe.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qvl::app {

using toolkit::ArgDesc;
using toolkit::camel_case;
using toolkit::CommandDesc;
using toolkit::EventDesc;
using toolkit::FieldDesc;
using toolkit::RecordDesc;
using toolkit::TypeDesc;
using toolkit::TypeKind;

template <class T>
struct RecordInfo;  // specialised for every record (records.hpp, events.hpp)

// True once a RecordInfo specialisation with a `name` exists. That specialisation must be visible
// before the concept is first tested for T.
template <class T>
concept DescribedRecord = requires { RecordInfo<T>::name; };

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
// Only maps keyed by std::string match, because JSON object keys are text. A map with integer keys
// ends at the static_assert in type_of.
template <class T>
struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_text_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
}  // namespace detail

template <class T>
TypeDesc type_of() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_void_v<U> || std::is_same_v<U, std::nullptr_t>) {
    return {TypeKind::Null, {}, {}};
  } else if constexpr (std::is_same_v<U, bool>) {
    return {TypeKind::Bool, {}, {}};
  } else if constexpr (std::is_same_v<U, std::uint8_t>) {
    return {TypeKind::U8, {}, {}};
  } else if constexpr (std::is_same_v<U, std::uint16_t>) {
    return {TypeKind::U16, {}, {}};
  } else if constexpr (std::is_same_v<U, std::uint32_t>) {
    return {TypeKind::U32, {}, {}};
  } else if constexpr (std::is_same_v<U, std::int32_t>) {
    return {TypeKind::I32, {}, {}};
  } else if constexpr (std::is_same_v<U, float>) {
    return {TypeKind::F32, {}, {}};
  } else if constexpr (std::is_same_v<U, std::string>) {
    return {TypeKind::Text, {}, {}};
  } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
    // Must come before the general vector case, which would describe the same type as a List of
    // U8.
    return {TypeKind::Bytes, {}, {}};
  } else if constexpr (detail::is_vector<U>::value) {
    // Nesting is followed: a vector of vectors of strings becomes List of List of Text.
    return {TypeKind::List, {}, {type_of<typename U::value_type>()}};
  } else if constexpr (detail::is_text_map<U>::value) {
    return {TypeKind::Map, {}, {type_of<typename U::mapped_type>()}};
  } else {
    // Integers of other widths and double also end up here and are refused.
    static_assert(DescribedRecord<U>, "type has no description");
    return {TypeKind::Record, std::string(RecordInfo<U>::name), {}};
  }
}

}  // namespace qvl::app
