// CodableTransformer is header-only (templates); this unit keeps the header compiling alone.
#include "TarvoSettings/CodableTransformer.hpp"
