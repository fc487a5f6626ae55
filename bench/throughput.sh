# The relay throughput section of bench/run, which sources this file: the relays, the plain
# baseline relay and nginx under wrk, and the rows and the side-by-side matrix they give.
# It uses run's helpers and settings (run_wrk, start_relay, row, WRK_SECONDS ...).

# Figures of the throughput runs, by relay and run: RATE[sync_disk.upload] and so on, for
# the relays sync_disk, nosync_disk, baseline_disk, the same on tmpfs, and redis; the runs
# are missing, download and upload.
declare -A RATE P99 NON2XX
# Verdicts of the goal rows, gathered by the cell of the comparison matrix they count toward
# ("upload_disk|Uploads"): one NO makes the cell NO.
declare -A CELL

# keep KEY RATE: files the figures of the last wrk run under KEY.
keep() {
  RATE[$1]=$2
  P99[$1]=$R_P99
  NON2XX[$1]=$R_NON2XX
}

# measure RELAY ITEMS: the three runs on the relay just started: requests for an item that
# does not exist, downloads of ITEMS stored items each fetched once, and 1 KiB uploads.
measure() {
  local ids=$WORK/$1.ids
  run_wrk "$1_missing" "" "$RELAY_URL/download/$MISSING_ID"
  [ "$R_NON2XX" = "$R_REQUESTS" ] || die "a request for a missing item was answered 2xx"
  keep "$1.missing" "$R_ALL_RATE"

  # Downloads of items already written to disk, as items waiting out their retention are:
  # freeing an item's blocks when its download closes it is most of the cost. (Items that
  # never left the page cache go several times faster, but how many have left it depends
  # on the kernel's write-back, not on the relay.) They run before the uploads, whose
  # unflushed items would otherwise be written back during the run.
  say "  preloading $2 items"
  bounded 900 "$BUILD/bench/preload" "${RELAY_URL##*:}" "$2" 1024 "$ids" ||
    die "preloading $1 failed or took over 15 minutes"
  shuf -o "$ids" "$ids"
  if [ -d "$RELAY_STORAGE" ]; then
    say "  flushing them to disk"
    sync -f "$RELAY_STORAGE"
  fi
  WRK_RUN_SECONDS=$DOWNLOAD_SECONDS run_wrk "$1_download" download.lua "$RELAY_URL" "$ids" \
    "$WRK_THREADS"
  keep "$1.download" "$R_RATE"

  run_wrk "$1_upload" upload.lua "$RELAY_URL/upload"
  keep "$1.upload" "$R_RATE"
}

# relay_runs RELAY ITEMS START...: starts a relay with the command START (start_relay or
# start_baseline with their arguments), measures it, stops it and removes its items, so that
# neither its threads nor the write-back of its uploads weigh on the next relay's runs.
relay_runs() {
  local relay=$1 items=$2
  shift 2
  "$@"
  measure "$relay" "$items"
  stop "$RELAY_PID"
  say "  removing $relay's items"
  rm -rf "$RELAY_STORAGE"
}

