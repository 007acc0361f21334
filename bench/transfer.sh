#!/bin/sh
# File transfer benchmarks (see bench/transfer_bench.py).
exec python3 "$(dirname "$0")/transfer_bench.py" "$1"
