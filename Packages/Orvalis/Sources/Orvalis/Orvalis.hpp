// The value pretty-printer: any value rendered by reflection in a multi-line or a single-line
// layout, with a pluggable mirror provider and a redaction marker printed as "[REDACTED]".
//
//   Orvalis/Formatters.hpp       layouts: MultilineFormatter, SinglelineFormatter
//   Orvalis/PrettyDescriber.hpp  PrettyDescriber, MirrorProvider, RedactedValue
//   Orvalis/Pretty.hpp           print and write operations, the P / PP / PD / PPD operators
//
// A value type of the suite becomes describable with one line next to its definition:
// BOOST_DESCRIBE_STRUCT(Type, (), (members...)) for a record, BOOST_DESCRIBE_ENUM for an
// enumeration, an ADL reflectEnumCase(const Type&) for an enumeration with payloads, e.g.
// `friend platform::EnumCase reflectEnumCase(const Type& v) { return platform::enumCaseOf(v.storage_, {"a", "b"}); }`
// (see Reflection/Reflection.hpp).
#pragma once

#include "Orvalis/Formatters.hpp"
#include "Orvalis/Pretty.hpp"
#include "Orvalis/PrettyDescriber.hpp"
