#!/usr/bin/env bash
# Benchmark: sends the same message through build/dorvane, curl (SMTP MIME upload with
# base64) and swaks (--attach) to Postfix's smtp-sink on loopback: a plain small mail,
# and a mail with one attachment of 1 MB, 10 MB and 100 MB; then the 1 MB and 100 MB
# mails over TLS from the first byte (tls-1MB, tls-100MB) to stunnel4 in front of the
# same sink, through build/dorvane and curl (smtps://, both trusting the test authority
# that signed stunnel's certificate). Runs alternate between the tools. Prints wall time (median), CPU time (median) and peak memory (highest) of each
# tool, each peer's ratio to ours, and the targets. Before timing, one send of each tool
# and size goes to a second sink that keeps the message, and the attachment decoded from
# it must match the file byte for byte (size and SHA-256). A latency row sends one small
# mail to 10 recipients through a proxy that puts the server 50 ms away, msmtp included.
#
#   bash bench/run.sh                all three tools
#   bash bench/run.sh --peers-only   curl and swaks only (and msmtp in the latency row)
#   bash bench/run.sh --batch-only   the batch rows alone (with the chunking rows)
#   bash bench/run.sh --chunking-only  the chunking and connection rows alone
#
# BENCH_RUNS (default 5) timed runs per tool and attachment size, BENCH_SMALL_RUNS
# (default 20) for the plain mail; BENCH_SIZES a subset of
# "plain 1MB 10MB 100MB tls-1MB tls-100MB";
# BENCH_DIR work folder (default /tmp/dorvane-bench); DORVANE_BIN the program (default
# build/dorvane, built when missing); BENCH_LATENCY_RUNS (default 5) runs of the latency
# row, BENCH_LATENCY=0 leaves it out.
#
# Then, for our program only, the intake of the mail string at scale: a body given as 50k
# and 100k unquoted words (one parameter each), a 5 MB body given as parameters of
# 100 kB, and a files field of 1.5 million "*", against a plain mail; BENCH_INTAKE_RUNS
# (default 5) runs each, BENCH_INTAKE=0 leaves it out. Targets: joining is linear, the
# 5 MB body's peak memory above the plain mail's stays under 3x the body, and the 1.5
# million "*" stay under 64 MiB.
#
# Last, many mails with --batch (our program only, msmtp for comparison): 100 and 1000
# small mails through the 50 ms proxy, --batch against a loop of our single runs and a
# loop of msmtp processes; and 10,000 mails to the sink on loopback, with mails per second
# and peak memory against a batch of one mail. BENCH_BATCH_COUNTS (default "100 1000") the
# counts through the proxy, BENCH_BATCH_LOOPS_UP_TO (default 1000) the largest count the
# loops are timed at (a loop of 1000 takes minutes), BENCH_BATCH_MANY (default 10000) the
# count to the sink, BENCH_BATCH=0 leaves them out.
#
# Then the chunking and connection rows (bench/chunking_rows.sh, which lists their
# settings): --batch through the 50 ms proxy to a private Postfix on loopback (CHUNKING
# offered; started as root) and to the sink (no CHUNKING): 100 and 1000 small mails and
# 200 mails with the 1 MB attachment, with DORVANE_CHUNKING=off, with the defaults and with
# DORVANE_CONNECTIONS=1/4/5/8, beside nodemailer's pooled transport (pools of 1 and 5,
# installed from npm into bench/nodemailer; skipped with the reason where node or npm is
# missing); and one mail to 10 recipients through the proxy to Postfix, in round trips.
# BENCH_CHUNKING=0 leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

ensure_packages "${BENCH_PACKAGES[@]}" python3

tools=(dorvane curl swaks)
batch_only=0
if [[ ${1:-} == --peers-only ]]; then
  tools=(curl swaks)
elif [[ ${1:-} == --batch-only ]]; then
  batch_only=1
elif [[ ${1:-} == --chunking-only ]]; then
  batch_only=1
  BENCH_BATCH=0
