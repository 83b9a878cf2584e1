#!/usr/bin/env bash
# Lays out the device root that `make run` starts the controller in: the
# folders the program expects on the device, the built program installed as
# the device's program file, which a reset re-executes and a firmware update
# replaces, and the built browser application as the device's "/root/web".
set -euo pipefail
root=${1:?device root}
program=${2:?built program}
web=${3:-}
config=${4:-}
mkdir -p "$root/root/config" "$root/root/reports/session" "$root/root/web" "$root/root/bin" "$root/tmp" "$root/etc"
# The simulated board's settings, kept once written so that they can be edited.
# No profile: QVA_MACHINE (default the AM335x) chooses it, and a file naming
# another profile than QVA_MACHINE would be refused.
mkdir -p "$root/sim"
# A configuration with a simulated board of its own ("config/zek6.xml" beside
# "config/zek6.machine.json": the signal sources of its firmware) brings that
# file; it replaces one that another configuration brought, and is kept once
# written, so that edits stay until another configuration is started.
machine="${config%.xml}.machine.json"
if [ -n "$config" ] && [ -f "$machine" ]; then
  if [ ! -f "$root/sim/machine.json" ] || [ "$(cat "$root/sim/.machine_from" 2>/dev/null)" != "$machine" ]; then
    cp -f "$machine" "$root/sim/machine.json"
    printf '%s' "$machine" > "$root/sim/.machine_from"
  fi
elif [ ! -f "$root/sim/machine.json" ] || [ -f "$root/sim/.machine_from" ]; then
  # A file another configuration brought would name its profile: back to the default.
  rm -f "$root/sim/.machine_from"
  printf '{\n  "real_time_factor": 1.0\n}\n' > "$root/sim/machine.json"
