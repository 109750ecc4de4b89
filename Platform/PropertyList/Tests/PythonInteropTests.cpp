/*
 * Passes every value kind between this codec and Python's plistlib in both directions. This side
 * writes binary and XML files, and a Python script reads them and compares them against its own
 * literal. The script then writes binary, XML, BOM-prefixed UTF-8 and UTF-16 files, and decode has
 * to turn each of them back into the same value.
 */
#include <gtest/gtest.h>

#include "PropertyList/Codec.hpp"
#include "PythonInterop.hpp"

using namespace platform::plist;

namespace {

// The integers sit at the edges of each width, including 2^63 and 2^64 − 1, which fit only as
// unsigned. The date lies 90000 seconds before the reference date.
const Value everyKind = Dictionary{
    {"true", true},
    {"false", false},
    {"small", 7},
    {"medium", 40000},
    {"large", 5000000000},
    {"negative", -42},
    {"int64Max", INT64_MAX},
    {"int64Min", INT64_MIN},
    {"uint64Large", std::uint64_t{18446744073709551615ULL}},
    {"uint64JustAbove", std::uint64_t{9223372036854775808ULL}},
    {"real", 2.5},
    {"ascii", "plain"},
    {"unicode", "gr\u00fc\u00df \U0001F600"},
    {"longString", std::string(40, 'x')},
    {"data", Data{0, 1, 255}},
    {"date", platform::Date{-90000}},
    {"array", Array{1, "two", Dictionary{{"three", 3.0}}}},
    {"emptyDictionary", Dictionary{}},
};

// The same dictionary as Python literals. Date values count seconds from 2001-01-01, which is why
// the timedelta is subtracted from that day.
const char* const pythonEveryKind = R"(
expected = {
    'true': True, 'false': False, 'small': 7, 'medium': 40000, 'large': 5000000000, 'negative': -42,
    'int64Max': 2**63 - 1, 'int64Min': -2**63, 'uint64Large': 2**64 - 1, 'uint64JustAbove': 2**63,
    'real': 2.5, 'ascii': 'plain', 'unicode': 'gr\u00fc\u00df \U0001F600', 'longString': 'x' * 40,
    'data': bytes([0, 1, 255]),
    'date': datetime.datetime(2001, 1, 1) - datetime.timedelta(seconds=90000),
    'array': [1, 'two', {'three': 3.0}], 'emptyDictionary': {},
}
)";

}  // namespace

// One Python run per test executable: Python starts slowly on small machines.
TEST(PropertyListInterop, EveryKindCrossesBothWaysInBinaryAndXml) {
  interop::Scratch scratch;
  scratch.write("ours.plist", encodeBinary(everyKind));
  const std::string xml = encodeXml(everyKind);
  scratch.write("ours.xml", std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
  // The script exits with one of these codes: 1 on a differing value, 2 on extra or missing keys,
  // 3 or 4 when the integer encodings differ, and 5 when Python cannot read back its own variant.
  // Any nonzero exit fails this assertion before the files below are read.
  ASSERT_TRUE(scratch.python(std::string(pythonEveryKind) + R"(
def check(name, fmt):
    with open(name, 'rb') as f:
        data = f.read()
    found = plistlib.loads(data, fmt=fmt)
    for key in expected:
        if found[key] != expected[key]:
            print(name, 'mismatch', key, repr(found[key]), repr(expected[key])); sys.exit(1)
    if set(found) != set(expected): sys.exit(2)
    return data
data = check('ours.plist', plistlib.FMT_BINARY)
check('ours.xml', plistlib.FMT_XML)
# The platform's widths: 16 bytes above 2**63-1, 8 bytes for negatives.
if b'\x14' + bytes(8) + b'\xff' * 8 not in data: sys.exit(3)
if b'\x13' + (-42).to_bytes(8, 'big', signed=True) not in data: sys.exit(4)
for name, fmt in (('theirs.bplist', plistlib.FMT_BINARY), ('theirs.xml', plistlib.FMT_XML)):
    with open(name, 'wb') as f:
        plistlib.dump(expected, f, fmt=fmt, sort_keys=True)
# XML as other programs also write it: after a UTF-8 byte-order mark, and in UTF-16 of either
# byte order with one. Python reads each back itself first.
xml = plistlib.dumps(expected, fmt=plistlib.FMT_XML, sort_keys=True)
text = '\ufeff' + xml.decode('utf-8').replace('encoding="UTF-8"', 'encoding="UTF-16"')
for name, data in (('theirs-bom.xml', b'\xef\xbb\xbf' + xml), ('theirs-utf16le.xml', text.encode('utf-16-le')),
                   ('theirs-utf16be.xml', text.encode('utf-16-be'))):
    if plistlib.loads(data) != expected: sys.exit(5)
    with open(name, 'wb') as f:
        f.write(data)
)"));
  for (const char* name : {"theirs.bplist", "theirs.xml", "theirs-bom.xml", "theirs-utf16le.xml", "theirs-utf16be.xml"}) {
    const auto decoded = decode(scratch.read(name));
    ASSERT_TRUE(decoded.has_value()) << name;
    EXPECT_EQ(*decoded, everyKind) << name;
    // 2^64 − 1 has to come back as an unsigned integer from every file.
    EXPECT_TRUE(decoded->get<Dictionary>()->at("uint64Large").is<std::uint64_t>()) << name;
    EXPECT_EQ(decoded->get<Dictionary>()->at("negative"), Value(-42)) << name;
  }
}
