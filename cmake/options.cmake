option(TANDREL_BUILD_TESTS "Build the unit and integration tests" ON)
option(TANDREL_BUILD_BENCH "Build the benchmarks in bench/" OFF)
option(TANDREL_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(TANDREL_WERROR "Treat compiler warnings as errors" OFF)
set(TANDREL_SANITIZE "" CACHE STRING "Sanitizer to build with: address, thread, undefined or empty")

# macOS: the signing identity of the bundle ("-" signs ad hoc). The deployment target and the
# architectures are set in the top-level CMakeLists.txt, before the languages are enabled.
set(TANDREL_CODESIGN_IDENTITY "-" CACHE STRING
    "macOS: codesign identity for Tandrel.app (\"-\" for an ad-hoc signature)")