fi
runs=${BENCH_RUNS:-5}
small_runs=${BENCH_SMALL_RUNS:-20}
work=${BENCH_DIR:-/tmp/dorvane-bench}
read -r -a sizes <<<"${BENCH_SIZES:-plain 1MB 10MB 100MB tls-1MB tls-100MB}"
if ((batch_only)); then
  sizes=()
  BENCH_INTAKE=0
  BENCH_LATENCY=0
fi

FROM=sender@example.org
TO=recipient@example.org
SUBJECT="Benchmark"
BODY="Benchmark message."

program=${DORVANE_BIN:-build/dorvane}
if [[ " ${tools[*]} " == *" dorvane "* ]]; then
  if [[ ! -x $program ]]; then
    bash scripts/build.sh
  fi
  program=$(realpath "$program")
fi

# ------------------------------------------------------------------ input files
mkdir -p "$work/files" "$work/results"
rm -f "$work/results"/*
attachment_of() {
  [[ $1 == plain ]] || echo "$work/files/attachment-${1#tls-}.bin"
}
is_tls() {
  [[ $1 == tls-* ]]
}
# swaks has no TLS of its own without extra Perl modules: it sits the TLS rows out.
takes_part() {
  ! { [[ $1 == swaks ]] && is_tls "$2"; }
}
for size in 1 10 100; do
  file=$(attachment_of "${size}MB")
  if [[ ! -f $file || $(stat -c %s "$file") -ne $((size << 20)) ]]; then
    head -c $((size << 20)) /dev/urandom >"$file"
  fi
done
plain_message=$work/files/plain.eml
printf 'From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\n%s\r\n' "$FROM" "$TO" "$SUBJECT" "$BODY" \
  >"$plain_message"

# ------------------------------------------------------------------------ sinks
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
sink_user=()
if [[ $(id -u) -eq 0 ]]; then
  sink_user=(-u root)   # smtp-sink refuses to run as root without a user to switch to
fi
timed_port=$(free_port)
checked_port=$(free_port)
dump=$work/dump
rm -rf "$dump"
mkdir -p "$dump"
sinks=()
/usr/sbin/smtp-sink "${sink_user[@]}" 127.0.0.1:"$timed_port" 256 >"$work/sink-timed.log" 2>&1 &
sinks+=($!)
/usr/sbin/smtp-sink "${sink_user[@]}" -d "$dump/%M." 127.0.0.1:"$checked_port" 256 \
  >"$work/sink-checked.log" 2>&1 &
sinks+=($!)
trap 'kill "${sinks[@]}" 2>/dev/null || true' EXIT

# TLS in front of both sinks: stunnel4 with a certificate for localhost signed by a test
# authority made here, which both TLS clients are told to trust.
tls_timed_port=$(free_port)
tls_checked_port=$(free_port)
rm -rf "$work/certs"
mkdir -p "$work/certs"
python3 tests/e2e/tls_certificates.py "$work/certs" >/dev/null
ca_file=$work/certs/ca.pem
cat >"$work/stunnel.conf" <<EOF
foreground = yes
pid =
output = $work/stunnel.log
[timed]
accept = 127.0.0.1:$tls_timed_port
connect = 127.0.0.1:$timed_port
cert = $work/certs/good.pem
key = $work/certs/good.key
[checked]
accept = 127.0.0.1:$tls_checked_port
connect = 127.0.0.1:$checked_port
cert = $work/certs/good.pem
key = $work/certs/good.key
EOF
stunnel4 "$work/stunnel.conf" >/dev/null 2>&1 &
sinks+=($!)
for port in "$timed_port" "$checked_port" "$tls_timed_port" "$tls_checked_port"; do
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
done

# ---------------------------------------------------------------- the commands
# Sets COMMAND to the command line of a tool sending the message of a size to the timed
# or the checked sink.
command_for() {
  local tool=$1 size=$2 sink=$3 file port server url
  file=$(attachment_of "$size")
  if is_tls "$size"; then
    [[ $sink == timed ]] && port=$tls_timed_port || port=$tls_checked_port
    server="smtps://localhost:$port"
    url="smtps://localhost:$port"
  else
    [[ $sink == timed ]] && port=$timed_port || port=$checked_port
    server="127.0.0.1:$port"
    url="smtp://127.0.0.1:$port"
  fi
  case $tool in
    dorvane)
      COMMAND=(env DORVANE_CAFILE="$ca_file" "$program"
        "$server#$FROM#$TO#$SUBJECT#$BODY###Not sent#Sent${file:+#$file}")
      ;;
    curl)
      COMMAND=(curl -sS --max-time 900 "$url" --mail-from "$FROM" --mail-rcpt "$TO")
      if is_tls "$size"; then
        COMMAND+=(--cacert "$ca_file")
      fi
      if [[ -z $file ]]; then
        COMMAND+=(-T "$plain_message")
      else
        COMMAND+=(-H "From: $FROM" -H "To: $TO" -H "Subject: $SUBJECT"
          -F "=$BODY;type=text/plain" -F "=@$file;encoder=base64")
      fi
      ;;
    swaks)
      COMMAND=(swaks -S 2 --server "127.0.0.1:$port" --from "$FROM" --to "$TO"
        --header "Subject: $SUBJECT" --body "$BODY" ${file:+--attach "@$file"})
      ;;
  esac
}

# ------------------------------------------------------------- delivery check
declare -A broken=()
check_delivery() {
  local tool=$1 size=$2 file message expected got
  rm -rf "${dump:?}"/*
  command_for "$tool" "$size" checked
  if ! "${COMMAND[@]}" >"$work/check.out" 2>&1; then
    echo "check: $tool failed to send the $size message: $(head -c 300 "$work/check.out")"
    return 1
  fi
  for _ in $(seq 200); do   # the sink may still be closing the file
    message=$(find "$dump" -type f | head -n 1)
    [[ -n $message ]] && grep -q "$BODY" "$message" && break
    sleep 0.05
  done
  if [[ -z $message ]] || ! grep -q "$BODY" "$message"; then
    echo "check: the sink kept no $size message with the body from $tool"
    return 1
  fi
  file=$(attachment_of "$size")
  [[ -z $file ]] && return 0
  expected="$(stat -c %s "$file") $(sha256sum "$file" | cut -d' ' -f1)"
  got=$(python3 bench/attachment_digest.py "$message")
  if [[ $got != "$expected" ]]; then
    echo "check: $tool's $size attachment arrived as [$got], expected [$expected]"
    return 1
  fi
}

failed_checks=0
for size in "${sizes[@]}"; do
  for tool in "${tools[@]}"; do
    takes_part "$tool" "$size" || continue
    if check_delivery "$tool" "$size"; then
      echo "check: $tool delivered the $size message intact"
    else
      broken[$tool.$size]=1
      failed_checks=$((failed_checks + 1))
    fi
  done
done

# ------------------------------------------------------------------- timing
# Each line of results/<size>.<tool>: wall nanoseconds, user s, system s, peak KiB.
# run_timed <name>: runs COMMAND once and appends its line to results/<name>. The intake
# rows take the wall time that /usr/bin/time measured for the program itself (10 ms
# resolution): bash spends seconds laying out 5 MB or 100k arguments before the program
# starts, which the clock around the command would count.
run_timed() {
  local name=$1 started ended elapsed user system peak wall
  started=$(date +%s%N)
  if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time.out" "${COMMAND[@]}" <"${COMMAND_INPUT:-/dev/null}" \
    >/dev/null 2>"$work/run.err"; then
    echo "run: $name failed: $(head -c 300 "$work/run.err")"
    return 0
  fi
  ended=$(date +%s%N)
  read -r elapsed user system peak < <(tail -n 1 "$work/time.out")
  wall=$((ended - started))
  if [[ $name == intake.* ]]; then
    wall=$(awk -v e="$elapsed" 'BEGIN { printf "%d", e * 1e9 }')
  fi
  echo "$wall $user $system $peak" >>"$work/results/$name"
}
measure() {
  command_for "$1" "$2" timed
  run_timed "$2.$1"
}

for size in "${sizes[@]}"; do
  count=$runs
  [[ $size == plain ]] && count=$small_runs
  echo "timing the $size message: $count runs of each tool"
  for _ in $(seq "$count"); do
    for tool in "${tools[@]}"; do
      takes_part "$tool" "$size" || continue
      [[ -n ${broken[$tool.$size]:-} ]] || measure "$tool" "$size"
    done
  done
done

# ------------------------------------------------------------------- report
# Prints "wall_s cpu_s peak_kib" for one tool and size: medians of wall and CPU time,
# highest peak memory; nothing when there are no results.
summary() {
  local results=$work/results/$2.$1
  [[ -s $results ]] || return 0
  awk '{ wall[NR] = $1 / 1e9; cpu[NR] = $2 + $3; if ($4 > peak) peak = $4 }
       function median(a, n,   i, j, t) {
         for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
         return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
       }
       END { printf "%.4f %.3f %d\n", median(wall, NR), median(cpu, NR), peak }' "$results"
}
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'
}

declare -A wall cpu peak
for size in "${sizes[@]}"; do
  for tool in "${tools[@]}"; do
    read -r wall[$tool.$size] cpu[$tool.$size] peak[$tool.$size] <<<"$(summary "$tool" "$size")" || true
  done
done

echo
echo "Benchmark on $(nproc) cores; $runs runs per attachment size, $small_runs for the plain mail"
echo "curl $(curl --version | head -n 1 | cut -d' ' -f2), swaks $(swaks --version | head -n 1 | awk '{print $3}'), dorvane $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
if ((${#sizes[@]} > 0)); then
  echo "CPU time has the 10 ms resolution of /usr/bin/time; peer/ours ratios above 1 mean ours is better."
  printf '\n%-9s %-8s %12s %10s %14s %10s %10s %10s\n' size tool "wall s (med)" "CPU s (med)" "peak KiB (max)" "wall/ours" "CPU/ours" "peak/ours"
fi
for size in "${sizes[@]}"; do
  for tool in "${tools[@]}"; do
    takes_part "$tool" "$size" || continue
    if [[ -n ${broken[$tool.$size]:-} || -z ${wall[$tool.$size]:-} ]]; then
      printf '%-9s %-8s %12s\n' "$size" "$tool" "failed"
      continue
    fi
    printf '%-9s %-8s %12s %10s %14s %10s %10s %10s\n' "$size" "$tool" \
      "${wall[$tool.$size]}" "${cpu[$tool.$size]}" "${peak[$tool.$size]}" \
      "$(ratio "${wall[$tool.$size]}" "${wall[dorvane.$size]:-}")" \
      "$(ratio "${cpu[$tool.$size]}" "${cpu[dorvane.$size]:-}")" \
      "$(ratio "${peak[$tool.$size]}" "${peak[dorvane.$size]:-}")"
  done
done

# verdict <condition as awk expression over a and b> <a> <b>: met, NOT met, or n/a
verdict() {
  if [[ -z $2 || -z $3 ]]; then
    echo "n/a"
  else
    awk -v a="$2" -v b="$3" "BEGIN { print (($1) ? \"met\" : \"NOT met\") }"
  fi
}
ours_peaks=()
for size in "${sizes[@]}"; do
  is_tls "$size" || ours_peaks+=("${peak[dorvane.$size]:-}")
done
highest=$(printf '%s\n' "${ours_peaks[@]}" | awk 'NF { if ($1 > m) m = $1; n++ } END { if (n) print m }')
growth=""
if [[ -n ${peak[dorvane.1MB]:-} && -n ${peak[dorvane.100MB]:-} ]]; then
  growth=$((peak[dorvane.100MB] - peak[dorvane.1MB]))
fi
tls_growth=""
if [[ -n ${peak[dorvane.tls-1MB]:-} && -n ${peak[dorvane.tls-100MB]:-} ]]; then
  tls_growth=$((peak[dorvane.tls-100MB] - peak[dorvane.tls-1MB]))
fi
half_curl=""
if [[ -n ${wall[curl.tls-100MB]:-} ]]; then
  half_curl=$(awk -v a="${wall[curl.tls-100MB]}" 'BEGIN { printf "%.4f", a / 2 }')
fi
echo
((${#sizes[@]} > 0)) && echo "Targets:" && printf '  %-78s %s\n' \
  "wall time at 100 MB no more than curl's (${wall[dorvane.100MB]:-?} s vs ${wall[curl.100MB]:-?} s)" \
  "$(verdict 'a <= b' "${wall[dorvane.100MB]:-}" "${wall[curl.100MB]:-}")" \
  "peak memory under 8 MB at every size (highest ${highest:-?} KiB)" \
  "$(verdict 'a < b' "${highest:-}" 8192)" \
  "peak memory growth from 1 MB to 100 MB under 1 MB (${growth:-?} KiB)" \
  "$(verdict 'a < b' "${growth:-}" 1024)" \
  "plain small mail no slower than curl's (${wall[dorvane.plain]:-?} s vs ${wall[curl.plain]:-?} s)" \
  "$(verdict 'a <= b' "${wall[dorvane.plain]:-}" "${wall[curl.plain]:-}")" \
  "TLS, 100 MB: wall time at most half of curl's (${wall[dorvane.tls-100MB]:-?} s vs ${half_curl:-?} s)" \
  "$(verdict 'a <= b' "${wall[dorvane.tls-100MB]:-}" "$half_curl")" \
  "TLS: peak memory no more than curl's (${peak[dorvane.tls-100MB]:-?} KiB vs ${peak[curl.tls-100MB]:-?} KiB)" \
  "$(verdict 'a <= b' "${peak[dorvane.tls-100MB]:-}" "${peak[curl.tls-100MB]:-}")" \
  "TLS: peak memory growth from 1 MB to 100 MB under 1 MB (${tls_growth:-?} KiB)" \
  "$(verdict 'a < b' "${tls_growth:-}" 1024)"

# ------------------------------------------------------------------- intake
# The mail string at scale, our program only (the peers take no mail string). A single
# argument holds at most 128 KiB and all of them at most a quarter of the stack limit, so
# the 5 MB body comes as parameters of 100 kB under a 64 MiB stack limit.
intake_rows=(plain params50k params100k body5MB stars1500k)
intake_runs=${BENCH_INTAKE_RUNS:-5}
words=()
body_chunks=()
stars=()
intake_command() {
  local row=$1 count
  local head="127.0.0.1:$timed_port#$FROM#$TO#$SUBJECT#$BODY"
  case $row in
    plain) COMMAND=("$program" "$head###Not sent#Sent") ;;
    params*)
      count=$((${row//[!0-9]/} * 1000))
      while ((${#words[@]} < count)); do words+=("word${#words[@]}"); done
      COMMAND=("$program" "$head" "${words[@]:0:count}" "###Not sent#Sent")
      ;;
    body5MB)
      if ((${#body_chunks[@]} == 0)); then
        local line="The quick brown fox jumps over the lazy dog; 0123456789." chunk=""
        while ((${#chunk} < 100000 - ${#line} - 1)); do chunk+="$line"$'\n'; done
        for _ in $(seq 52); do body_chunks+=("$chunk"); done
      fi
      COMMAND=("$program" "$head" "${body_chunks[@]}" "###Not sent#Sent")
      ;;
    stars1500k)
      # A files field of 1.5 million "*" (empty names), as 15 parameters of 100 000.
      if ((${#stars[@]} == 0)); then
        local piece
        piece=$(printf '%*s' 100000 '' | tr ' ' '*')
        for _ in $(seq 15); do stars+=("$piece"); done
      fi
      COMMAND=("$program" "$head###Not sent#Sent#" "${stars[@]}")
      ;;
  esac
}
# The bytes of the parameters of COMMAND.
input_bytes() {
  local total=0 param
  for param in "${COMMAND[@]:1}"; do total=$((total + ${#param})); done
  echo "$total"
}

if [[ " ${tools[*]} " == *" dorvane "* && ${BENCH_INTAKE:-1} != 0 ]]; then
  if ! ulimit -s $((64 << 10)) 2>/dev/null; then
    echo "intake: the stack limit cannot be raised to 64 MiB; the 5 MB body row is left out"
    intake_rows=(plain params50k params100k stars1500k)
  fi
  declare -A input
  for row in "${intake_rows[@]}"; do
    intake_command "$row"
    input[$row]=$(input_bytes)
    echo "timing the intake row $row: $intake_runs runs"
    for _ in $(seq "$intake_runs"); do run_timed "intake.$row.dorvane"; done
  done

  echo
  echo "Intake of the mail string, dorvane only; $intake_runs runs per row"
  printf '\n%-11s %12s %12s %14s %18s\n' row "input bytes" "wall s (med)" "peak KiB (max)" "peak above plain"
  declare -A iwall ipeak
  for row in "${intake_rows[@]}"; do
    read -r iwall[$row] _ ipeak[$row] <<<"$(summary dorvane "intake.$row")" || true
    [[ -n ${iwall[$row]:-} ]] || { printf '%-11s %12s\n' "$row" failed; continue; }
    printf '%-11s %12s %12s %14s %15s KiB\n' "$row" "${input[$row]}" "${iwall[$row]}" \
      "${ipeak[$row]}" "$((ipeak[$row] - ipeak[plain]))"
  done
  # Microseconds per parameter beyond the plain mail's time.
  per_param() {
    [[ -n ${iwall[$1]:-} && -n ${iwall[plain]:-} ]] || return 0
    awk -v w="${iwall[$1]}" -v p="${iwall[plain]}" -v n="$2" 'BEGIN { printf "%.2f", (w - p) / n * 1e6 }'
  }
  us50=$(per_param params50k 50000)
  us100=$(per_param params100k 100000)
  body_above=""
  body_limit=""
  if [[ -n ${ipeak[body5MB]:-} && -n ${ipeak[plain]:-} ]]; then
    body_above=$((ipeak[body5MB] - ipeak[plain]))
    body_limit=$((3 * input[body5MB] / 1024))
  fi
  echo
  echo "Intake targets:"
  printf '  %-78s %s\n' \
    "1.5 million \"*\" in the files field: peak under 64 MiB (${ipeak[stars1500k]:-?} KiB)" \
    "$(verdict 'a < b' "${ipeak[stars1500k]:-}" 65536)" \
    "joining is linear: per parameter at 100k within 1.5x of 50k (${us100:-?} vs ${us50:-?} us)" \
    "$(verdict 'a <= 1.5 * b' "$us100" "$us50")" \
    "5 MB body: peak above the plain mail under 3x the body (${body_above:-?} vs ${body_limit:-?} KiB)" \
    "$(verdict 'a < b' "$body_above" "$body_limit")"
fi

# ------------------------------------------------------------------ latency
# One small mail to 10 recipients through a proxy that delays every chunk by 25 ms each
# way, so that every round trip costs 50 ms: ours against msmtp and curl. Round trips
# are the wall time over 50 ms (connecting, process start and the server's work count
# too, so the figure is a little above the count of waits).
latency_runs=${BENCH_LATENCY_RUNS:-5}
latency_delay_ms=25
latency_tools=(msmtp curl)
[[ " ${tools[*]} " == *" dorvane "* ]] && latency_tools=(dorvane msmtp curl)
latency_rcpts=()
for n in $(seq 10); do latency_rcpts+=("recipient$n@example.org"); done
latency_command() {
  local port=$1
  COMMAND_INPUT=/dev/null
  case $2 in
    dorvane)
      COMMAND=("$program" "127.0.0.1:$port#$FROM#$(IFS=,; echo "${latency_rcpts[*]}")#$SUBJECT#$BODY###Not sent#Sent")
      ;;
    msmtp)
      COMMAND=(msmtp --file=/dev/null --host=127.0.0.1 --port="$port" --auth=off --tls=off
        --from="$FROM" "${latency_rcpts[@]}")
      COMMAND_INPUT=$plain_message
      ;;
    curl)
      COMMAND=(curl -sS --max-time 60 "smtp://127.0.0.1:$port" --mail-from "$FROM")
      for rcpt in "${latency_rcpts[@]}"; do COMMAND+=(--mail-rcpt "$rcpt"); done
      COMMAND+=(-T "$plain_message")
      ;;
  esac
}

# The delaying proxy in front of the timed sink, started once for every row that needs it.
start_latency_proxy() {
  [[ -n ${proxy_port:-} ]] && return 0
  proxy_port=$(free_port)
  python3 bench/latency_proxy.py "$proxy_port" "$timed_port" "$latency_delay_ms" \
    >"$work/proxy.log" 2>&1 &
  sinks+=($!)
  for _ in $(seq 100); do
    grep -q ready "$work/proxy.log" && break
    sleep 0.05
  done
}

if [[ ${BENCH_LATENCY:-1} != 0 ]]; then
  start_latency_proxy
  echo "timing the latency row: $latency_runs runs of each tool"
  for _ in $(seq "$latency_runs"); do
    for tool in "${latency_tools[@]}"; do
      latency_command "$proxy_port" "$tool"
      run_timed "latency.$tool"
    done
  done
  COMMAND_INPUT=/dev/null

  echo
  echo "Latency: one small mail to ${#latency_rcpts[@]} recipients, ${latency_delay_ms} ms each way; $latency_runs runs"
  echo "msmtp $(msmtp --version | head -n 1 | awk '{print $3}')"
  printf '\n%-8s %12s %12s %12s\n' tool "wall s (med)" "round trips" "trips/ours"
  declare -A trips
  for tool in "${latency_tools[@]}"; do
    read -r lwall _ _ <<<"$(summary "$tool" latency)" || true
    if [[ -z ${lwall:-} ]]; then
      printf '%-8s %12s\n' "$tool" failed
      continue
    fi
    trips[$tool]=$(awk -v w="$lwall" -v d="$latency_delay_ms" 'BEGIN { printf "%.1f", w / (2 * d / 1000) }')
    printf '%-8s %12s %12s %12s\n' "$tool" "$lwall" "${trips[$tool]}" \
      "$(ratio "${trips[$tool]}" "${trips[dorvane]:-}")"
  done
  echo
  echo "Latency target:"
  printf '  %-62s %s\n' \
    "fewer round trips than msmtp (${trips[dorvane]:-?} vs ${trips[msmtp]:-?})" \
    "$(verdict 'a < b' "${trips[dorvane]:-}" "${trips[msmtp]:-}")"
fi

# -------------------------------------------------------------------- batch
# Records: one small mail string each, NUL-separated, to the server at $1; $2 of them.
batch_records() {
  local address=$1 count=$2 n
  for ((n = 1; n <= count; n++)); do
    printf '%s\0' "$address#$FROM#$TO#$SUBJECT $n#$BODY###Not sent#Sent"
  done
}
# A loop of one process per mail: ours, or msmtp with the plain message on its input.
batch_loop_command() {
  local tool=$1 port=$2 count=$3
  case $tool in
    loop-dorvane)
      COMMAND=(bash -c 'for ((n = 1; n <= $2; n++)); do
        "$1" "127.0.0.1:$3#$4#$5#$6 $n#$7###Not sent#Sent" >/dev/null || exit 1; done' _ \
        "$program" "$count" "$port" "$FROM" "$TO" "$SUBJECT" "$BODY")
      ;;
    loop-msmtp)
      COMMAND=(bash -c 'for ((n = 1; n <= $1; n++)); do
        msmtp --file=/dev/null --host=127.0.0.1 --port="$2" --auth=off --tls=off --from="$3" "$4" <"$5" || exit 1; done' _ \
        "$count" "$port" "$FROM" "$TO" "$plain_message")
      ;;
  esac
}

if [[ " ${tools[*]} " == *" dorvane "* && ${BENCH_BATCH:-1} != 0 ]]; then
  start_latency_proxy
  read -r -a batch_counts <<<"${BENCH_BATCH_COUNTS:-100 1000}"
  loops_up_to=${BENCH_BATCH_LOOPS_UP_TO:-1000}
  many=${BENCH_BATCH_MANY:-10000}
  COMMAND_INPUT=/dev/null
  for count in "${batch_counts[@]}"; do
    batch_records "127.0.0.1:$proxy_port" "$count" >"$work/batch-$count.records"
    echo "timing $count mails through the proxy: --batch$( ((count <= loops_up_to)) && echo ", a loop of ours and a loop of msmtp")"
    COMMAND=("$program" --batch "$work/batch-$count.records")
    run_timed "batch$count.batch"
    if ((count <= loops_up_to)); then
      for tool in loop-dorvane loop-msmtp; do
        batch_loop_command "$tool" "$proxy_port" "$count"
        run_timed "batch$count.$tool"
      done
    fi
  done
  batch_records "127.0.0.1:$timed_port" 1 >"$work/batch-one.records"
  batch_records "127.0.0.1:$timed_port" "$many" >"$work/batch-many.records"
  echo "timing $many mails to the sink on loopback, and one"
  for _ in 1 2 3; do
    COMMAND=("$program" --batch "$work/batch-one.records")
    run_timed "batchone.batch"
    COMMAND=("$program" --batch "$work/batch-many.records")
    run_timed "batchmany.batch"
  done

  echo
  echo "Batch: small mails through the proxy (${latency_delay_ms} ms each way), one run each"
  printf '\n%-6s %-13s %12s %12s %14s %12s\n' mails tool "wall s" "trips/mail" "peak KiB" "time/msmtp"
  declare -A bwall bpeak
  for count in "${batch_counts[@]}"; do
    for tool in batch loop-dorvane loop-msmtp; do
      read -r bwall[$count.$tool] _ bpeak[$count.$tool] <<<"$(summary "$tool" "batch$count")" || true
    done
  done
  for count in "${batch_counts[@]}"; do
    for tool in batch loop-dorvane loop-msmtp; do
      [[ -n ${bwall[$count.$tool]:-} ]] || continue
      printf '%-6s %-13s %12s %12s %14s %12s\n' "$count" "$tool" "${bwall[$count.$tool]}" \
        "$(awk -v w="${bwall[$count.$tool]}" -v n="$count" -v d="$latency_delay_ms" 'BEGIN { printf "%.2f", w / n / (2 * d / 1000) }')" \
        "${bpeak[$count.$tool]}" "$(ratio "${bwall[$count.$tool]}" "${bwall[$count.loop-msmtp]:-}")"
    done
  done
  read -r one_wall _ one_peak <<<"$(summary batch batchone)" || true
  read -r many_wall _ many_peak <<<"$(summary batch batchmany)" || true
  rate=""
  [[ -n ${many_wall:-} ]] && rate=$(awk -v w="$many_wall" -v n="$many" 'BEGIN { printf "%.0f", n / w }')
  echo
  echo "Batch: $many mails to the sink on loopback, 3 runs (median wall, highest peak)"
  printf '\n%-6s %12s %12s %14s\n' mails "wall s" "mails/s" "peak KiB"
  printf '%-6s %12s %12s %14s\n' 1 "${one_wall:-failed}" "-" "${one_peak:-}"
  printf '%-6s %12s %12s %14s\n' "$many" "${many_wall:-failed}" "${rate:-}" "${many_peak:-}"
  quarter=""
  tenth=""
  if [[ -n ${bwall[100.loop-msmtp]:-} ]]; then
    quarter=$(awk -v a="${bwall[100.loop-msmtp]}" 'BEGIN { printf "%.4f", a / 4 }')
    tenth=$(awk -v a="${bwall[100.loop-msmtp]}" 'BEGIN { printf "%.4f", a / 10 }')
  fi
  twice_one=""
  [[ -n ${one_peak:-} ]] && twice_one=$((2 * one_peak))
  echo
  echo "Batch targets:"
  printf '  %-78s %s\n' \
    "100 mails at 50 ms: at most 0.25x the msmtp loop (${bwall[100.batch]:-?} s vs ${quarter:-?} s)" \
    "$(verdict 'a <= b' "${bwall[100.batch]:-}" "$quarter")" \
    "100 mails at 50 ms: at most 0.1x the msmtp loop (${bwall[100.batch]:-?} s vs ${tenth:-?} s)" \
    "$(verdict 'a <= b' "${bwall[100.batch]:-}" "$tenth")" \
    "$many mails: peak memory within 2x one mail's (${many_peak:-?} vs ${twice_one:-?} KiB)" \
    "$(verdict 'a <= b' "${many_peak:-}" "$twice_one")"
fi

if [[ " ${tools[*]} " == *" dorvane "* && ${BENCH_CHUNKING:-1} != 0 ]]; then
  source bench/chunking_rows.sh
fi

if ((failed_checks > 0)); then
  echo
  echo "$failed_checks delivery check(s) failed: see the 'check:' lines above"
  exit 1
fi
