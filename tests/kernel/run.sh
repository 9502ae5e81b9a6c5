#!/usr/bin/env bash
# Runs Tunvale's command line on the kernel's own vfat and exfat drivers in qemu (docs/kernel.md).
#   tests/kernel/run.sh BUILD_DIR
# Exit status 0 pass, 1 failure, 77 cannot run here (the reason is printed).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ $# -ne 1 ]]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
if ! command -v python3 >/dev/null; then
    echo "kernel vfat/exfat NOT tested: python3 is not installed"
    exit 77
fi
exec python3 "$here/stage.py" "$1"
