#!/usr/bin/env bash
# Runs garage_not_on_sale.vts on a copy of the assets in which the Hatch is
# not on sale yet (price 0).
#   garage_not_on_sale.sh VANTOREL ASSETS
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp -r "$2" "$dir/assets"
sed -i 's/"Price": 4500,/"Price": 0,/' "$dir/assets/templates/car_hatch.json"
grep -q '"Price": 0,' "$dir/assets/templates/car_hatch.json"
"$here/run_script.sh" "$1" "$dir/assets" "$here/garage_not_on_sale.vts"