bench_throughput() {
  say "relay throughput: wrk, $WRK_CONNECTIONS connections, ${WRK_SECONDS}s each (downloads ${DOWNLOAD_SECONDS}s)"
  local limit=$((64 * 1024 * 1024)) disk_items=$((DISK_ITEMS_PER_SECOND * DOWNLOAD_SECONDS))
  local memory_items=$((MEMORY_ITEMS_PER_SECOND * DOWNLOAD_SECONDS)) pid
  build_baseline
  # nginx runs first and last; the reference is the mean of the two, which evens out some
  # of what the machine's other load does to either.
  start_nginx
  run_wrk nginx_first "" "$NGINX_URL/item.bin"
  local nginx_first=$R_RATE nginx_p99=$R_P99

  # The relay with and without waiting for stable storage (what durability, a shared sync
  # before each reply, costs), and the baseline beside them; on the work disk, then on tmpfs.
  relay_runs sync_disk "$disk_items" start_relay sync_disk "$limit"
  relay_runs nosync_disk "$disk_items" start_relay nosync_disk "$limit" ',"sync":false'
  [ -n "$TMPFS_WORK" ] || side_runs disk "$disk_items" "$WORK"
  relay_runs baseline_disk "$disk_items" start_baseline baseline_disk "$limit" "$WORK"
  if [ -n "$TMPFS_WORK" ]; then
    relay_runs sync_tmpfs "$memory_items" start_relay sync_tmpfs "$limit" "" "$TMPFS_WORK"
    relay_runs nosync_tmpfs "$memory_items" start_relay nosync_tmpfs "$limit" ',"sync":false' \
      "$TMPFS_WORK"
    side_runs tmpfs "$memory_items" "$TMPFS_WORK"
    relay_runs baseline_tmpfs "$memory_items" start_baseline baseline_tmpfs "$limit" "$TMPFS_WORK"
  fi
  # The same on Redis, where a download's cost is one round trip instead of the file system's.
  start_redis throughput_redis
  relay_runs redis "$memory_items" start_relay redis "$limit" ",\"redis_url\":\"$REDIS_URL\""
  stop "$REDIS_PID"
  start_cluster throughput_cluster
  relay_runs cluster "$memory_items" start_relay cluster "$limit" \
    ",\"redis_url\":\"$CLUSTER_URL\""
  for pid in "${CLUSTER_PIDS[@]}"; do stop "$pid"; done

  run_wrk nginx_last "" "$NGINX_URL/item.bin"
  local nginx_rate
  nginx_rate=$(calc "($nginx_first + $R_RATE) / 2")
  nginx_p99=$(calc "($nginx_p99 + $R_P99) / 2")

  throughput_rows "$nginx_rate" "$nginx_p99" "$nginx_first, $R_RATE"
  metrics_rows
  limits_rows
  redis_rows
  goal_rows "$nginx_rate"
  matrix_rows "$nginx_rate"
}

# side_runs FS ITEMS ROOT: the relay with sync off as nosync_FS runs, once with the
# operator's listener on (metrics_FS), so that its counting and timing show, and once with
# loopback held to the per-address limits instead of exempt (limits_FS). Downloads and 404s
# meet the default limits there; uploads get a burst above anything a run can spend (at
# the defaults one address is held to 60 a minute after 20, which would measure only
# 429s), so that each still goes through the address table and its bucket. They run on
# tmpfs where there is one: what they add is work on the serving threads, which shows best
# where no disk weighs on the rates (and tmpfs's items are removed in seconds, a disk's
# flushed items in minutes).
side_runs() {
  SIDE_FS=$1
  relay_runs "metrics_$1" "$2" start_relay "metrics_$1" $((64 * 1024 * 1024)) \
    ",\"sync\":false,\"metrics_listen\":\"127.0.0.1:$(free_port)\"" "$3"
  relay_runs "limits_$1" "$2" start_relay "limits_$1" $((64 * 1024 * 1024)) \
    ',"sync":false,"rate_limit_exempt":"","upload_rate":1000000,"upload_burst":1000000' "$3"
}

