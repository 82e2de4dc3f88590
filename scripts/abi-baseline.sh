#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Records the shared library's interface in abi/libquendle.abi after a compatible addition,
# from the dev preset's build (or the GCC debug build named): run it in the commit that adds.
exec bash "$(dirname "$0")/abi-check.sh" --record "${1:-build/dev}"
