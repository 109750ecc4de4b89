// Collects what is written to standard output while it exists.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

class StandardOutputCapture {
 public:
  // Members are initialised in declaration order, buffer_ before previous_, so buffer_ exists when
  // its buffer is handed to std::cout.
  StandardOutputCapture() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~StandardOutputCapture() { std::cout.rdbuf(previous_); }
  // No copies, so exactly one object restores the saved buffer.
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;
  [[nodiscard]] std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* previous_;
};