# throughput_rows NGINX_RATE NGINX_P99 NGINX_RUNS: the relay on the work disk against nginx,
# and what durability costs it.
throughput_rows() {
  local nginx_rate=$1 nginx_p99=$2
  section "Relay throughput (wrk -t$WRK_THREADS -c$WRK_CONNECTIONS -d${WRK_SECONDS}s, downloads -d${DOWNLOAD_SECONDS}s, 1 KiB bodies, items on $DISK_FS; reference: nginx static 1 KiB GET)"
  row "nginx static GET (reference: mean of 2 runs)" "$nginx_rate/s" "$3" "" "" ""
  row "  p99 latency (mean)" "$nginx_p99 ms" "" "" "reported" ""
  ratio_row "download, each item once" "${RATE[sync_disk.download]}" "$nginx_rate" 0.5
  row "  p99 latency" "${P99[sync_disk.download]} ms" "$nginx_p99 ms" "" "reported" ""
  refusals sync_disk.download "ran out of IDs: %s 404s"
  ratio_row "download, durable (above) vs sync off" "${RATE[sync_disk.download]}" \
    "${RATE[nosync_disk.download]}" ""
  row "  p99 latency, sync off" "${P99[nosync_disk.download]} ms" "" "" "reported" ""
  ratio_row "upload" "${RATE[sync_disk.upload]}" "$nginx_rate" 0.3
  row "  p99 latency" "${P99[sync_disk.upload]} ms" "$nginx_p99 ms" "" "reported" ""
  refusals sync_disk.upload "refused uploads: %s"
  ratio_row "upload, durable (above) vs sync off" "${RATE[sync_disk.upload]}" \
    "${RATE[nosync_disk.upload]}" 0.5
  row "  p99 latency, sync off" "${P99[nosync_disk.upload]} ms" "" "" "reported" ""
  ratio_row "missing item (routing floor)" "${RATE[sync_disk.missing]}" "$nginx_rate" ""
  row "  p99 latency" "${P99[sync_disk.missing]} ms" "$nginx_p99 ms" "" "reported" ""
}

# redis_rows: the relay on Redis against the relay on its storage directory without sync.
redis_rows() {
  section "Relay on Redis (same runs; reference: the relay on its storage directory on $DISK_FS, sync off)"
  ratio_row "download on Redis, each item once" "${RATE[redis.download]}" \
    "${RATE[nosync_disk.download]}" 1.0 "download_disk|Redis"
  row "  p99 latency" "${P99[redis.download]} ms" "${P99[nosync_disk.download]} ms" "" \
    "reported" ""
  refusals redis.download "ran out of IDs: %s 404s"
  ratio_row "upload on Redis" "${RATE[redis.upload]}" "${RATE[nosync_disk.upload]}" 1.0 \
    "upload_disk|Redis"
  row "  p99 latency" "${P99[redis.upload]} ms" "${P99[nosync_disk.upload]} ms" "" "reported" ""
  refusals redis.upload "refused uploads: %s"
  section "Relay on a three-master Redis Cluster (same runs; reference: the relay on one Redis)"
  ratio_row "download on the Cluster, each item once" "${RATE[cluster.download]}" \
    "${RATE[redis.download]}" ""
  row "  p99 latency" "${P99[cluster.download]} ms" "${P99[redis.download]} ms" "" "reported" ""
  refusals cluster.download "ran out of IDs: %s 404s"
  ratio_row "upload on the Cluster" "${RATE[cluster.upload]}" "${RATE[redis.upload]}" ""
  row "  p99 latency" "${P99[cluster.upload]} ms" "${P99[redis.upload]} ms" "" "reported" ""
  refusals cluster.upload "refused uploads: %s"
}

# NOISE: the share of a rate that one wrk run on this shared machine may lose to the
# machine's other load alone; two relays that should run alike are judged within it.
NOISE=0.9

# metrics_rows: the relay with metrics_listen set beside the same relay without it (sync
# off, on SIDE_FS); the figures should differ by no more than the runs' noise.
metrics_rows() {
  local op
  section "Metrics on and off (sync off, $(fs_label "$SIDE_FS"); metrics_listen set against unset; within noise: >= ${NOISE}x)"
  for op in upload download missing; do
    ratio_row "$(op_label "$op"), metrics on vs off" "${RATE[metrics_$SIDE_FS.$op]}" \
      "${RATE[nosync_$SIDE_FS.$op]}" "$NOISE"
  done
}

