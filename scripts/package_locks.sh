# Sourced by scripts/setup.sh: waiting for another package manager (an automatic upgrade
# at boot, say) to let go of the locks apt-get and dpkg take.
#
# wait_for_package_locks <seconds> <lock file>...
# Returns at once when no other process holds a lock on any of the files; while one does,
# says once what it waits for (again only when it comes to wait for another file) and looks
# every second. When the seconds pass with a file still held, says so and returns 1. apt and
# dpkg lock with fcntl(2) record locks, which lslocks lists with their holder.

# held_package_lock <lock file>...: the first of the files another process holds a lock on, and
# its holder ("<file> <command>, pid <pid>"); fails when none is held.
held_package_lock() {
  local listing path pid command lock_path
  listing=$(lslocks --noheadings --raw --output PID,COMMAND,PATH 2>/dev/null) || true
  for path in "$@"; do
    path=$(realpath -m -- "$path")
    while read -r pid command lock_path; do
      if [ "$lock_path" = "$path" ]; then
        echo "$path $command, pid $pid"
        return 0
      fi
    done <<<"$listing"
  done
  return 1
}

wait_for_package_locks() {
  # EPOCHREALTIME in microseconds: SECONDS may turn just after it is read.
  local seconds="$1" deadline=$((${EPOCHREALTIME/[.,]/} + $1 * 1000000)) waited_for="" found held holder
  shift
  while :; do
    found=$(held_package_lock "$@") || return 0
    held=${found%% *} holder=${found#* }
    if [ "${EPOCHREALTIME/[.,]/}" -ge "$deadline" ]; then
      echo "Another package manager ($holder) still holds $held after ${seconds} s of waiting;" \
        "run the set-up again once it has finished (CORVANE_LOCK_WAIT sets the wait in seconds)." >&2
      return 1
    fi
    if [ "$held" != "$waited_for" ]; then
      echo "Waiting up to ${seconds} s for another package manager ($holder) to let go of $held"
      waited_for=$held
    fi
    sleep 1
  done
}
