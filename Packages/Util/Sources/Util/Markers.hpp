// Marker interfaces: no requirement, no operation. A type adopts one by deriving from it; the
// libraries neither adopt nor test for them.
//
//   AutoEquatable, AutoPropertiesProtocol, DIModule, DataStruct, GenerateAllCases
#pragma once

namespace Util {

struct AutoEquatable {};
struct AutoPropertiesProtocol {};
struct DIModule {};
struct DataStruct {};
struct GenerateAllCases {};

}  // namespace Util
