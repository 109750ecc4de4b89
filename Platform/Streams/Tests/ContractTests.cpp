#include "Support.hpp"
