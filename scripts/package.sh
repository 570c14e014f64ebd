#!/usr/bin/env bash
# Builds the Debian package: build/package/quillet_<version>_amd64.deb.
# Installs what is missing, makes a release build for /usr in build/deb and
# runs CPack on it; the package's library dependencies come from
# dpkg-shlibdeps. Install it with: sudo apt-get install ./build/package/quillet_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build package
cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DQUILLET_WITH_BENCH=OFF >/dev/null
cmake --build build/deb -j"$(nproc)" --target quillet quillet-cli quillet_man_page
mkdir -p build/package
(cd build/deb && cpack -G DEB -B "$PWD/../package" >/dev/null)
rm -rf build/package/_CPack_Packages
ls build/package/quillet_*_amd64.deb
