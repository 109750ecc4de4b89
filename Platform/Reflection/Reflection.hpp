// Run-time reflection of values: the platform's mirrors, type names, texts and dumps.
//
//   AnyValue        a type-erased, immutable value of any copyable type. It can be asked for
//                   its standard mirror, its type name, its default and debug texts, its own
//                   `description` / `debugDescription` where its type offers them, a
//                   structural dump, whether it is a text, a URL or a date, and whether it is
//                   a T or adopts an interface I (`as<T>()`). Unlike std::any a copy shares
//                   the value (it is never changed) and parts of a value (members, elements)
//                   are handed out without copying, kept alive by the whole. A borrowed view
//                   (`borrowed()`) shares nothing, so copying it and its parts costs no
//                   reference count, for walks that hold the whole value meanwhile.
//   Mirror          what reflection sees of one value: the subject, its display style
//                   (absent, struct, class, enum, tuple, optional, collection, dictionary,
//                   set) and its labelled children in order. Providers build their own from
//                   a subject, children and a style.
//   EnumCase        what an enumeration with payloads reports: case name and payload;
//                   enumCaseOf(variant, names) builds it for cases kept in a std::variant.
//
// Built-in mirrors:
//   arithmetic types, bool, std::string        no style, no children, own description
//   std::optional, std::weak_ptr               optional: one child "some" when present
//   sequences and other ranges                 collection, one unlabelled child per element
//   std::set, std::unordered_set, multisets    set
//   std::map, std::unordered_map, multimaps    dictionary, one child per entry: a pair whose
//                                              children ".0" and ".1" are key and value
//   std::pair, std::tuple                      tuple, children ".0", ".1", ...
//   std::shared_ptr<T>                         class: T's described members (null: optional
//                                              without child)
//   records described with BOOST_DESCRIBE_STRUCT / BOOST_DESCRIBE_CLASS   struct, one child
//                                              per data member (all accesses, inherited ones
//                                              of described bases first)
//   enums described with BOOST_DESCRIBE_ENUM   enum without children; default text = case
//   types with an ADL `reflectEnumCase(const T&) -> platform::EnumCase`  enum; one child
//                                              labelled with the case name when a payload is
//                                              present; default text "case(payload)"
//   anything else                              no style, no children
//   std::filesystem::path                     no style, no children, description = string()
// A type offers its own texts with member functions `description()` and
// `debugDescription()` returning text. URLs and dates: see Reflection/Kinds.hpp.
//
// Type names are demangled and lose their namespaces ("Point" for geometry::Point); a shared
// pointer's type name is that of the object it points to (its dynamic type).
//
// Reference cycles: an object (a value held by std::shared_ptr) met again while it is being
// dumped is written as its type name and number instead of being expanded again.
//
// Costs: a mirror allocates its children and copies their labels; one of a value whose type
// has none (`hasBareMirror()`) need not be built at all. Type facts (is it a text, a URL, a
// date, an object) are data of the type, read without a call.
//
// Thread safety: AnyValue and Mirror are immutable; any number of threads may read them,
// provided the reflected values themselves are not changed meanwhile (objects behind shared
// pointers are read, not copied).
#pragma once

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/class.hpp>
#include <boost/mp11/algorithm.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "Reflection/Kinds.hpp"

namespace platform {

class AnyValue;
class Mirror;

namespace detail {

// The operations of one concrete type, shared by every AnyValue holding that type.
class TypeModel {
 public:
  // What holds for every value of the type, kept as data so that asking costs no call.
  struct Facts {
    const std::type_info* storedType;
    // The static type of the referenced object for shared pointers, else null.
    const std::type_info* referencedStaticType;
    // A text, or a shared pointer to one.
    bool isText;
    bool isURL;
    bool isDate;
    // The standard mirror has neither display style nor children.
    bool hasBareMirror;
  };

  explicit TypeModel(const Facts& facts) : facts_(facts) {}
  virtual ~TypeModel() = default;
  TypeModel(const TypeModel&) = delete;
  TypeModel& operator=(const TypeModel&) = delete;

