// Field tables: how a record type declares its JSON members once, for both
// the reader (reader.h) and the writer (writer.h).
//
// A record opts in by specialising Members<R> with a static constexpr tuple
// named `list`, one entry per member, in the record's declared order (the
// order in which the writer emits them):
//
//   template <>
//   struct json::Members<dispatch::ScoredTechnician> {
//     static constexpr auto list = std::make_tuple(
//         json::field("technician_id", &ScoredTechnician::TechnicianID),
//         ...
//         json::field("load", &ScoredTechnician::Load, json::omitEmpty));
//   };
//
// The kind of each member follows from the C++ type of the field:
//   std::string              text
//   double                   64-bit float
//   std::int64_t             64-bit signed integer
//   bool                     boolean
//   std::optional<double>,   optional number: absent or null = unset; an
//   std::optional<int64_t>   unset value is written as null
//   std::vector<E>           list of E (null or absent = empty)
//   std::optional<R>         a record or null (writer side: nullopt is null)
//   std::map<std::string,V>  table, written in byte-wise order of its keys
//   R with Members<R>        nested record (object)
//   json::Value              any JSON value (value.h)
//
// json::ignore("name") declares a member of the any-value kind that is never
// stored: every JSON value is accepted by the rules of json::Value (a number
// too large for a double is refused, as for any number the service reads)
// and then dropped. A member no entry names is skipped with its syntax
// checked only.
#pragma once

#include <string_view>

namespace tarnwel::json {

// Marks a member that the writer leaves out when it is empty: text of length
// zero, a number equal to zero, false, an unset optional, an empty list or
// table.
struct OmitEmpty {};
inline constexpr OmitEmpty omitEmpty{};

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  bool omitWhenEmpty = false;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member) {
  return {name, member, false};
}

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, OmitEmpty) {
  return {name, member, true};
}

// A member read and thrown away.
struct Ignored {
  std::string_view name;
};
constexpr Ignored ignore(std::string_view name) { return {name}; }

// Specialise for each record type that crosses the wire.
template <class R>
struct Members;

}  // namespace tarnwel::json
