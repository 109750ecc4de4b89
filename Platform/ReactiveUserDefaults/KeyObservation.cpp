/*
 * Turns one user-defaults key into a publisher and converts its stored property-list values to
 * five kinds. Each subscription locks the weakly held defaults object. If the object is gone, the
 * subscriber gets one absent value and then completion. Otherwise an observation is registered,
 * the current value is sent, and cancelling the subscription cancels that observation. Every
 * conversion yields absent for a missing value or for a value of another kind.
 */
#include "ReactiveUserDefaults/KeyObservation.hpp"

#include "Streams/Create.hpp"

namespace platform {

namespace observed {

std::optional<bool> convert(const std::optional<plist::Value>& value, Boolean) {
  return value ? value->booleanValue() : std::nullopt;
}

std::optional<std::int32_t> convert(const std::optional<plist::Value>& value, Integer) {
  // The dereference of integerValue below relies on this check. After the low-bit truncation,
  // 4294967297 becomes 1 and 2147483648 becomes -2147483648.
  if (!value || !value->isNumber()) return std::nullopt;
  // A number's 32-bit value keeps its low bits, as the platform's number conversion does.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*value->integerValue())));
}

std::optional<std::string> convert(const std::optional<plist::Value>& value, String) {
  // get returns null for a value of another kind, so a number here yields absent rather than text.
  if (const auto* text = value ? value->get<std::string>() : nullptr) return *text;
  return std::nullopt;
}

std::optional<std::vector<std::string>> convert(const std::optional<plist::Value>& value, StringList) {
  return value ? value->stringListValue() : std::nullopt;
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
           // The lock runs once per subscriber, so a subscriber that arrives after the object is
           // gone finishes at once.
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
           // The observation sits in a shared pointer so that this copyable cancellable can reach
           // it.
           return AnyCancellable([observation] { observation->cancel(); });
         }) |
         eraseToAnyPublisher();
}

}  // namespace platform