# limits_rows: the relay holding loopback to the per-address limits beside the same relay
# with loopback in rate_limit_exempt (sync off, on SIDE_FS).
limits_rows() {
  local op
  section "Per-address limits on and off (sync off, $(fs_label "$SIDE_FS"); loopback limited against exempt; within noise: >= ${NOISE}x)"
  for op in upload download missing; do
    ratio_row "$(op_label "$op"), limited vs exempt" "${RATE[limits_$SIDE_FS.$op]}" \
      "${RATE[nosync_$SIDE_FS.$op]}" "$NOISE"
  done
  refusals "limits_$SIDE_FS.upload" "refused uploads: %s"
  row "  (uploads held to upload_burst and upload_rate 1,000,000; the rest to the defaults)" \
    "" "" "" "" ""
}

# goal_rows NGINX_RATE: each goal of the speed work, judged against the baseline relay or
# nginx in this run; each verdict also counts toward its cell of the matrix.
goal_rows() {
  local fs relay
  section "Speed goals (reference: the baseline relay, or nginx, in this run)"
  for fs in $(file_systems); do
    ratio_row "upload, sync off, $(fs_label "$fs"), vs baseline" "${RATE[nosync_$fs.upload]}" \
      "${RATE[baseline_$fs.upload]}" 1.5 "upload_$fs|Uploads"
  done
  ratio_row "upload, sync on, $DISK_FS, vs baseline" "${RATE[sync_disk.upload]}" \
    "${RATE[baseline_disk.upload]}" 1.0 "upload_disk|Uploads"
  each_store upload_p99_row
  each_store download_goal_row
  each_store missing_goal_row "$1"
  # Runs of the relays that the sections above do not show.
  for relay in $(printf '%s\n' "${!NON2XX[@]}" | sort); do
    case $relay in
      sync_disk.* | redis.* | cluster.* | limits_*.upload) ;;
      *.download) refusals "$relay" "$(run_label "$relay") ran out of IDs: %s 404s" ;;
      *.upload) refusals "$relay" "$(run_label "$relay"): %s refused" ;;
    esac
  done
}

# each_store FUNCTION [ARGS...]: calls FUNCTION FS RELAY [ARGS...] for tavrin with sync on
# and off on each file system measured.
each_store() {
  local fs relay
  for fs in $(file_systems); do
    for relay in sync nosync; do
      "$1" "$fs" "$relay" "${@:2}"
    done
  done
}

upload_p99_row() {
  local p99=${P99[$2_$1.upload]} met
  met=$(at_most "$p99" 10)
  row "upload p99, $(sync_label "$2"), $(fs_label "$1")" "$p99 ms" \
    "${P99[baseline_$1.upload]} ms" "" "<= 10 ms" "$met"
  count_toward "upload_$1|Uploads" "$met"
}

download_goal_row() {
  ratio_row "download, $(sync_label "$2"), $(fs_label "$1"), vs baseline" \
    "${RATE[$2_$1.download]}" "${RATE[baseline_$1.download]}" 1.5 "download_$1|Downloads"
}

# missing_goal_row FS RELAY NGINX_RATE: on the disk the goal is "no lower than before",
# which only a run of an earlier build could show, so that figure is reported only.
missing_goal_row() {
  ratio_row "missing item, $(sync_label "$2"), $(fs_label "$1"), vs nginx" \
    "${RATE[$2_$1.missing]}" "$3" "$([ "$1" = tmpfs ] && echo 1.0)" "missing_$1|404s"
}