  [[nodiscard]] const Facts& facts() const { return facts_; }
  // The type reflection shows: the pointee's dynamic type for shared pointers.
  [[nodiscard]] virtual const std::type_info& reflectedType(const void* object) const = 0;
  [[nodiscard]] virtual std::string reflectedTypeName(const void* object) const = 0;
  [[nodiscard]] virtual Mirror mirror(const AnyValue& self) const = 0;
  [[nodiscard]] virtual std::optional<std::string> description(const void* object) const = 0;
  [[nodiscard]] virtual std::optional<std::string> debugDescription(const void* object) const = 0;
  [[nodiscard]] virtual std::optional<std::string> urlAbsoluteString(const void* object) const = 0;
  [[nodiscard]] virtual std::optional<double> dateTimeIntervalSince1970(const void* object) const = 0;
  [[nodiscard]] virtual std::optional<std::string> enumCaseName(const void* object) const = 0;
  // The address of the referenced object for reference types, else null.
  [[nodiscard]] virtual const void* objectIdentity(const void* object) const = 0;
  // The complete object of a polymorphic value (or of the object a shared pointer references)
  // and its dynamic type; {null, null} for other types, which adopt no interface.
  struct DynamicObject {
    const void* address;
    const std::type_info* type;
  };
  [[nodiscard]] virtual DynamicObject dynamicObject(const void* object) const = 0;

 private:
  const Facts facts_;
};

// The `interface` part of a complete object of a dynamic type, when that type has it as a
// public, unambiguous base; else null.
[[nodiscard]] const void* adoptedInterface(const TypeModel::DynamicObject& object, const std::type_info& interface);


template <typename T>
const TypeModel& typeModel();

template <typename T>
struct StoredDecayed {
  using type = T;
};
template <>
struct StoredDecayed<const char*> {
  using type = std::string;
};
template <>
struct StoredDecayed<char*> {
  using type = std::string;
};
template <>
struct StoredDecayed<std::string_view> {
  using type = std::string;
};
// What an AnyValue made from a T holds: C strings and string views become std::string.
template <typename T>
struct Stored {
  using type = typename StoredDecayed<std::decay_t<T>>::type;
};

}  // namespace detail

class AnyValue {
 public:
  // Holds a copy of `value`. C strings and string views are held as std::string.
  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, AnyValue>)
  AnyValue(T&& value)  // NOLINT: implicit, as the platform turns any value into Any
      : object_(makeObject(std::forward<T>(value))),
        model_(&detail::typeModel<typename detail::Stored<std::remove_cvref_t<T>>::type>()) {}

  // A part of a larger value, kept alive by `owner` and not copied.
  template <typename T>
  [[nodiscard]] static AnyValue borrowing(const std::shared_ptr<const void>& owner, const T& part) {
    if constexpr (std::same_as<T, AnyValue>) {
      return part;
    } else if constexpr (std::is_array_v<T> && std::same_as<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
      // A character array member holds text up to its first NUL, or fills the array.
      std::size_t length = 0;
      while (length < std::extent_v<T> && part[length] != '\0') ++length;
      return AnyValue(std::string(part, length));
    } else if constexpr (std::same_as<typename detail::Stored<T>::type, std::string> && !std::same_as<T, std::string>) {
      return AnyValue(part);  // string views and C strings are reflected as texts
    } else {
      return AnyValue(std::shared_ptr<const void>(owner, &part), &detail::typeModel<T>());
    }
  }

  // The same value without a share in its ownership: copying it, and the subject and children
  // of its mirror, costs no reference count. Valid only while this value lives (or whatever
  // keeps the value alive), and so is everything taken from it.
  [[nodiscard]] AnyValue borrowed() const {
    return AnyValue(std::shared_ptr<const void>(std::shared_ptr<const void>(), object_.get()), model_);
  }

  // The standard mirror.
  [[nodiscard]] Mirror mirror() const;
  // Whether the standard mirror has neither display style nor children (numbers, texts, URLs,
  // dates, types reflection knows no parts of), as for every value of its type; known without
  // building the mirror.
  [[nodiscard]] bool hasBareMirror() const { return model_->facts().hasBareMirror; }
  // The stored C++ type (std::shared_ptr<T> for objects).
  [[nodiscard]] const std::type_info& storedType() const { return *model_->facts().storedType; }
  // The reflected type: the stored type, or the referenced object's dynamic type.
  [[nodiscard]] const std::type_info& type() const { return model_->reflectedType(object_.get()); }
  // The reflected type's name without namespaces.
  [[nodiscard]] std::string typeName() const;

