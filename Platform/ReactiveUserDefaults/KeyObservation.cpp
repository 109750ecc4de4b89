#include "ReactiveUserDefaults/KeyObservation.hpp"

#include "Streams/Create.hpp"

namespace platform {

namespace observed {

std::optional<bool> convert(const std::optional<plist::Value>& value, Boolean) {
  if (!value || !value->isNumber()) return std::nullopt;
  if (const auto* real = value->get<double>()) return *real != 0;
  return value->integerValue() != 0;
}

std::optional<std::int32_t> convert(const std::optional<plist::Value>& value, Integer) {
  if (!value || !value->isNumber()) return std::nullopt;
  // A number's 32-bit value keeps its low bits, as the platform's number conversion does.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value->integerValue())));
}

std::optional<std::string> convert(const std::optional<plist::Value>& value, String) {
  if (const auto* text = value ? value->get<std::string>() : nullptr) return *text;
  return std::nullopt;
}

std::optional<std::vector<std::string>> convert(const std::optional<plist::Value>& value, StringList) {
  const auto* list = value ? value->get<plist::Array>() : nullptr;
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(list->size());
  for (const auto& element : *list) {
    const auto* text = element.get<std::string>();
    if (text == nullptr) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

std::optional<plist::Data> convert(const std::optional<plist::Value>& value, Data) {
  if (const auto* data = value ? value->get<plist::Data>() : nullptr) return *data;
  return std::nullopt;
}

}  // namespace observed

AnyPublisher<std::optional<plist::Value>, Never> observeWeakly(const std::shared_ptr<UserDefaults>& defaults,
                                                                std::string key) {
  using Value = std::optional<plist::Value>;
  return create<Value, Never>([weakDefaults = std::weak_ptr<UserDefaults>(defaults), key = std::move(key)](
                                  Emitter<Value, Never> emitter) {
           const auto live = weakDefaults.lock();
           if (!live) {
             emitter.send(Value());
             emitter.send(Completion<Never>::finished());
             return AnyCancellable();
           }
           // Observe before reading, so no change slips between the current value and the first report.
           auto observation = std::make_shared<UserDefaults::Observation>(live->observe(
               key, [emitter](const Value& value) { emitter.send(value); },
               [emitter] { emitter.send(Completion<Never>::finished()); }));
           emitter.send(live->objectForKey(key));
           return AnyCancellable([observation] { observation->cancel(); });
         }) |
         eraseToAnyPublisher();
}

}  // namespace platform
