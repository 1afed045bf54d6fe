#!/usr/bin/env bash
# Fails when a C or C++ source the repository tracks is not laid out as
# .clang-format says; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run --Werror
