#include "TarvoSettings/SharedUserDefaults.hpp"

#include <cstdlib>

namespace TarvoSettings::UserDefaults {

const std::shared_ptr<platform::UserDefaults>& shared() { return shared(platform::UserDefaults::Options{}); }

const std::shared_ptr<platform::UserDefaults>& shared(const platform::UserDefaults::Options& options) {
  // A magic static is the run-once step: concurrent first uses open exactly one suite.
  static const std::shared_ptr<platform::UserDefaults> suite =
      platform::UserDefaults::suite(Shared::Const::appGroup, options);
  if (!suite) std::abort();  // a correct installation can always open its app group
  return suite;
}

}  // namespace TarvoSettings::UserDefaults