  // The platform's string conversion: description, else debugDescription, else a text
  // built from the mirror ("Point(x: 1, y: 2)", "case(payload)", "(1, 2)", a class's name).
  [[nodiscard]] std::string defaultText() const;
  // The platform's debug conversion: debugDescription, else description, else as above
  // with nested texts quoted.
  [[nodiscard]] std::string debugText() const;
  [[nodiscard]] std::optional<std::string> description() const { return model_->description(object_.get()); }
  [[nodiscard]] std::optional<std::string> debugDescription() const {
    return model_->debugDescription(object_.get());
  }
  // A structural dump, one line per value, children indented by two blanks under a "▿"
  // line; leaves start with "-". Ends with a line feed.
  [[nodiscard]] std::string dump() const;

  [[nodiscard]] const std::string* text() const { return model_->facts().isText ? as<std::string>() : nullptr; }
  [[nodiscard]] std::optional<std::string> urlAbsoluteString() const {
    if (!model_->facts().isURL) return std::nullopt;
    return model_->urlAbsoluteString(object_.get());
  }
  [[nodiscard]] std::optional<double> dateTimeIntervalSince1970() const {
    if (!model_->facts().isDate) return std::nullopt;
    return model_->dateTimeIntervalSince1970(object_.get());
  }
  // An enumeration's case name: the reported case, or the described enumerator's name (its
  // number when it has none). Absent for values that are no enumeration.
  [[nodiscard]] std::optional<std::string> enumCaseName() const { return model_->enumCaseName(object_.get()); }
  // The address of the referenced object for values held by shared pointer, else null.
  [[nodiscard]] const void* objectIdentity() const {
    if (model_->facts().referencedStaticType == nullptr) return nullptr;
    return model_->objectIdentity(object_.get());
  }

  // The value as a T: when it is exactly a T, when it is a shared pointer to a T, or when
  // T is a public, unambiguous base (an adopted interface) of the dynamic type of the value or
  // of the object it references: an object held through a pointer to one base is found to
  // adopt another. Null otherwise. The interface test is one run-time cast from the complete
  // object, and only for polymorphic values that are not exactly a T.
  template <typename T>
  [[nodiscard]] const T* as() const {
    if (storedType() == typeid(T)) return static_cast<const T*>(object_.get());
    if (const auto* referenced = model_->facts().referencedStaticType; referenced != nullptr && *referenced == typeid(T)) {
      return static_cast<const T*>(model_->objectIdentity(object_.get()));
    }
    if constexpr (std::is_class_v<T> && std::is_polymorphic_v<T>) {
      return static_cast<const T*>(detail::adoptedInterface(model_->dynamicObject(object_.get()), typeid(T)));
    }
    return nullptr;
  }
  template <typename T>
  [[nodiscard]] bool is() const {
    return as<T>() != nullptr;
  }

  // The storage, for mirrors that hand out parts of this value.
  [[nodiscard]] const std::shared_ptr<const void>& storage() const { return object_; }

 private:
  AnyValue(std::shared_ptr<const void> object, const detail::TypeModel* model)
      : object_(std::move(object)), model_(model) {}

  template <typename T>
  static std::shared_ptr<const void> makeObject(T&& value) {
    using Held = typename detail::Stored<std::remove_cvref_t<T>>::type;
    if constexpr (std::is_pointer_v<std::remove_cvref_t<T>> && std::same_as<Held, std::string>) {
      return std::make_shared<const std::string>(value == nullptr ? "" : value);
    } else if constexpr (std::is_array_v<std::remove_cvref_t<T>>) {
      return std::make_shared<const Held>(value);
    } else {
      return std::make_shared<const Held>(std::forward<T>(value));
    }
  }

  std::shared_ptr<const void> object_;
  const detail::TypeModel* model_;
};

