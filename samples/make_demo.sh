#!/usr/bin/env bash
# Regenerates samples/Demo.pkf: a project of two zones with a tuned Tarvo in each.
#   samples/make_demo.sh [PLANDEK_CLI] [OUT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="${1:-$here/../build/plandek-cli}"
out="${2:-$here/Demo.pkf}"
# No settings of this machine's user go into the file, and nothing touches the network.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export PLANDEK_APPDATA="$tmp/appdata" PLANDEK_SHARED_APPDATA="$tmp/shared" PLANDEK_NO_NETWORK=1
file="$tmp/Demo.pkf"

"$cli" new --project Demo --group "Main Hall" --group "Terrace" \
  --device Tarvo@"Main Hall" --device Tarvo@Terrace --save "$file"

hall="Demo #1/Main Hall #1/Tarvo #1"
terrace="Demo #1/Terrace #2/Tarvo #1"

# Main hall: stereo tops, subs and front fills. Odd outputs take the left input, even the right.
"$cli" set "$file" --device "$hall" \
  "Channels.Input1.Name=Left" "Channels.Input2.Name=Right" \
  "Channels.Output1.Name=Top L" "Channels.Output2.Name=Top R" \
  "Channels.Output3.Name=Sub L" "Channels.Output4.Name=Sub R" \
  "Channels.Output5.Name=Fill L" "Channels.Output6.Name=Fill R"
for k in 1 2; do
  # Tops: 4th-order Linkwitz-Riley high pass at 90 Hz, a dip in the low mids, air on top.
  "$cli" set "$file" --device "$hall" \
    "XOver $k.Way1.HPF.Type=3" "XOver $k.Way1.HPF.Order=4" "XOver $k.Way1.HPF.Frec=90" \
    "Output EQ $k.Band1.Type=1" "Output EQ $k.Band1.F=250" "Output EQ $k.Band1.GdB=-3" "Output EQ $k.Band1.Q=1.4" \
    "Output EQ $k.Band2.Type=1" "Output EQ $k.Band2.F=3150" "Output EQ $k.Band2.GdB=-1.5" "Output EQ $k.Band2.Q=2.5" \
    "Output EQ $k.Band3.Type=5" "Output EQ $k.Band3.F=9000" "Output EQ $k.Band3.GdB=2" "Output EQ $k.Band3.Q=0.707"
done
for k in 3 4; do
  # Subs: 4th-order Linkwitz-Riley low pass at 90 Hz, a 2nd-order Butterworth guard at 30 Hz,
  # a little weight at 55 Hz, and the tops' path length.
  "$cli" set "$file" --device "$hall" \
    "XOver $k.Way1.LPF.Type=2" "XOver $k.Way1.LPF.Order=4" "XOver $k.Way1.LPF.Frec=90" \
    "XOver $k.Way1.HPF.Type=1" "XOver $k.Way1.HPF.Order=2" "XOver $k.Way1.HPF.Frec=30" \
    "Output EQ $k.Band1.Type=1" "Output EQ $k.Band1.F=55" "Output EQ $k.Band1.GdB=3" "Output EQ $k.Band1.Q=2" \
    "Delays Out.Delay$k.Ms=1.2" "Outputs.Gain$k.Value=-2"
done
for k in 5 6; do
  # Fills: high pass at 120 Hz, a presence lift, 6 dB down and delayed onto the mains.
  "$cli" set "$file" --device "$hall" \
    "XOver $k.Way1.HPF.Type=1" "XOver $k.Way1.HPF.Order=2" "XOver $k.Way1.HPF.Frec=120" \
    "Output EQ $k.Band1.Type=1" "Output EQ $k.Band1.F=2000" "Output EQ $k.Band1.GdB=2.5" "Output EQ $k.Band1.Q=1" \
    "Output EQ $k.Band2.Type=4" "Output EQ $k.Band2.F=200" "Output EQ $k.Band2.GdB=-4" "Output EQ $k.Band2.Q=0.707" \
    "Delays Out.Delay$k.Ms=8.5" "Outputs.Gain$k.Value=-6"
done
# Inputs: a rumble filter on both.
"$cli" set "$file" --device "$hall" \
  "Input EQ 1.Band1.Type=3" "Input EQ 1.Band1.F=25" "Input EQ 1.Band1.Q=0.707" \
  "Input EQ 2.Band1.Type=3" "Input EQ 2.Band1.F=25" "Input EQ 2.Band1.Q=0.707"

# Terrace: background music on two satellites and a mono sub.
"$cli" set "$file" --device "$terrace" \
  "Channels.Input1.Name=Music L" "Channels.Input2.Name=Music R" \
  "Channels.Output1.Name=Sat L" "Channels.Output2.Name=Sat R" "Channels.Output3.Name=Sub" \
  "Channels.Output4.Name=Spare 4" "Channels.Output5.Name=Spare 5" "Channels.Output6.Name=Spare 6" \
  "Mixer.Out3.In2.Mute=false" "Mixer.Out3.In1.Value=-6" "Mixer.Out3.In2.Value=-6" \
  "Outputs.Gain4.Mute=true" "Outputs.Gain5.Mute=true" "Outputs.Gain6.Mute=true" "Outputs.Master.Value=-10"
for k in 1 2; do
  "$cli" set "$file" --device "$terrace" \
    "XOver $k.Way1.HPF.Type=1" "XOver $k.Way1.HPF.Order=2" "XOver $k.Way1.HPF.Frec=110" \
    "Output EQ $k.Band1.Type=1" "Output EQ $k.Band1.F=400" "Output EQ $k.Band1.GdB=-2.5" "Output EQ $k.Band1.Q=1.2" \
    "Output EQ $k.Band2.Type=5" "Output EQ $k.Band2.F=6000" "Output EQ $k.Band2.GdB=-2" "Output EQ $k.Band2.Q=0.707"
done
"$cli" set "$file" --device "$terrace" \
  "XOver 3.Way1.LPF.Type=0" "XOver 3.Way1.LPF.Order=3" "XOver 3.Way1.LPF.Frec=110" \
  "Output EQ 3.Band1.Type=1" "Output EQ 3.Band1.F=70" "Output EQ 3.Band1.GdB=4" "Output EQ 3.Band1.Q=1.5" \
  "Output EQ 3.Band2.Type=1" "Output EQ 3.Band2.F=140" "Output EQ 3.Band2.GdB=-3" "Output EQ 3.Band2.Q=3"

cp "$tmp/Demo.pkf" "$out"
echo "wrote $out"