fi
# A configuration with control points of its own ("config/ey730.xml" beside
# the folder "config/ey730.control/": its control-point map and points file)
# brings them into "/root/config/control"; they replace the ones another
# configuration brought, and are kept once written, so that uploads stay until
# another configuration is started. Files that a configuration brought go
# when one without its own is started.
control="${config%.xml}.control"
mkdir -p "$root/root/config/control"
if [ -n "$config" ] && [ -d "$control" ]; then
  if [ "$(cat "$root/root/config/control/.control_from" 2>/dev/null)" != "$control" ]; then
    cp -f "$control"/* "$root/root/config/control/"
    printf '%s' "$control" > "$root/root/config/control/.control_from"
  fi
elif [ -f "$root/root/config/control/.control_from" ]; then
  brought="$(cat "$root/root/config/control/.control_from")"
  for file in "$brought"/*; do rm -f "$root/root/config/control/$(basename "$file")"; done
  rm -f "$root/root/config/control/.control_from"
fi
# A configuration with target doses of its own ("config/gy730.xml" beside
# "config/gy730.target_dose.csv") brings them as "/root/config/target_dose.csv",
# once: a file uploaded since stays.
doses="${config%.xml}.target_dose.csv"
if [ -n "$config" ] && [ -f "$doses" ] && [ ! -f "$root/root/config/target_dose.csv" ]; then
  cp -f "$doses" "$root/root/config/target_dose.csv"
fi
# A configuration with a process-variable map of its own ("config/hl340.xml"
# beside "config/hl340.process_variable_map.xml": the names and write grants
# of its Channel Access server) brings it as
# "/root/config/process_variable_map.xml", kept as the checkout's: its write
# grants are the reviewed ones. It replaces one that another configuration
# brought, and goes when one without its own is started; a map that no
# configuration brought (laid there by hand) stays.
map="${config%.xml}.process_variable_map.xml"
installed_map="$root/root/config/process_variable_map.xml"
map_from="$root/root/config/.process_variable_map_from"
if [ -n "$config" ] && [ -f "$map" ]; then
  if [ ! -f "$installed_map" ] || [ "$(cat "$map_from" 2>/dev/null)" != "$map" ] || ! cmp -s "$map" "$installed_map"; then
    cp -f "$map" "$installed_map"
    printf '%s' "$map" > "$map_from"
  fi
elif [ -f "$map_from" ]; then
  rm -f "$installed_map" "$map_from"
fi
# Stub PRU firmware images of every firmware name the shipped configurations
# load: the simulated board starts the firmware model the header names.
for name in hello zek6_pru0 zek6_pru1 ey730_pru0 zek5_pru0 zek5_pru1 rz6_pru0 vz5_pru0 nz8_pru0 ev370_micro_pru0 sz8_pru0 ev6_pru0 sw910_watchdog sw910_pru0 sw910_pru1 vl90_pru0 vl5_pru0 vl5_pru1 nw5_pru0 nw5_pru1 ru5_pru0 nz5_pru0 zek8_pru1_0 zek8_pru1_1 zek8_pru2_0 zek8_pru2_1 nj5_pru0 nj5_pru1 torva_pru0 torva_pru1 zorvik_pru0 lku_pru0 lku_pru1 test_table_pru0 zu8730_pru0 zu8730_pru1 hl340_counter_app hl340_pru1; do
  app="$root/root/bin/${name}_app.bin"
  if [ ! -f "$app" ]; then
    { printf 'FSIM%s' "$name"; head -c $((28 - ${#name})) /dev/zero; } > "$app"
  fi
  if [ ! -f "$root/root/bin/${name}_data.bin" ]; then
    head -c 4 /dev/zero > "$root/root/bin/${name}_data.bin"
  fi
done
# The front-panel LCD's two bitmap fonts, replaced when the checkout's change.
checkout="$(cd "$(dirname "$0")/.." && pwd)"
for font in Font_11x18.txt Font_16x26.txt; do
  if ! cmp -s "$checkout/config/$font" "$root/root/config/$font"; then
    cp -f "$checkout/config/$font" "$root/root/config/$font"
  fi
done
# The legacy device system of the demonstration (config/legacy.xml), kept
# once written as an installation keeps its own: a copy that was edited stays;
# one still as this script laid it follows the checkout's.
legacy="$root/root/config/legacy_system.xml"
legacy_sum="$root/root/config/.legacy_system.sha256"
if [ ! -f "$legacy" ] || { [ -f "$legacy_sum" ] && [ "$(sha256sum < "$legacy")" = "$(cat "$legacy_sum")" ] &&
                          ! cmp -s "$checkout/config/legacy_system.xml" "$legacy"; }; then
  cp -f "$checkout/config/legacy_system.xml" "$legacy"
  sha256sum < "$legacy" > "$legacy_sum"
fi
# The process list that the program searches is the host's.
ln -sfn /proc "$root/proc"
# A copy, not a link: a firmware update or a new upload replaces the device's
# program file, never the build's.
if ! cmp -s "$program" "$root/root/qva"; then
  cp -f "$program" "$root/root/qva.new"
  mv -f "$root/root/qva.new" "$root/root/qva"
fi
# The process-load reporter's stand-in, which the program finds beside itself.
hogs="$(dirname "$program")/qva-hogs"
if [ -f "$hogs" ] && ! cmp -s "$hogs" "$root/root/qva-hogs"; then
  cp -f "$hogs" "$root/root/qva-hogs.new"
  mv -f "$root/root/qva-hogs.new" "$root/root/qva-hogs"
fi
# The same for each file of the browser application; other files in the
# folder (the script-file manager's checksum copies, uploads) stay.
if [ -n "$web" ]; then
  for file in "$web"/*; do
    name=$(basename "$file")
    if ! cmp -s "$file" "$root/root/web/$name"; then
      cp -f "$file" "$root/root/web/$name.new"
      mv -f "$root/root/web/$name.new" "$root/root/web/$name"
    fi
  done
fi
# The local display's font: the packaged Inconsolata under the name the
# display looks for (the rasteriser reads its OpenType file).
font=/usr/share/fonts/truetype/inconsolata/Inconsolata.otf
if [ -f "$font" ] && ! cmp -s "$font" "$root/root/web/Inconsolata-Regular.ttf"; then
  cp -f "$font" "$root/root/web/Inconsolata-Regular.ttf"
fi