# matrix_rows NGINX_RATE: the scenarios by relay, as rates, with the verdict of each goal
# that counts a scenario.
matrix_rows() {
  local format='%-19s|%-21s|%-21s|%-21s|%-21s|%-21s|%-7s|%-7s|%-9s|%-4s|%s'
  local fs op redis cluster nginx
  section "Relays side by side (requests/s, 1 KiB items; p99 for uploads; verdicts from the goals above; Redis and the Cluster, on no file system, in the $DISK_FS rows)"
  ROWS+=("$(printf "$format" scenario "tavrin, sync on" "tavrin, sync off" "tavrin on Redis" \
    "tavrin on a Cluster" baseline "nginx" Uploads Downloads 404s Redis)")
  for fs in disk tmpfs; do
    if [ "$fs" = tmpfs ] && [ -z "$TMPFS_WORK" ]; then
      section "  (no tmpfs could be written at $TMPFS_PARENT: the tmpfs rows are left out)"
      continue
    fi
    for op in upload download missing; do
      redis=-
      cluster=-
      if [ "$fs" = disk ]; then
        redis=$(figure "redis.$op")
        cluster=$(figure "cluster.$op")
      fi
      nginx=-
      [ "$op" = upload ] || nginx=$(printf '%.0f' "$1")
      ROWS+=("$(printf "$format" "$(op_label "$op")/s, $(fs_label "$fs")" \
        "$(figure "sync_$fs.$op")" "$(figure "nosync_$fs.$op")" "$redis" "$cluster" \
        "$(figure "baseline_$fs.$op")" "$nginx" "$(verdict "${op}_$fs|Uploads")" \
        "$(verdict "${op}_$fs|Downloads")" "$(verdict "${op}_$fs|404s")" \
        "$(verdict "${op}_$fs|Redis")")")
    done
  done
}

# ratio_row LABEL FIGURE REFERENCE [MIN [CELL]]: a row of FIGURE/s against REFERENCE/s,
# judged as at least MIN times it when MIN is given, and counted toward CELL.
ratio_row() {
  local ratio met="" target=reported
  ratio=$(calc "$2 / $3")
  if [ -n "${4:-}" ]; then
    # Judged on the figures themselves: the ratio shown is rounded.
    met=$(awk -v a="$2" -v b="$3" -v min="$4" 'BEGIN { print (a >= b * min) ? "yes" : "NO" }')
    target=">= ${4}x"
  fi
  row "$1" "$2/s" "$3/s" "$ratio" "$target" "$met"
  [ -z "${5:-}" ] || [ -z "$met" ] || count_toward "$5" "$met"
}

# count_toward CELL MET: one verdict for CELL of the matrix.
count_toward() {
  [ "${CELL[$1]:-yes}" = NO ] || CELL[$1]=$2
}

# verdict CELL: YES, NO or nothing for CELL of the matrix.
verdict() {
  local met=${CELL[$1]:-}
  echo "${met^^}"
}

# refusals KEY FORMAT: a note row when the run KEY had replies other than 2xx.
refusals() {
  [ "${NON2XX[$1]}" -eq 0 ] || row "  ($(printf "$2" "${NON2XX[$1]}"))" "" "" "" "" ""
}

# figure KEY: a run's rate as a whole number, with its p99 for uploads.
figure() {
  printf '%.0f' "${RATE[$1]}"
  [[ $1 != *.upload ]] || printf ' (p99 %s ms)' "${P99[$1]}"
}

# file_systems: disk, and tmpfs where one could be written.
file_systems() { echo disk ${TMPFS_WORK:+tmpfs}; }
# run_label KEY: "download, baseline, tmpfs" for baseline_tmpfs.download, and so on.
run_label() {
  local relay=${1%%_*} fs=${1#*_}
  fs=${fs%%.*}
  case $relay in
    sync | nosync) relay="tavrin, $(sync_label "$relay")" ;;
  esac
  echo "${1##*.}, $relay, $(fs_label "$fs")"
}

fs_label() { if [ "$1" = disk ]; then echo "$DISK_FS"; else echo tmpfs; fi; }
sync_label() { if [ "$1" = sync ]; then echo "sync on"; else echo "sync off"; fi; }
op_label() {
  case $1 in
    upload) echo uploads ;;
    download) echo downloads ;;
    missing) echo 404s ;;
  esac
}
