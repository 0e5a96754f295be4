#!/usr/bin/env bash
# Remakes the fuzz seeds that come from the tests' own image makers: builds each seed
# writer in build/ (configured as for the tests; not part of the normal build) and runs it
# on its corpus folder, whose files of those names it replaces; the material compiler's
# images that other targets also start from are copied to their corpora. The other seeds
# of the corpora are kept as they are.
#   bash scripts/write_fuzz_seeds.sh        (JOBS=n: build with n jobs, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-3}"

# writer target, its folder in the build, the corpus it writes
writers=(
  "services_packfile_seeds Services/Packfile/tests Services/Packfile/fuzz/corpus"
  "engine_gr_cmat_seeds Engine/Gr/Cmat/tests Engine/Gr/Cmat/fuzz/corpus"
  "engine_gr_material_file_seeds Engine/Gr/tests Engine/Gr/fuzz/material-corpus"
  "engine_gr_dx9_shader_binary_seeds Engine/Gr/Dx9/tests Engine/Gr/Dx9/fuzz/corpus"
)

[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for entry in "${writers[@]}"; do
  read -r target _ _ <<<"$entry"
  targets+=("$target")
done
ninja -C build -j "$jobs" "${targets[@]}"

for entry in "${writers[@]}"; do
  read -r target folder corpus <<<"$entry"
  "build/$folder/$target" "$corpus"
  echo "$target: $corpus"
done

# The newest compiled-material image also seeds the back end's and the material file's
# targets; the stripped one the material file's.
newest=$(ls Engine/Gr/Cmat/fuzz/corpus/dx9s-v*.cmat2 | sort -V | tail -n 1)
cp "$newest" Engine/Gr/Dx9/fuzz/corpus/
cp "$newest" Engine/Gr/Cmat/fuzz/corpus/stripped.cmat2 Engine/Gr/fuzz/material-corpus/
