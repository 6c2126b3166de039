#!/usr/bin/env bash
# Makes the fuzz harnesses' seed inputs, one folder per target, and the data
# some harnesses read (a good model, a game program, textures, files for list
# files to name), with our own tools and the engine's code (fuzz_seeds), from
# the sample game and the test data. Nothing here is committed.
#
#   make-seeds.sh BUILD_DIR SOURCE_DIR OUT_DIR FUZZ_SEEDS
set -euo pipefail

build=$1 src=$2 out=$3 seedtool=$4
bin=$build/bin stage=$build/game-stage
seeds=$out/seeds data=$out/data
rm -rf "$seeds" "$data"

targets=(pack wad picture level alias sprite meshcache progs entities message console tokenizer
         map levelc bspinfo levelpng levelwad obj modeldesc modelpng modeldump progc progsdump
         paktool paklist wadtool wadlist vcr protocol clientmsg png palette font recipe wadfile lmp
         servermsg demo savegame pictool wadlump)
for t in "${targets[@]}"; do mkdir -p "$seeds/$t"; done
mkdir -p "$data"/{progs,textures,model,tree/maps,lumps}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The data harnesses read.
cp "$src"/game/progs/*.bgc "$data/progs/"
cp "$stage/progs.dat" "$data/progs.dat"
"$bin/brask-level" --make-test-wad "$data/test.wad"
cp "$src"/game/textures/*.png "$data/textures/"
cp "$src/game/gfx/font.txt" "$data/font.txt"
cp "$src"/game/models/player.obj "$src"/game/models/player.png "$data/model/"
cp "$src"/game/textures/trim1.png "$src"/game/textures/wall1.png "$data/model/"
"$seedtool" palette "$data/model/palette.lmp"
"$seedtool" lumps "$data/lumps"
cp "$src/game/scripts/brask.rc" "$stage/progs.dat" "$data/tree/"
printf 'exec default.cfg\n' >"$data/tree/autoexec.cfg"
printf 'bind w +forward\n' >"$data/tree/maps/notes.txt"

# Levels, small ones of the test data with quick light, and the game's.
for m in level/box level/sky level/door render/loader world/room physics/arena; do
    "$bin/brask-level" -q --light-aa 1 -w "$data" -o "$seeds/level/${m#*/}.bsp" \
        "$src/tests/data/$m.map"
