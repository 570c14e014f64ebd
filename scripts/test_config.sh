# Sourced by ./test and scripts/test_windows.sh: how build/test is configured.
# It is the build ./test runs the suite on, and ./test --windows builds its
# Linux programs there, so both must configure it alike (a difference would
# reconfigure and rebuild it).
#
# A release build (-O3, as the Debian package is built) of every target, the
# benchmarks included, so that every program a person can build is compiled
# here, with warnings as errors. Every reader the tests compare against must be
# present (QUILLET_REQUIRE_READERS), so that no check is left out unnoticed.
# shellcheck disable=SC2034
test_build_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_WITH_BENCH=ON -DQUILLET_WERROR=ON
                    -DQUILLET_REQUIRE_READERS=ON -DQUILLET_LINKER=lld)
