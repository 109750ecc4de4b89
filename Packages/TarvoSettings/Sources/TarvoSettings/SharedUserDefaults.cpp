#include "TarvoSettings/SharedUserDefaults.hpp"

#include <cstdlib>

namespace TarvoSettings::UserDefaults {

const std::shared_ptr<platform::UserDefaults>& shared() {
  // A magic static is the run-once step: concurrent first uses open exactly one suite.
  static const std::shared_ptr<platform::UserDefaults> suite = platform::UserDefaults::suite(Shared::Const::appGroup);
  if (!suite) std::abort();  // a correct installation can always open its app group
  return suite;
}

}  // namespace TarvoSettings::UserDefaults
