/*
 * Resolves a URL's relative string against its chain of base URLs as RFC 3986 section 5.2 does.
 * `parse` splits a string into scheme, authority, path, query and fragment. `absoluteString` picks
 * the target's parts from the reference or the base, and `removeDotSegments` normalises each
 * chosen path. `recompose` joins the parts again. A base is resolved first by the same function,
 * so a base that itself has a base is handled recursively.
 */
#include "Reflection/Kinds.hpp"

#include <cctype>
#include <optional>
#include <string_view>

namespace platform {

namespace {

// The five components of a URI reference (RFC 3986 section 3); absent differs from empty.
struct Reference {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Reference parse(std::string_view text) {
  Reference reference;
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    reference.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    reference.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  // A colon counts as a scheme delimiter only when a letter begins the text and no slash comes
  // before the colon, so "a/b:c" stays a path.
  if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0 &&
                                          std::isalpha(static_cast<unsigned char>(text.front())) &&
                                          text.substr(0, colon).find('/') == std::string_view::npos) {
    reference.scheme = std::string(text.substr(0, colon));
    text = text.substr(colon + 1);
  }
  if (text.starts_with("//")) {
    text = text.substr(2);
    const auto slash = text.find('/');
    reference.authority = std::string(text.substr(0, slash));
    // An authority with no following slash leaves an empty path: "//host" gives authority "host"
    // and path "".
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
  }
  reference.path = std::string(text);
  return reference;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
  // For example "/a/b/../c/./d": "/a" and "/b" are copied, "/../" drops "/b", "/c" is copied,
  // "/./" is skipped, "/d" is copied, giving "/a/c/d".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // The size test tells "/.." (which becomes "/") from "/../x" (which continues at "/x").
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto lastSlash = output.rfind('/');
      // Removes the last output segment with its slash, or everything if the output has none.
      output.erase(lastSlash == std::string::npos ? 0 : lastSlash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // Searches from position 1 so a leading slash stays with its segment.
      const auto next = input.find('/', 1);
      output += input.substr(0, next);
      input = next == std::string_view::npos ? std::string_view() : input.substr(next);
    }
  }
  return output;
}

std::string recompose(const Reference& reference) {
  std::string text;
  // Absent parts are left out, but a present empty one keeps its delimiter: an empty query still
  // writes "?".
  if (reference.scheme) text += *reference.scheme + ":";
  if (reference.authority) text += "//" + *reference.authority;
  text += reference.path;
  if (reference.query) text += "?" + *reference.query;
  if (reference.fragment) text += "#" + *reference.fragment;
  return text;
}

}  // namespace

std::string absoluteString(const Url& url) {
  // Without a base the relative string is already the whole URL.
  if (url.baseURL() == nullptr) return url.relativeString();
  const Reference base = parse(absoluteString(*url.baseURL()));
  const Reference relative = parse(url.relativeString());
  Reference target;
  if (relative.scheme) {
    target = relative;
    target.path = removeDotSegments(relative.path);
  } else {
    if (relative.authority) {
      target.authority = relative.authority;
      target.path = removeDotSegments(relative.path);
      target.query = relative.query;
    } else {
      if (relative.path.empty()) {
        target.path = base.path;
        target.query = relative.query ? relative.query : base.query;
      } else {
        if (relative.path.front() == '/') {
          target.path = removeDotSegments(relative.path);
        } else if (base.authority && base.path.empty()) {
          target.path = removeDotSegments("/" + relative.path);
        } else {
          const auto lastSlash = base.path.rfind('/');
          const std::string merged =
              (lastSlash == std::string::npos ? std::string() : base.path.substr(0, lastSlash + 1)) + relative.path;
          target.path = removeDotSegments(merged);
        }
        target.query = relative.query;
      }
      target.authority = base.authority;
    }
    target.scheme = base.scheme;
  }
  // The fragment always comes from the reference, never from the base.
  target.fragment = relative.fragment;
  return recompose(target);
}

}  // namespace platform
