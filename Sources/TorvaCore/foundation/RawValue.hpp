#pragma once
// The one pattern for enumerations that carry string raw values (stored enumerations, case names
// printed by kavractl). An enumeration opts in by specialising `EnumCases` with its cases in their
// documented order:
//
//   template <> struct EnumCases<GuardAction> {
//       static constexpr std::array values{std::pair{GuardAction::stay, std::string_view{"stay"}}};
//   };
//
// Then `rawValue(e)`, `fromRawValue<E>(text)`, `allCases<E>` and `operator<<` work for it.
// Pure, thread-safe, never throws.

#include <algorithm>
#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace torva {

template <typename E>
struct EnumCases;

template <typename E>
concept RawValueEnum = requires {
    EnumCases<E>::values;
};

template <RawValueEnum E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [candidate, text] : EnumCases<E>::values) {
        if (candidate == value) {
            return text;
        }
    }
    return {};
}

template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [candidate, raw] : EnumCases<E>::values) {
        if (raw == text) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace detail {
template <RawValueEnum E, std::size_t... I>
constexpr auto allCasesOf(std::index_sequence<I...>) {
    return std::array<E, sizeof...(I)>{EnumCases<E>::values[I].first...};
}
}  // namespace detail

template <RawValueEnum E>
inline constexpr auto allCases =
    detail::allCasesOf<E>(std::make_index_sequence<EnumCases<E>::values.size()>{});

template <RawValueEnum E>
std::ostream& operator<<(std::ostream& out, E value) {
    return out << rawValue(value);
}

}  // namespace torva
