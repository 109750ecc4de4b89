// Nothing of its own: the target it belongs to compiles the test framework's precompiled header
// that every test executable reuses.