enum class DisplayStyle { structure, classInstance, enumeration, tuple, optional, collection, dictionary, set };

// "struct", "class", "enum", "tuple", "optional", "collection", "dictionary", "set".
[[nodiscard]] std::string_view displayStyleName(DisplayStyle style);

class Mirror {
 public:
  struct Child {
    // {label, value}; the label is built in place from whatever makes an optional text.
    template <typename Label>
      requires std::constructible_from<std::optional<std::string>, Label&&>
    Child(Label&& childLabel, AnyValue childValue)
        : label(std::forward<Label>(childLabel)), value(std::move(childValue)) {}

    std::optional<std::string> label;
    AnyValue value;
  };

  // A mirror of `subject` with the given children and style: what a provider returns when
  // it shows a value differently from its standard mirror.
  Mirror(AnyValue subject, std::vector<Child> children, std::optional<DisplayStyle> displayStyle)
      : subject_(std::move(subject)), children_(std::move(children)), displayStyle_(displayStyle) {}

  [[nodiscard]] const AnyValue& subject() const { return subject_; }
  [[nodiscard]] const std::type_info& subjectType() const { return subject_.type(); }
  [[nodiscard]] std::string subjectTypeName() const { return subject_.typeName(); }
  [[nodiscard]] std::optional<DisplayStyle> displayStyle() const { return displayStyle_; }
  [[nodiscard]] const std::vector<Child>& children() const { return children_; }

 private:
  AnyValue subject_;
  std::vector<Child> children_;
  std::optional<DisplayStyle> displayStyle_;
};

// An enumeration case with or without payload. A payload of several values is a tuple.
struct EnumCase {
  std::string name;
  std::optional<AnyValue> payload;
};

// The case of a tagged variant kept in a std::variant, named by position: the one line of
// a type that keeps its cases that way is
//   friend platform::EnumCase reflectEnumCase(const T& value) {
//     return platform::enumCaseOf(value.storage_, {"first", "second"}); }
// A std::monostate alternative is a case without payload; an empty name gives
// "case<position>", a variant left valueless by an exception "valueless".
template <typename... Alternatives>
[[nodiscard]] EnumCase enumCaseOf(const std::variant<Alternatives...>& storage,
                                  const std::array<std::string_view, sizeof...(Alternatives)>& names) {
  EnumCase reflected;
  if (storage.valueless_by_exception()) {
    reflected.name = "valueless";
    return reflected;
  }
  const std::size_t position = storage.index();
  if (names[position].empty()) {
    reflected.name = "case";
    reflected.name += std::to_string(position);
  } else {
    reflected.name = names[position];
  }
  std::visit(
      [&](const auto& payload) {
        if constexpr (!std::same_as<std::remove_cvref_t<decltype(payload)>, std::monostate>) {
          reflected.payload = AnyValue(payload);
        }
      },
      storage);
  return reflected;
}

