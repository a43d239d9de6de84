# The CMake options of the sanitizer tree build-san/, shared by scripts/test.sh and
# scripts/fuzz.sh so both use (and configure) the one tree. Sourced, not run.
# clang, not g++: g++ has no float-cast-overflow check and no libFuzzer.
SAN_OPTIONS=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14
    '-DKORRIMO_SANITIZE=address;undefined;float-cast-overflow' -DKORRIMO_BENCH=OFF -DKORRIMO_FUZZ=ON
    -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS)

# scripts/fuzz.sh fuzzes in a tree of its own, build-fuzz/: the same sanitizers and
# libFuzzer, optimised (-O1, assertions kept) and without the tests, which several times
# the executions a second of the Debug tree's.
FUZZ_OPTIONS=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-14
    '-DKORRIMO_SANITIZE=address;undefined;float-cast-overflow' -DKORRIMO_BENCH=OFF -DKORRIMO_FUZZ=ON
    -DKORRIMO_TESTS=OFF '-DCMAKE_CXX_FLAGS=-O1 -D_GLIBCXX_ASSERTIONS')
