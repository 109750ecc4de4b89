/*
 * Builds XKB keymaps from the user's configured layout names and uses them to turn the platform's
 * virtual key codes into the text a key types. userRuleNames gathers rule names from the
 * XKB_DEFAULT_* variables, filling gaps from /etc/default/keyboard, and splits the comma-separated
 * layouts into one RuleNames per group, each with the variant at the same index. Keymap::compile
 * turns one RuleNames into an owned context, keymap and state with Num Lock locked.
 * currentASCIICapable keeps the first keymap that types a to z, or falls back to "us". translate
 * maps a virtual code to an XKB key name through keyNames, then asks the state for the keysym and
 * UTF-8 text, giving fixed texts for dead keys.
 */
#include "Keyboard/KeyboardLayout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "Core/UntrustedFile.hpp"

namespace platform {

namespace {

// The platform's virtual key codes of the character keys, by their position on an ANSI/ISO
// keyboard, and the XKB key name at the same position.
constexpr std::pair<std::uint16_t, const char*> keyNames[] = {
    {0x00, "AC01"}, {0x01, "AC02"}, {0x02, "AC03"}, {0x03, "AC04"}, {0x04, "AC06"}, {0x05, "AC05"},
    {0x06, "AB01"}, {0x07, "AB02"}, {0x08, "AB03"}, {0x09, "AB04"}, {0x0A, "LSGT"}, {0x0B, "AB05"},
    {0x0C, "AD01"}, {0x0D, "AD02"}, {0x0E, "AD03"}, {0x0F, "AD04"}, {0x10, "AD06"}, {0x11, "AD05"},
    {0x12, "AE01"}, {0x13, "AE02"}, {0x14, "AE03"}, {0x15, "AE04"}, {0x16, "AE06"}, {0x17, "AE05"},
    {0x18, "AE12"}, {0x19, "AE09"}, {0x1A, "AE07"}, {0x1B, "AE11"}, {0x1C, "AE08"}, {0x1D, "AE10"},
    {0x1E, "AD12"}, {0x1F, "AD09"}, {0x20, "AD07"}, {0x21, "AD11"}, {0x22, "AD08"}, {0x23, "AD10"},
    {0x24, "RTRN"}, {0x25, "AC09"}, {0x26, "AC07"}, {0x27, "AC11"}, {0x28, "AC08"}, {0x29, "AC10"},
    {0x2A, "BKSL"}, {0x2B, "AB08"}, {0x2C, "AB10"}, {0x2D, "AB06"}, {0x2E, "AB07"}, {0x2F, "AB09"},
    {0x30, "TAB"},  {0x31, "SPCE"}, {0x32, "TLDE"}, {0x41, "KPDL"}, {0x43, "KPMU"}, {0x45, "KPAD"},
    {0x4B, "KPDV"}, {0x4C, "KPEN"}, {0x4E, "KPSU"}, {0x51, "KPEQ"}, {0x52, "KP0"},  {0x53, "KP1"},
    {0x54, "KP2"},  {0x55, "KP3"},  {0x56, "KP4"},  {0x57, "KP5"},  {0x58, "KP6"},  {0x59, "KP7"},
    {0x5B, "KP8"},  {0x5C, "KP9"},
};

// Dead keys show as their spacing accent, as the platform's display translation does.
constexpr std::pair<xkb_keysym_t, const char*> deadKeyTexts[] = {
    {XKB_KEY_dead_grave, "`"},     {XKB_KEY_dead_acute, "\xC2\xB4"},     {XKB_KEY_dead_circumflex, "^"},
    {XKB_KEY_dead_tilde, "~"},     {XKB_KEY_dead_diaeresis, "\xC2\xA8"}, {XKB_KEY_dead_cedilla, "\xC2\xB8"},
    {XKB_KEY_dead_abovering, "\xCB\x9A"}, {XKB_KEY_dead_caron, "\xCB\x87"}, {XKB_KEY_dead_macron, "\xC2\xAF"},
};

struct RuleNames {
  std::string rules, model, layout, variant, options;
};

// An unset variable and one set to empty both give an empty string, and callers treat the two the
// same way.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Strips one matching pair of single or double quotes only when both ends carry the same quote and
// there are at least two characters. A double-quoted de becomes de; a value with only a leading
// quote is returned unchanged.
std::string unquoted(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// XKBMODEL=, XKBLAYOUT=, ... of Debian's keyboard configuration.
std::map<std::string, std::string> systemDefaults() {
  std::map<std::string, std::string> values;
  // The read is capped at 64 KiB (64 << 10). On failure the map stays empty, and every lookup of
  // it later yields an empty string.
  const auto contents = readUntrustedFile("/etc/default/keyboard", 64u << 10);
  if (!contents.ok()) return values;
  std::istringstream file(contents.bytes);
  for (std::string line; std::getline(file, line);) {
    const auto equals = line.find('=');
    // Skips empty lines, lines starting with #, and lines without =. The key is everything before
    // the first = with no trimming, and a later line with the same key overwrites the earlier one.
    if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
    values[line.substr(0, equals)] = unquoted(line.substr(equals + 1));
  }
  return values;
}

std::vector<std::string> commaSeparated(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  // Splitting de,us gives two parts and ,de gives an empty part followed by de. A trailing comma
  // adds no empty part, and empty text gives no parts at all.
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  return parts;
}

// The configured layouts as one rule set per group, in the configured order.
std::vector<RuleNames> userRuleNames() {
  RuleNames names{environment("XKB_DEFAULT_RULES"), environment("XKB_DEFAULT_MODEL"), environment("XKB_DEFAULT_LAYOUT"),
                  environment("XKB_DEFAULT_VARIANT"), environment("XKB_DEFAULT_OPTIONS")};
  // The file is read only when no layout comes from the environment; in that case the layout is
  // always taken from the file, while model, variant and options from the environment are kept if
  // they are set.
  if (names.layout.empty()) {
    // defaults is a non-const map, so operator[] on a missing key inserts and returns an empty
    // string.
    auto defaults = systemDefaults();
    names.layout = defaults["XKBLAYOUT"];
    if (names.variant.empty()) names.variant = defaults["XKBVARIANT"];
    if (names.model.empty()) names.model = defaults["XKBMODEL"];
    if (names.options.empty()) names.options = defaults["XKBOPTIONS"];
  }
  const std::vector<std::string> layouts = commaSeparated(names.layout);
  const std::vector<std::string> variants = commaSeparated(names.variant);
  std::vector<RuleNames> groups;
  // Empty layout entries are skipped but still use up their index, which keeps variants aligned.
  // For layouts ru,de with variants ,nodeadkeys, ru gets no variant and de gets nodeadkeys. A
  // layout without a matching variant gets an empty one.
  for (std::size_t index = 0; index < layouts.size(); ++index) {
    if (layouts[index].empty()) continue;
    // Every group carries the same rules, model and options; only the layout and the variant
    // differ.
    RuleNames group = names;
    group.layout = layouts[index];
    group.variant = index < variants.size() ? variants[index] : "";
    groups.push_back(std::move(group));
  }
  return groups;
}

// Empty fields become null so that xkbcommon fills in its own default for them; the pointer is
// valid only while the string lives.
const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// Owns one reference each to the context, keymap and state. Copying is deleted so that each
// reference is released once. The destructor releases them in reverse order of creation and skips
// any that a failed compile left null.
struct KeyboardLayout::Keymap {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  Keymap() = default;
  Keymap(const Keymap&) = delete;
  Keymap& operator=(const Keymap&) = delete;
  ~Keymap() {
    if (state != nullptr) xkb_state_unref(state);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    if (context != nullptr) xkb_context_unref(context);
  }

  static std::shared_ptr<const Keymap> compile(const RuleNames& names) {
    auto result = std::make_shared<Keymap>();
    // XKB_CONTEXT_NO_ENVIRONMENT_NAMES stops xkbcommon from reading the XKB_DEFAULT_* variables
    // itself, so the names passed in are the only input.
    result->context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    // Returning null drops result, and its destructor frees whatever had been created up to that
    // point.
    if (result->context == nullptr) return nullptr;
    xkb_context_set_log_level(result->context, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names ruleNames{orNull(names.rules), orNull(names.model), orNull(names.layout), orNull(names.variant),
                                   orNull(names.options)};
    result->keymap = xkb_keymap_new_from_names(result->context, &ruleNames, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (result->keymap == nullptr) return nullptr;
    result->state = xkb_state_new(result->keymap);
    if (result->state == nullptr) return nullptr;
    const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(result->keymap, XKB_MOD_NAME_NUM);
    // The third mask is the locked modifiers, so Num Lock is locked and keypad keys give digits. A
    // keymap without a NumLock modifier keeps its initial state.
    if (numLock != XKB_MOD_INVALID) xkb_state_update_mask(result->state, 0, 0, 1U << numLock, 0, 0, 0);
    return result;
  }

  // Looks only at layout 0, level 0 of each key, that is, the first group without modifiers. It
  // returns true only when all 26 lowercase keysyms a to z appear somewhere.
  [[nodiscard]] bool typesEveryLetter() const {
    std::array<bool, 26> typed{};
    const xkb_keycode_t minimum = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t maximum = xkb_keymap_max_keycode(keymap);
    // The key != 0 test ends the loop if the keycode wraps around after the largest value, which
    // would otherwise make key <= maximum true forever.
    for (xkb_keycode_t key = minimum; key <= maximum && key != 0; ++key) {
      const xkb_keysym_t* symbols = nullptr;
      const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &symbols);
      for (int index = 0; index < count; ++index) {
        if (symbols[index] >= XKB_KEY_a && symbols[index] <= XKB_KEY_z) typed[symbols[index] - XKB_KEY_a] = true;
      }
    }
    for (const bool letter : typed) {
      if (!letter) return false;
    }
    return true;
  }
};

KeyboardLayout::KeyboardLayout(std::shared_ptr<const Keymap> keymap, std::string layoutName)
    : keymap_(std::move(keymap)), layoutName_(std::move(layoutName)) {}

std::optional<KeyboardLayout> KeyboardLayout::currentASCIICapable() {
  // Users who type in a script other than Latin usually configure a Latin layout beside it;
  // that one labels the keys.
  for (const RuleNames& group : userRuleNames()) {
    // Each group is compiled on its own. A group that fails to compile, or that lacks a letter, is
    // skipped in favour of the next one.
    if (auto keymap = Keymap::compile(group); keymap && keymap->typesEveryLetter()) {
      // The name recorded is the group's layout alone; the variant is not part of it.
      return KeyboardLayout(std::move(keymap), group.layout);
    }
  }
  // This can still be nullopt when even "us" fails to compile.
  return named("us");
}

std::optional<KeyboardLayout> KeyboardLayout::named(const std::string& layout, const std::string& variant) {
  RuleNames names;
  names.layout = layout;
  names.variant = variant;
  // Rules, model and options stay empty here, so orNull hands null to xkbcommon and its defaults
  // apply.
  auto keymap = Keymap::compile(names);
  if (!keymap) return std::nullopt;
  return KeyboardLayout(std::move(keymap), layout);
}

const std::string& KeyboardLayout::layoutName() const { return layoutName_; }

// The keymap is scanned again on every call; the result is not stored.
bool KeyboardLayout::isASCIICapable() const { return keymap_->typesEveryLetter(); }

std::optional<std::string> KeyboardLayout::translate(std::uint16_t virtualKeyCode) const {
  const char* keyName = nullptr;
  // A linear scan of the fixed table. Codes outside it, such as function keys, leave keyName null.
  for (const auto& [code, name] : keyNames) {
    if (code == virtualKeyCode) keyName = name;
  }
  if (keyName == nullptr) return std::nullopt;
  const xkb_keycode_t key = xkb_keymap_key_by_name(keymap_->keymap, keyName);
  if (key == XKB_KEYCODE_INVALID) return std::nullopt;
  // Only Num Lock is locked in this state, so the keysym is the unshifted one, apart from the
  // keypad.
  const xkb_keysym_t symbol = xkb_state_key_get_one_sym(keymap_->state, key);
  // Dead keys are answered from the table before any UTF-8 conversion, so a dead key yields a
  // visible accent instead of depending on what the conversion produces.
  for (const auto& [dead, text] : deadKeyTexts) {
    if (symbol == dead) return std::string(text);
  }
  std::array<char, 64> buffer{};
  // The call returns the length without the terminating NUL even when the output was cut short. A
  // length of buffer.size() or more therefore means truncated text, and 0 means the key types
  // nothing.
  const int length = xkb_state_key_get_utf8(keymap_->state, key, buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace platform