namespace detail {

std::string typeNameOf(const std::type_info& type);
std::string formatFloatingPoint(double value);
std::string formatFloatingPoint(float value);
std::string dateDescription(double timeIntervalSince1970);
// ".0", ".1", ...: the label of an unlabelled tuple element.
std::string positionLabel(std::size_t position);
std::string quotedDebugText(std::string_view text);
std::string adHocText(const AnyValue& value);
std::string collectionText(const std::vector<Mirror::Child>& children, std::string_view empty);
std::string dictionaryText(const std::vector<Mirror::Child>& children);

template <typename T>
concept HasDescription = requires(const T& value) {
  { value.description() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasDebugDescription = requires(const T& value) {
  { value.debugDescription() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasEnumCase = requires(const T& value) {
  { reflectEnumCase(value) } -> std::same_as<EnumCase>;
};
template <typename T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;
template <typename T>
concept DescribedRecord = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsSharedPointer : std::false_type {};
template <typename T>
struct IsSharedPointer<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsWeakPointer : std::false_type {};
template <typename T>
struct IsWeakPointer<std::weak_ptr<T>> : std::true_type {};
template <typename T>
struct IsTupleLike : std::false_type {};
template <typename First, typename Second>
struct IsTupleLike<std::pair<First, Second>> : std::true_type {};
template <typename... Elements>
struct IsTupleLike<std::tuple<Elements...>> : std::true_type {};

template <typename T>
concept Text = std::same_as<T, std::string>;
// Ranges whose elements are of their own type (std::filesystem::path, JSON values) are no
// collections: walking them would never end.
template <typename T>
concept Container = std::ranges::range<const T> && !Text<T> &&
                    !std::same_as<std::remove_cvref_t<std::ranges::range_value_t<const T>>, T>;
template <typename T>
concept MapLike = Container<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
};
template <typename T>
concept SetLike = Container<T> && !MapLike<T> && requires { typename T::key_type; };
// Types whose standard mirror has neither display style nor children.
template <typename T>
concept BareMirror = !HasEnumCase<T> && !DescribedEnum<T> && !IsOptional<T>::value && !IsWeakPointer<T>::value &&
                     !IsSharedPointer<T>::value && !IsTupleLike<T>::value && !Container<T> && !DescribedRecord<T>;

// One child of a container: borrowed when the range yields references, else copied (the
// proxies of std::vector<bool>).
template <typename Range>
std::vector<Mirror::Child> elementChildren(const std::shared_ptr<const void>& owner, const Range& range) {
  std::vector<Mirror::Child> children;
  if constexpr (std::ranges::sized_range<const Range>) children.reserve(std::ranges::size(range));
  for (auto&& element : range) {
    if constexpr (std::is_reference_v<std::ranges::range_reference_t<const Range>>) {
      children.emplace_back(std::nullopt, AnyValue::borrowing(owner, element));
    } else {
      children.emplace_back(std::nullopt, AnyValue(std::ranges::range_value_t<const Range>(element)));
    }
  }
  return children;
}

template <typename T>
std::vector<Mirror::Child> memberChildren(const std::shared_ptr<const void>& owner, const T& record) {
  using namespace boost::describe;
  using Members = describe_members<T, mod_any_access | mod_inherited>;
  std::vector<Mirror::Child> children;
  children.reserve(boost::mp11::mp_size<Members>::value);
  boost::mp11::mp_for_each<Members>([&](auto descriptor) {
    children.emplace_back(descriptor.name, AnyValue::borrowing(owner, record.*descriptor.pointer));
  });
  return children;
}

// The labels of the first elements, which most tuples (every pair) have no others: built in
// place from a text of known length rather than formatted and moved.
inline constexpr std::array<std::string_view, 10> smallPositionLabels = {".0", ".1", ".2", ".3", ".4",
                                                                        ".5", ".6", ".7", ".8", ".9"};

template <typename Tuple>
std::vector<Mirror::Child> tupleChildren(const std::shared_ptr<const void>& owner, const Tuple& tuple) {
  std::vector<Mirror::Child> children;
  children.reserve(std::tuple_size_v<Tuple>);
  const auto add = [&]<std::size_t Index>() {
    if constexpr (Index < smallPositionLabels.size()) {
      children.emplace_back(smallPositionLabels[Index], AnyValue::borrowing(owner, std::get<Index>(tuple)));
    } else {
      children.emplace_back(positionLabel(Index), AnyValue::borrowing(owner, std::get<Index>(tuple)));
    }
  };
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    (add.template operator()<Index>(), ...);
  }(std::make_index_sequence<std::tuple_size_v<Tuple>>());
  return children;
}

template <typename Enum>
std::optional<std::string_view> enumeratorName(Enum value) {
  std::optional<std::string_view> name;
  boost::mp11::mp_for_each<boost::describe::describe_enumerators<Enum>>([&](auto descriptor) {
    if (!name && descriptor.value == value) name = descriptor.name;
  });
  return name;
}

template <typename T>
class TypeModelOf final : public TypeModel {
 public:
  TypeModelOf()
      : TypeModel(Facts{
            .storedType = &typeid(T),
            .referencedStaticType = referencedStaticType(),
            .isText = Text<T> || std::same_as<T, std::shared_ptr<std::string>> ||
                      std::same_as<T, std::shared_ptr<const std::string>>,
            .isURL = URLKind<T>::value,
            .isDate = DateKind<T>::value,
            .hasBareMirror = BareMirror<T>,
        }) {}

  const std::type_info& reflectedType(const void* object) const override {
    if constexpr (IsSharedPointer<T>::value) {
      const auto& pointer = get(object);
      if (pointer) return typeid(*pointer);
      return typeid(typename T::element_type);
    } else {
      return typeid(T);
    }
  }

  std::string reflectedTypeName(const void* object) const override {
    if constexpr (IsSharedPointer<T>::value) {
      return typeNameOf(reflectedType(object));
    } else {
      // Demangled once per type: the name of a type never changes. Never destroyed: values
      // may still be reflected at exit, after the exit-time destructors.
      static const std::string* const name = new std::string(typeNameOf(typeid(T)));
      return *name;
    }
  }

  Mirror mirror(const AnyValue& self) const override {
    const auto& owner = self.storage();
    [[maybe_unused]] const T& value = get(owner.get());
    if constexpr (BareMirror<T>) {
      return Mirror(self, {}, std::nullopt);
    } else if constexpr (HasEnumCase<T>) {
      EnumCase reflected = reflectEnumCase(value);
      std::vector<Mirror::Child> children;
      if (reflected.payload) children.push_back({reflected.name, *reflected.payload});
      return Mirror(self, std::move(children), DisplayStyle::enumeration);
    } else if constexpr (DescribedEnum<T>) {
      return Mirror(self, {}, DisplayStyle::enumeration);
    } else if constexpr (IsOptional<T>::value) {
      if (!value) return Mirror(self, {}, DisplayStyle::optional);
      return Mirror(self, {{"some", AnyValue::borrowing(owner, *value)}}, DisplayStyle::optional);
    } else if constexpr (IsWeakPointer<T>::value) {
      auto locked = value.lock();
      if (!locked) return Mirror(self, {}, DisplayStyle::optional);
      return Mirror(self, {{"some", AnyValue(std::move(locked))}}, DisplayStyle::optional);
    } else if constexpr (IsSharedPointer<T>::value) {
      if (!value) return Mirror(self, {}, DisplayStyle::optional);
      using Object = std::remove_cv_t<typename T::element_type>;
      if constexpr (DescribedRecord<Object>) {
        return Mirror(self, memberChildren(std::shared_ptr<const void>(value), *value), DisplayStyle::classInstance);
      } else {
        return Mirror(self, {}, DisplayStyle::classInstance);
      }
    } else if constexpr (IsTupleLike<T>::value) {
      return Mirror(self, tupleChildren(owner, value), DisplayStyle::tuple);
    } else if constexpr (MapLike<T>) {
      return Mirror(self, elementChildren(owner, value), DisplayStyle::dictionary);
    } else if constexpr (SetLike<T>) {
      return Mirror(self, elementChildren(owner, value), DisplayStyle::set);
    } else if constexpr (Container<T>) {
      return Mirror(self, elementChildren(owner, value), DisplayStyle::collection);
    } else {
      static_assert(DescribedRecord<T>);
      return Mirror(self, memberChildren(owner, value), DisplayStyle::structure);
    }
  }

  std::optional<std::string> description(const void* object) const override {
    [[maybe_unused]] const T& value = get(object);
    if constexpr (HasDescription<T>) {
      return std::string(value.description());
    } else if constexpr (std::same_as<T, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::same_as<T, char>) {
      return std::string(1, value);
    } else if constexpr (std::is_integral_v<T>) {
      return std::to_string(value);
    } else if constexpr (std::same_as<T, float>) {
      return formatFloatingPoint(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return formatFloatingPoint(static_cast<double>(value));
    } else if constexpr (Text<T>) {
      return value;
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
      return value.string();
    } else if constexpr (URLKind<T>::value) {
      return URLKind<T>::absoluteString(value);
    } else if constexpr (DateKind<T>::value) {
      return dateDescription(DateKind<T>::timeIntervalSince1970(value));
    } else if constexpr (std::is_enum_v<T> && !DescribedEnum<T> && !HasEnumCase<T>) {
      return std::to_string(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (IsSharedPointer<T>::value) {
      using Object = std::remove_cv_t<typename T::element_type>;
      if constexpr (HasDescription<Object>) {
        if (value) return std::string(value->description());
      }
      return std::nullopt;
    } else if constexpr (MapLike<T>) {
      return dictionaryText(mirrorChildren(object));
    } else if constexpr (Container<T>) {
      return collectionText(mirrorChildren(object), "[]");
    } else {
      return std::nullopt;
    }
  }

  std::optional<std::string> debugDescription(const void* object) const override {
    [[maybe_unused]] const T& value = get(object);
    if constexpr (HasDebugDescription<T>) {
      return std::string(value.debugDescription());
    } else if constexpr (Text<T>) {
      return quotedDebugText(value);
    } else if constexpr (std::same_as<T, char>) {
      return quotedDebugText(std::string(1, value));
    } else if constexpr (IsOptional<T>::value || IsWeakPointer<T>::value) {
      const auto children = mirrorChildren(object);
      if (children.empty()) return "nil";
      return "Optional(" + children.front().value.debugText() + ")";
    } else if constexpr (IsSharedPointer<T>::value) {
      using Object = std::remove_cv_t<typename T::element_type>;
      if constexpr (HasDebugDescription<Object>) {
        if (value) return std::string(value->debugDescription());
      }
      return std::nullopt;
    } else if constexpr (SetLike<T>) {
      return "Set(" + collectionText(mirrorChildren(object), "[]") + ")";
    } else {
      return description(object);
    }
  }

  std::optional<std::string> urlAbsoluteString(const void* object) const override {
    if constexpr (URLKind<T>::value) {
      return URLKind<T>::absoluteString(get(object));
    } else {
      return std::nullopt;
    }
  }

  std::optional<double> dateTimeIntervalSince1970(const void* object) const override {
    if constexpr (DateKind<T>::value) {
      return DateKind<T>::timeIntervalSince1970(get(object));
    } else {
      return std::nullopt;
    }
  }

  std::optional<std::string> enumCaseName(const void* object) const override {
    if constexpr (HasEnumCase<T>) {
      return reflectEnumCase(get(object)).name;
    } else if constexpr (DescribedEnum<T>) {
      if (auto name = enumeratorName(get(object))) return std::string(*name);
      return std::to_string(static_cast<std::underlying_type_t<T>>(get(object)));
    } else {
      return std::nullopt;
    }
  }

  const void* objectIdentity(const void* object) const override {
    if constexpr (IsSharedPointer<T>::value) {
      return static_cast<const void*>(get(object).get());
    } else {
      return nullptr;
    }
  }

  DynamicObject dynamicObject(const void* object) const override {
    if constexpr (IsSharedPointer<T>::value) {
      using Object = std::remove_cv_t<typename T::element_type>;
      if constexpr (std::is_polymorphic_v<Object>) {
        if (const Object* pointer = get(object).get()) return {dynamic_cast<const void*>(pointer), &typeid(*pointer)};
      }
    } else if constexpr (std::is_polymorphic_v<T>) {
      return {dynamic_cast<const void*>(&get(object)), &typeid(get(object))};
    }
    return {nullptr, nullptr};
  }

 private:
  static const std::type_info* referencedStaticType() {
    if constexpr (IsSharedPointer<T>::value) {
      return &typeid(std::remove_cv_t<typename T::element_type>);
    } else {
      return nullptr;
    }
  }

  static const T& get(const void* object) { return *static_cast<const T*>(object); }

  // Children of a container for its texts; the container is borrowed for the call only.
  static std::vector<Mirror::Child> mirrorChildren(const void* object) {
    const std::shared_ptr<const void> unowned(std::shared_ptr<const void>(), object);
    return AnyValue::borrowing(unowned, get(object)).mirror().children();
  }
};

// Never destroyed, for the same reason as the type names.
template <typename T>
const TypeModel& typeModel() {
  static const TypeModelOf<T>* const model = new TypeModelOf<T>();
  return *model;
}

}  // namespace detail

inline Mirror AnyValue::mirror() const { return model_->mirror(*this); }

}  // namespace platform
