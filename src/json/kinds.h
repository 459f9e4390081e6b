// Classification of C++ field types into wire kinds (fields.h), shared by the
// reader and the writer templates.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/fields.h"

namespace tarnwel::json::detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
struct IsTable : std::false_type {};
template <class V, class C, class A>
struct IsTable<std::map<std::string, V, C, A>> : std::true_type {};

// A record type: one with a Members<R> specialisation.
template <class R>
concept Record = requires { Members<R>::list; };

template <class R>
inline constexpr std::size_t kMemberCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Members<R>::list)>>;

template <class E>
struct IsIgnored : std::false_type {};
template <>
struct IsIgnored<Ignored> : std::true_type {};

// Compile-time failure with the offending type in the message.
template <class T>
inline constexpr bool kUnsupported = false;

}  // namespace tarnwel::json::detail