done
cp "$stage/maps/start.bsp" "$seeds/level/"
cp "$seeds/level/arena.bsp" "$data/level.bsp"
cp "$stage/progs/player.mdl" "$data/player.mdl"
cp "$seeds"/level/*.bsp "$seeds/bspinfo/"
"$seedtool" entities "$seeds/entities" "$seeds"/level/*.bsp

# A demo the client records of a game, its blocks as server messages, and a
# saved game of the sample game's first level (loaded from its pack).
"$seedtool" demo "$seeds/demo" "$seeds/servermsg"
cp "$build/zu1/pak0.pak" "$data/pak0.pak"
cp "$src/tests/data/host/start.sav" "$seeds/savegame/"

# Alias models and sprites.
cat >"$work/tetra.obj" <<'OBJ'
# a tetrahedron in two poses
o stand
v 0 0 0
v 16 0 0
v 0 16 0
v 0 0 24
vt 0 0
vt 0.4 0
vt 0 0.5
vt 0.2 1
f 1/1 3/3 2/2
f 1/1 2/2 4/4
f 2/2 3/3 4/4
f 3/3 1/1 4/4
o lean
v 0 0 0
v 16 0 0
v 0 16 0
v 4 4 22
OBJ
cp "$work/tetra.obj" "$data/model/"
model=("$bin/brask-model" -q)
"${model[@]}" -o "$seeds/alias/tetra.mdl" --skin "$data/model/trim1.png" "$work/tetra.obj"
"${model[@]}" -o "$seeds/alias/group.mdl" --skin "$data/model/trim1.png" \
    --skin "$data/model/wall1.png" --group 0.2 --flags rotate "$work/tetra.obj"
cp "$stage/progs/player.mdl" "$seeds/alias/"
cp "$seeds/alias/tetra.mdl" "$data/mesh.mdl"
"${model[@]}" -o "$seeds/sprite/one.spr" "$data/model/trim1.png"
"${model[@]}" -o "$seeds/sprite/group.spr" --group 0.1 "$data/model/trim1.png" \
    "$data/model/wall1.png"
cp "$seeds"/alias/*.mdl "$seeds"/sprite/*.spr "$seeds/modeldump/"
"$seedtool" meshcache "$seeds/meshcache" "$data/mesh.mdl"

# Model descriptions and the files they name (in data/model).
cp "$src/game/models/player.model" "$seeds/modeldesc/"
cat >"$seeds/modeldesc/tetra.model" <<'DESC'
alias
palette palette.lmp
flags rocket rotate
sync random
eye 0 0 12
up y
scale 2
origin 0 0 8
skin trim1.png
skingroup 0.1 trim1.png wall1.png
frame tetra.obj stand
group 0.25
  frames tetra.obj
end
DESC
cat >"$seeds/modeldesc/flash.model" <<'DESC'
sprite
palette palette.lmp
orientation oriented
beamlength 12
frame trim1.png
group 0.1
  frame wall1.png
  frame trim1.png origin -8 8 duration 0.3
end
DESC
cp "$work/tetra.obj" "$src/game/models/player.obj" "$seeds/obj/"
cp "$src"/game/textures/*.png "$src/game/models/player.png" "$seeds/modelpng/"
cp "$src"/game/textures/*.png "$src/game/models/player.png" "$seeds/levelpng/"

# Programs: the game's, and the test programs after the system definitions.
cp "$stage/progs.dat" "$seeds/progs/game.dat"
defs=("$src/game/progs/system.bgc" "$src/game/progs/engine.bgc")
"$bin/brask-cc" -q --no-warnings -o "$seeds/progs/vm.dat" "${defs[@]}" "$src/tests/data/progs/vm.bgc"
"$bin/brask-cc" -q --no-warnings -o "$seeds/progs/touch.dat" "${defs[@]}" "$src/tests/data/world/touch.bgc"
cp "$seeds"/progs/*.dat "$seeds/progsdump/"
cp "$src/game/progs/progs.bgc" "$seeds/progc/"
cat "$src"/game/progs/{system,engine,world,client}.bgc >"$seeds/progc/whole.bgc"
for f in vm spawn; do
    { printf 'include "system.bgc";\ninclude "engine.bgc";\n'
      cat "$src/tests/data/progs/$f.bgc"; } >"$seeds/progc/$f.bgc"
done

# Scripts and text.
cp "$src/game/scripts/brask.rc" "$seeds/console/"
cat >"$seeds/console/config.cfg" <<'CFG'
// every construct of the console language
alias fire "echo bang; wait; echo again"
alias "two words" echo quoted name
echo "semicolon;inside" ; echo after
name "some player"
sensitivity 5.5
fire
wait
exec autoexec.cfg
stuffcmds
path
alias
bind w "+forward; echo step"
bind SPACE +jump
bind MOUSE1 "fire"
unbind x
CFG
printf 'echo nested\nexec fuzz.cfg\n' >"$seeds/console/self.cfg"
cp "$seeds"/console/* "$seeds"/entities/* "$seeds/tokenizer/"
"$seedtool" messages "$seeds/message"
"$seedtool" protocol "$seeds/protocol"
"$seedtool" clientmsg "$seeds/clientmsg"
cp "$seeds"/message/* "$seeds/protocol/"
"$seedtool" recording "$seeds/vcr/run.vcr"
for m in "$src"/tests/data/level/*.map "$src"/tests/data/render/*.map \
         "$src"/tests/data/world/*.map "$src"/game/maps/*.map; do
    cp "$m" "$seeds/map/$(basename "$(dirname "$m")")-$(basename "$m")"
done
for m in box sky angled door pool; do cp "$src/tests/data/level/$m.map" "$seeds/levelc/"; done

# Packs, archives and list files.
pak=("$bin/brask-pak" create)
"${pak[@]}" -o "$seeds/pack/scripts.pak" -C "$data/tree" brask.rc autoexec.cfg
"${pak[@]}" -o "$seeds/pack/tree.pak" -C "$data/tree"
"${pak[@]}" -o "$seeds/pack/empty.pak" -C "$work" -T /dev/null 2>/dev/null
cp "$seeds"/pack/*.pak "$seeds/paktool/"
printf 'brask.rc\nautoexec.cfg\n# a comment\nmaps\n' >"$seeds/paklist/files.lst"
printf 'progs.dat\r\nmaps/notes.txt\r\n' >"$seeds/paklist/crlf.lst"
l=$data/lumps
wadc=("$bin/brask-wad" create)
"${wadc[@]}" -o "$seeds/wad/gfx.wad" "$l/conchars.raw" "$l/disc.lmp" -n backtile "$l/backtile.lmp"
"${wadc[@]}" -o "$seeds/wad/mixed.wad" -t raw "$l/small.lmp" "$l/wide.lmp" "$l/palette.pal"
cp "$stage/gfx.wad" "$seeds/wad/game.wad"
mkdir -p "$work/mips"
"$bin/brask-wad" extract "$data/test.wad" -C "$work/mips" wall1 +0button +1button sky1
"${wadc[@]}" -o "$seeds/levelwad/small.wad" "$work"/mips/*
cp "$data/test.wad" "$seeds/levelwad/"
cp "$seeds"/wad/*.wad "$seeds/wadtool/"
cp "$l"/*.lmp "$seeds/picture/"
for p in "$stage"/gfx/*.lmp; do
    case $(basename "$p") in palette.lmp | colormap.lmp) ;; *) cp "$p" "$seeds/picture/" ;; esac
done

# The picture builder's sources, for its own harnesses (tests/tools/pic/fuzz).
cp "$src/game/gfx/palette.txt" "$seeds/palette/"
cp "$src/game/gfx/font.txt" "$seeds/font/"
for r in "$src"/game/gfx/*/*.art; do
    cp "$r" "$seeds/recipe/$(basename "$(dirname "$r")")-$(basename "$r")"
done
cp "$seeds"/levelpng/*.png "$seeds/png/"
cp "$seeds"/wad/*.wad "$seeds/wadfile/"
cp "$seeds"/picture/* "$seeds/lmp/"
cp "$l"/*.lmp "$src/game/models/player.png" "$src/game/textures/wall1.png" "$seeds/pictool/"
cp "$seeds"/pictool/* "$l/palette.pal" "$l/conchars.raw" "$work"/mips/wall1.* "$seeds/wadlump/"
printf 'conchars.raw\ndisc.lmp\n-n backtile -t pic backtile.lmp\n' >"$seeds/wadlist/gfx.lst"
printf '# raw pieces\n-t raw "small.lmp"\n-n pal -t palette palette.pal\nnum_0.lmp wide.lmp\n' \
    >"$seeds/wadlist/mixed.lst"
