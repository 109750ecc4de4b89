// A success value or a failure value.
//
//   Result<Success, Failure>  the case success with a Success or failure with a Failure. Like
//                             C++23's std::expected, but the failure is any type the caller
//                             chooses, not necessarily an error, and there is no implicit
//                             conversion from either payload.
//   tryMap(transform, mapError)  maps a success through a transform that may throw; a throw
//                             becomes failure(mapError(thrown error)); a failure stays as it is.
//
// A value type; distinct objects: safe; shared object: const members only.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Util {

template <typename Success, typename Failure>
class Result {
 public:
  [[nodiscard]] static Result success(Success value) { return Result(std::in_place_index<0>, std::move(value)); }
  [[nodiscard]] static Result failure(Failure error) { return Result(std::in_place_index<1>, std::move(error)); }

  [[nodiscard]] bool isSuccess() const { return storage_.index() == 0; }
  [[nodiscard]] const Success* successValue() const { return std::get_if<0>(&storage_); }
  [[nodiscard]] const Failure* failureValue() const { return std::get_if<1>(&storage_); }

  // Neither callable runs for a failure; mapError runs only when the transform throws.
  template <typename MapError, typename Transform>
    requires std::invocable<Transform, const Success&> && std::invocable<MapError, std::exception_ptr>
  [[nodiscard]] auto tryMap(MapError&& mapError, Transform&& transform) const
      -> Result<std::invoke_result_t<Transform, const Success&>, Failure> {
    using Mapped = Result<std::invoke_result_t<Transform, const Success&>, Failure>;
    if (const Failure* error = failureValue()) return Mapped::failure(*error);
    try {
      return Mapped::success(std::invoke(std::forward<Transform>(transform), *successValue()));
    } catch (...) {
      return Mapped::failure(std::invoke(std::forward<MapError>(mapError), std::current_exception()));
    }
  }

  friend bool operator==(const Result&, const Result&) = default;

 private:
  template <std::size_t Index, typename Payload>
  Result(std::in_place_index_t<Index> index, Payload&& payload) : storage_(index, std::forward<Payload>(payload)) {}

  std::variant<Success, Failure> storage_;
};

}  // namespace Util
