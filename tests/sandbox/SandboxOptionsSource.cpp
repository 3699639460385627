// Compiles the sandbox's own source into this test program, so it is checked
// against the fixed vectors without a running server.
#include "sandbox/SandboxOptions.cpp"
