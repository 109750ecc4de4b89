/*
 * Checks CodableTransformer and the keyed-archive helpers. Decoding must return an empty optional
 * for malformed or mistyped property lists, and encoding must produce a binary property list while
 * decoding also accepts XML. Values stored through encodePropertyListValue must come back through
 * decodePropertyListValue. A fixture runs Python's plistlib in a temporary folder to check the
 * encoded layout against an independent codec and to write files in both formats for the C++ side
 * to decode.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "PropertyList/Codec.hpp"
#include "TarvoSettings/CodableTransformer.hpp"
#include "TarvoSettings/DocumentsDefaultFolder.hpp"
#include "TarvoSettings/KeyboardShortcut.hpp"
#include "TarvoSettings/PDFMechanism.hpp"

using namespace TarvoSettings;
using platform::plist::Dictionary;
using platform::plist::Value;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// encode hands its bytes to a callback. If it never calls back, as when encoding fails, the empty
// vector is returned.
Bytes encoded(const auto& value) {
  Bytes result;
  CodableTransformer().encode(value, [&](Bytes data) { result = std::move(data); });
  return result;
}

// A fresh folder for Python's plistlib, the independent codec, to read and write in.
class PythonFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps overlapping runs from sharing one folder.
    folder_ = std::filesystem::temp_directory_path() / ("settings-interop-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
  }
  Bytes read(const std::string& name) const {
    std::ifstream file(folder_ / name, std::ios::binary);
    // Reads the whole file as bytes; a missing file yields an empty vector, which the decoders
    // reject.
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  bool python(const std::string& script) const {
    // Every script starts with plistlib and sys imported, so the Python text below uses them
    // without its own import lines.
    std::ofstream(folder_ / "script.py") << "import plistlib, sys\n" << script << "\n";
    // Running from inside the folder lets the script open files by bare name. Only a zero exit
    // status counts as success, so sys.exit(1) after a mismatch fails the test.
    return std::system(("cd '" + folder_.string() + "' && python3 script.py").c_str()) == 0;
  }

  std::filesystem::path folder_;
};

}  // namespace

TEST(CodableTransformer, DecodeGivesAbsentForEveryFailure) {
  // Each input fails in a different way: no bytes, bytes that are no property list, and three
  // valid lists whose top level (an array, a string or an empty dictionary) fits none of the three
  // types.
  const Bytes inputs[] = {
      {},
      bytesOf("no property list"),
      platform::plist::encodeBinary(Value(platform::plist::Array{1})),
      platform::plist::encodeBinary(Value("ask")),
      platform::plist::encodeBinary(Value(Dictionary{})),
  };
  for (const auto& bytes : inputs) {
    EXPECT_FALSE(CodableTransformer().decode<PDFMechanismSetting>(bytes).has_value());
    EXPECT_FALSE(CodableTransformer().decode<DocumentsDefaultFolder>(bytes).has_value());
    EXPECT_FALSE(CodableTransformer().decode<std::shared_ptr<KeyboardShortcut>>(bytes).has_value());
  }
}

TEST(CodableTransformer, EncodesBinaryAndReadsXmlToo) {
  const auto bytes = encoded(PDFMechanismSetting::ask());
  ASSERT_GE(bytes.size(), 8u);
  // bplist00 is the header of the binary property list format, so this checks the output format
  // rather than its contents.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");

  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>alwaysUse</key>
	<dict>
		<key>_0</key>
		<dict>
			<key>textTranslation</key>
			<dict/>
		</dict>
	</dict>
</dict>
</plist>
)";
  EXPECT_EQ(CodableTransformer().decode<PDFMechanismSetting>(bytesOf(xml)),
            PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation));
}

TEST(CodableTransformer, ArchiveCoderStoresDataUnderKey) {
  platform::plist::KeyedArchiver archiver;
  const auto folder = DocumentsDefaultFolder::directory(platform::Url::fileURL("/srv/docs", true));
  encodePropertyListValue(archiver, folder, "folder");
  encodePropertyListValue(archiver, PDFMechanismSetting::ask(), "pdf");
  encodePropertyListValue(archiver, std::shared_ptr<KeyboardShortcut>{}, "failed");  // encoding fails: nothing stored
  // A string rather than data under this key shows that decodePropertyListValue rejects archive
  // objects of the wrong class.
  archiver.encodeObject(Value("not data"), "text");

  const auto unarchiver = platform::plist::KeyedUnarchiver::fromData(archiver.encodedData());
  ASSERT_TRUE(unarchiver);
  // The archive holds exactly the transformer's bytes as a data object, so archived and plain
  // encodings agree byte for byte.
  EXPECT_EQ(unarchiver->decodeObject("folder", {platform::plist::ArchiveClass::data}), Value(encoded(folder)));
  EXPECT_EQ(decodePropertyListValue<DocumentsDefaultFolder>(*unarchiver, "folder"), folder);
  EXPECT_EQ(decodePropertyListValue<PDFMechanismSetting>(*unarchiver, "pdf"), PDFMechanismSetting::ask());
  EXPECT_FALSE(unarchiver->containsValue("failed"));
  EXPECT_FALSE(decodePropertyListValue<PDFMechanismSetting>(*unarchiver, "missing"));
  EXPECT_FALSE(decodePropertyListValue<PDFMechanismSetting>(*unarchiver, "text"));
  EXPECT_FALSE(decodePropertyListValue<PDFMechanismSetting>(*unarchiver, "folder"));  // data of another type
}

// One Python run: Python starts slowly on small machines.
TEST_F(PythonFolder, StructuredValuesCrossBothWaysWithPlistlib) {
  // Key code 49 with all 64 flag bits set checks that the full unsigned range survives encoding;
  // Python reads the flags back as 2**64 - 1.
  auto shortcut = std::make_shared<KeyboardShortcut>(49, CGEventFlags{0xFFFFFFFFFFFFFFFFULL});
  write("shortcut.plist", encoded(shortcut));
  write("ask.plist", encoded(DocumentsDefaultFolder::askAlways()));
  write("folder.plist", encoded(DocumentsDefaultFolder::directory(platform::Url::fileURL("/home/me/Docs", true))));
  write("pdfAsk.plist", encoded(PDFMechanismSetting::ask()));
  write("pdfText.plist", encoded(PDFMechanismSetting::alwaysUse(PDFMechanism::textTranslation)));
  ASSERT_TRUE(python(R"(
expected = {
    'shortcut.plist': {'keyCode': 49, 'modifierFlags': 2**64 - 1, 'alreadyTaken': False},
    'ask.plist': {'state': 0},
    'folder.plist': {'state': 1, 'directoryURL': {'relative': 'file:///home/me/Docs/'}},
    'pdfAsk.plist': {'ask': {}},
    'pdfText.plist': {'alwaysUse': {'_0': {'textTranslation': {}}}},
}
for name, value in expected.items():
    with open(name, 'rb') as f:
        found = plistlib.load(f, fmt=plistlib.FMT_BINARY)
    if found != value:
        print(name, found); sys.exit(1)
values = {
    'shortcut': {'keyCode': 122, 'modifierFlags': 2**63 + 0x100000},
    'folder': {'state': 1, 'directoryURL': {'relative': 'file:///Volumes/Work/'}, 'future': [1, 2]},
    'pdf': {'alwaysUse': {'_0': {'documentTranslation': {}}}},
}
for name, value in values.items():
    for suffix, fmt in (('.bplist', plistlib.FMT_BINARY), ('.xml', plistlib.FMT_XML)):
        with open(name + suffix, 'wb') as f:
            plistlib.dump(value, f, fmt=fmt)
)"));
  // The Python side wrote each value as both .bplist and .xml. The shortcut has no alreadyTaken
  // key and the folder carries an extra 'future' key, so these checks also show that a missing
  // flag reads as false and an unknown key is ignored.
  for (const char* suffix : {".bplist", ".xml"}) {
    const auto decodedShortcut =
        CodableTransformer().decode<std::shared_ptr<KeyboardShortcut>>(read(std::string("shortcut") + suffix));
    ASSERT_TRUE(decodedShortcut) << suffix;
    EXPECT_EQ((*decodedShortcut)->keyCode(), 122) << suffix;
    // Python's 2**63 + 0x100000 is 0x8000000000100000. The top bit stays set, so the flags are
    // read as an unsigned 64-bit value.
    EXPECT_EQ((*decodedShortcut)->modifierFlags(), CGEventFlags{0x8000000000100000ULL}) << suffix;
    EXPECT_FALSE((*decodedShortcut)->alreadyTaken()) << suffix;
    EXPECT_EQ(CodableTransformer().decode<DocumentsDefaultFolder>(read(std::string("folder") + suffix)),
              DocumentsDefaultFolder::directory(*platform::Url::fromString("file:///Volumes/Work/")))
        << suffix;
    EXPECT_EQ(CodableTransformer().decode<PDFMechanismSetting>(read(std::string("pdf") + suffix)),
              PDFMechanismSetting::alwaysUse(PDFMechanism::documentTranslation))
        << suffix;
  }
}
