// How a point with x 1 and y 2 renders over several lines at indent 4, as several tests expect.
#pragma once

#include <string>

inline const std::string pointLines = "Point(\n    x: 1,\n    y: 2\n)";
