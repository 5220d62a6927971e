# shellcheck shell=bash disable=SC2154,SC2034  # variables shared with bench/run.sh
# Sourced by bench/run.sh after its other rows (it uses that script's servers, proxy and
# helpers): `--batch` through the 50 ms proxy to a private Postfix on loopback, which
# offers PIPELINING and CHUNKING, and to smtp-sink, which offers PIPELINING without
# CHUNKING (so its rows time the DATA path): 100 and 1000 small mails and 200 mails with
# the 1 MB attachment. Senders, each row one run of a whole batch:
#   data          dorvane with DORVANE_CHUNKING=off
#   default       dorvane with neither setting (BDAT where the server offers CHUNKING)
#   connN         dorvane with DORVANE_CONNECTIONS=N
#   nodemailerN   nodemailer's pooled transport, pool: true, maxConnections: N, sending
#                 the same records (bench/nodemailer, installed from npm with its lock file)
# Each row gives mails/s and its time against the data row and the pool of 5 of the same
# server and mails. Then one small mail to 10 recipients through the proxy to Postfix, as
# data and as default, in round trips (wall time over 50 ms) and in the replies the proxy
# saw the program wait for. Before timing, every sender sends 3 mails with the 1 MB
# attachment to a Postfix mailbox that keeps them, and each attachment must arrive byte for
# byte (a sender that fails this sits the timing out).
#
# BENCH_CHUNKING_COUNTS (default "100 1000") the counts of small mails,
# BENCH_CHUNKING_ATTACHED (default 200) the count of mails with the 1 MB attachment (0
# leaves them out), BENCH_CHUNKING_CONNECTIONS (default "1 4 5 8"), BENCH_NODEMAILER_POOLS
# (default "1 5"; BENCH_NODEMAILER=0 leaves nodemailer out), BENCH_CHUNKING_SERVERS
# (default "postfix sink"; "smtp-sink" names the sink too), BENCH_CHUNKING_RUNS (default
# 1) runs per row (median),
# BENCH_CHUNKING_LIMIT (default 900) the seconds one run may take before it is stopped
# and reported as failed, BENCH_POSTFIX_DIR (default /dev/shm, else the work folder)
# where Postfix keeps its queue: on tmpfs its fsync costs nothing, so the disk's load
# from other work on the machine does not swamp what the protocol costs.

read -r -a chunk_counts <<<"${BENCH_CHUNKING_COUNTS:-100 1000}"
chunk_attached=${BENCH_CHUNKING_ATTACHED:-200}
read -r -a chunk_connections <<<"${BENCH_CHUNKING_CONNECTIONS:-1 4 5 8}"
read -r -a chunk_pools <<<"${BENCH_NODEMAILER_POOLS:-1 5}"
read -r -a chunk_servers <<<"${BENCH_CHUNKING_SERVERS:-postfix sink}"
chunk_servers=("${chunk_servers[@]/#smtp-sink/sink}")   # the sink by its program's name too
chunk_runs=${BENCH_CHUNKING_RUNS:-1}
chunk_limit=${BENCH_CHUNKING_LIMIT:-900}
chunk_attachment=$(attachment_of 1MB)
keep_rcpt=check@keep.test
rtt=$(awk -v d="$latency_delay_ms" 'BEGIN { print 2 * d / 1000 }')

chunk_works=("${chunk_counts[@]}")
((chunk_attached > 0)) && chunk_works+=("${chunk_attached}x1MB")
# The number of mails of a work: "1000" or "200x1MB".
mails_of() {
  echo "${1%%x*}"
}

# ---------------------------------------------------------------------- senders
chunk_senders=(data default)
for n in "${chunk_connections[@]}"; do chunk_senders+=("conn$n"); done

# Installs nodemailer from the pinned package.json and package-lock.json when it is not
# there at the pinned version; prints why it cannot run, or nothing when it can.
nodemailer_missing() {
  local folder=bench/nodemailer pinned installed
  if [[ ${BENCH_NODEMAILER:-1} == 0 ]]; then
    echo "left out (BENCH_NODEMAILER=0)"
    return
  fi
  command -v node >/dev/null || { echo "node is not installed"; return; }
  command -v npm >/dev/null || { echo "npm is not installed"; return; }
  if (($(node -p 'process.versions.node.split(".")[0]') < 20)); then
    echo "nodemailer needs node 20 or later, this is node $(node --version)"
    return
  fi
  pinned=$(node -p "require('./$folder/package.json').dependencies.nodemailer")
  installed=$(node -p "require('./$folder/node_modules/nodemailer/package.json').version" 2>/dev/null || true)
  if [[ $installed != "$pinned" ]]; then
    echo "installing nodemailer $pinned from npm into $folder/node_modules" >&2
    if ! (cd "$folder" && timeout 600 npm ci --no-audit --no-fund --loglevel=error) \
      >"$work/npm.log" 2>&1; then
      echo "npm ci failed ($(head -n 1 "$work/npm.log")); its output is in $work/npm.log"
      return
    fi
  fi
}
nodemailer_reason=$(nodemailer_missing)
if [[ -z $nodemailer_reason ]]; then
  for n in "${chunk_pools[@]}"; do chunk_senders+=("nodemailer$n"); done
  nodemailer_version=$(node -p "require('./bench/nodemailer/node_modules/nodemailer/package.json').version")
fi

# Sets SETTINGS to the arguments of `env` that give one of our senders its settings; each
# is set or removed for every run, so that none comes in from the caller's environment.
settings_of() {
  case $1 in
    data) SETTINGS=(-u DORVANE_CONNECTIONS DORVANE_CHUNKING=off) ;;
    default) SETTINGS=(-u DORVANE_CHUNKING -u DORVANE_CONNECTIONS) ;;
    conn*) SETTINGS=(-u DORVANE_CHUNKING DORVANE_CONNECTIONS="${1#conn}") ;;
  esac
}
# Sets COMMAND to a sender's run of the batch in the records file $2, stopped after
# chunk_limit seconds.
chunk_command() {
  local sender=$1 records=$2
  if [[ $sender == nodemailer* ]]; then
    COMMAND=(timeout -k 5 "$chunk_limit" node bench/nodemailer/send.js "$records" "${sender#nodemailer}")
  else
    settings_of "$sender"
    COMMAND=(timeout -k 5 "$chunk_limit" env "${SETTINGS[@]}" "$program" --batch "$records")
  fi
}

# chunk_records <server address> <count> [file] [recipients]: NUL-separated mail strings.
chunk_records() {
  local address=$1 count=$2 file=${3:-} rcpt=${4:-$TO} n
  for ((n = 1; n <= count; n++)); do
    printf '%s\0' "$address#$FROM#$rcpt#$SUBJECT $n#$BODY###Not sent#Sent${file:+#$file}"
  done
}

# ---------------------------------------------------------------------- servers
declare -A chunk_port=() chunk_offers=() chunk_skip=()
# "yes" when the server on a loopback port lists CHUNKING in its EHLO reply, else "no".
offers_chunking() {
  python3 - "$1" <<'EOF'
import smtplib, sys
with smtplib.SMTP("127.0.0.1", int(sys.argv[1]), timeout=30) as smtp:
    smtp.ehlo("bench.test")
    print("yes" if smtp.has_extn("chunking") else "no")
EOF
}

postfix_direct=""
postfix_maildir=""
if [[ " ${chunk_servers[*]} " == *" postfix "* ]]; then
  postfix_parent=${BENCH_POSTFIX_DIR:-}
  if [[ -z $postfix_parent ]]; then
    postfix_parent=$work
    [[ -d /dev/shm && -w /dev/shm ]] && postfix_parent=/dev/shm
  fi
  if [[ $(id -u) -ne 0 ]]; then
    chunk_skip[postfix]="a private Postfix must be started as root"
  else
    python3 bench/postfix_server.py "$postfix_parent" $((4 * 3600)) >"$work/postfix.log" 2>&1 &
    sinks+=($!)
    for _ in $(seq 600); do   # Postfix takes seconds to start on a busy machine
      grep -q '^ready' "$work/postfix.log" && break
      kill -0 "${sinks[-1]}" 2>/dev/null || break
      sleep 0.1
    done
    if read -r _ postfix_direct postfix_maildir < <(grep '^ready' "$work/postfix.log"); then
      postfix_proxy=$(free_port)
      rtt_counts=$work/postfix-proxy.counts
      : >"$rtt_counts"
      python3 bench/latency_proxy.py "$postfix_proxy" "$postfix_direct" "$latency_delay_ms" \
        "$rtt_counts" >"$work/postfix-proxy.log" 2>&1 &
      sinks+=($!)
      for _ in $(seq 100); do
        grep -q ready "$work/postfix-proxy.log" && break
        sleep 0.05
      done
      chunk_port[postfix]=$postfix_proxy
      chunk_offers[postfix]=$(offers_chunking "$postfix_direct")
    else
      chunk_skip[postfix]="Postfix did not start: $(tail -n 3 "$work/postfix.log" | tr '\n' ' ')"
    fi
  fi
fi
if [[ " ${chunk_servers[*]} " == *" sink "* ]]; then
  start_latency_proxy
  chunk_port[sink]=$proxy_port
  chunk_offers[sink]=$(offers_chunking "$timed_port")
  [[ ${chunk_offers[sink]} == yes ]] && echo "note: this smtp-sink offers CHUNKING: its rows do not time the DATA path alone"
fi
ready_servers=()
for server in "${chunk_servers[@]}"; do
  if [[ -n ${chunk_port[$server]:-} ]]; then
    ready_servers+=("$server")
  else
    echo "chunking rows: $server left out: ${chunk_skip[$server]:-unknown server name}"
  fi
done

# ------------------------------------------------------------- delivery check
# Each sender's 3 mails with the 1 MB attachment must reach the kept Maildir of Postfix
# with the attachment byte for byte.
declare -A chunk_broken=()
check_sender() {
  local sender=$1 records=$work/chunk-check.records expected got message kept
  rm -f "${postfix_maildir:?}"/*
  chunk_records "127.0.0.1:$postfix_direct" 3 "$chunk_attachment" "$keep_rcpt" >"$records"
  chunk_command "$sender" "$records"
  if ! "${COMMAND[@]}" >"$work/check.out" 2>&1; then
    echo "check: $sender failed to send to Postfix: $(head -c 300 "$work/check.out")"
    return 1
  fi
  for _ in $(seq 300); do   # delivery to the Maildir follows the 250 by a moment
    kept=$(find "$postfix_maildir" -type f 2>/dev/null | wc -l)
    ((kept >= 3)) && break
    sleep 0.1
  done
  if ((kept != 3)); then
    echo "check: Postfix kept $kept of the 3 mails from $sender"
    return 1
  fi
  expected="$(stat -c %s "$chunk_attachment") $(sha256sum "$chunk_attachment" | cut -d' ' -f1)"
  for message in "$postfix_maildir"/*; do
    got=$(python3 bench/attachment_digest.py "$message")
    if [[ $got != "$expected" ]] || ! grep -q "$BODY" "$message"; then
      echo "check: a mail from $sender arrived with the attachment [$got], expected [$expected], or without the body"
      return 1
    fi
  done
}
if [[ -n $postfix_maildir ]]; then
  for sender in "${chunk_senders[@]}"; do
    if check_sender "$sender"; then
      echo "check: $sender delivered 3 mails with the 1 MB attachment intact to Postfix"
    else
      chunk_broken[$sender]=1
      failed_checks=$((failed_checks + 1))
    fi
  done
  rm -f "${postfix_maildir:?}"/*
fi

# ------------------------------------------------------------------- timing
for server in "${ready_servers[@]}"; do
  for wk in "${chunk_works[@]}"; do
    file=""
    [[ $wk == *x1MB ]] && file=$chunk_attachment
    chunk_records "127.0.0.1:${chunk_port[$server]}" "$(mails_of "$wk")" "$file" \
      >"$work/chunk-$server-$wk.records"
  done
done
COMMAND_INPUT=/dev/null
for ((run = 1; run <= chunk_runs; run++)); do
  for server in "${ready_servers[@]}"; do
    for wk in "${chunk_works[@]}"; do
      echo "timing $wk mails to $server through the proxy (run $run of $chunk_runs): ${chunk_senders[*]}"
      for sender in "${chunk_senders[@]}"; do
        [[ -n ${chunk_broken[$sender]:-} ]] && continue
        chunk_command "$sender" "$work/chunk-$server-$wk.records"
        run_timed "chunk.$server.$wk.$sender"
      done
    done
  done
done

# One small mail to 10 recipients through the proxy to Postfix: wall time, and the waits
# the proxy counted for the connection (its line comes a moment after the program ends).
rtt_senders=(data default)
if [[ -n ${chunk_port[postfix]:-} ]]; then
  rcpts=$(for n in $(seq 10); do printf 'recipient%s@example.org,' "$n"; done)
  rtt_mail="127.0.0.1:${chunk_port[postfix]}#$FROM#${rcpts%,}#$SUBJECT#$BODY###Not sent#Sent"
  echo "timing one mail to 10 recipients through the proxy to Postfix: $latency_runs runs of ${rtt_senders[*]}"
  sleep 1   # the counts of the batches' last connections come in first
  for _ in $(seq "$latency_runs"); do
    for sender in "${rtt_senders[@]}"; do
      [[ -n ${chunk_broken[$sender]:-} ]] && continue
      before=$(wc -l <"$rtt_counts")
      settings_of "$sender"
      COMMAND=(env "${SETTINGS[@]}" "$program" "$rtt_mail")
      run_timed "rtt.$sender"
      for _ in $(seq 100); do
        (($(wc -l <"$rtt_counts") > before)) && break
        sleep 0.05
      done
      (($(wc -l <"$rtt_counts") > before)) &&
        tail -n 1 "$rtt_counts" | awk '{ print $2 }' >>"$work/results/rtt-waits.$sender"
    done
  done
fi

# ------------------------------------------------------------------- report
median_of() {
  [[ -s $1 ]] || return 0
  sort -n "$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo
echo "Chunking and connections: mails through the proxy (${latency_delay_ms} ms each way); $chunk_runs run(s) per row (median)"
echo "Postfix $(/usr/sbin/postconf -d -h mail_version 2>/dev/null) offers CHUNKING: ${chunk_offers[postfix]:-left out}; smtp-sink: ${chunk_offers[sink]:-left out}"
if [[ -n $nodemailer_reason ]]; then
  echo "nodemailer rows skipped: $nodemailer_reason"
else
  echo "nodemailer $nodemailer_version on node $(node --version)"
fi
echo "time/data and time/pool5 below 1 mean faster than the data row and than nodemailer's pool of 5"
printf '\n%-8s %-8s %-12s %10s %9s %10s %10s %11s\n' server mails sender "wall s" mails/s "peak KiB" time/data time/pool5
declare -A cwall cpeak
for server in "${ready_servers[@]}"; do
  for wk in "${chunk_works[@]}"; do
    for sender in "${chunk_senders[@]}"; do
      key=$server.$wk.$sender
      read -r "cwall[$key]" _ "cpeak[$key]" <<<"$(summary "$sender" "chunk.$server.$wk")" || true
    done
    for sender in "${chunk_senders[@]}"; do
      key=$server.$wk.$sender
      if [[ -n ${chunk_broken[$sender]:-} ]]; then
        printf '%-8s %-8s %-12s %10s\n' "$server" "$wk" "$sender" "check failed"
        continue
      fi
      if [[ -z ${cwall[$key]:-} ]]; then
        printf '%-8s %-8s %-12s %10s\n' "$server" "$wk" "$sender" failed
        continue
      fi
      printf '%-8s %-8s %-12s %10s %9s %10s %10s %11s\n' "$server" "$wk" "$sender" "${cwall[$key]}" \
        "$(awk -v w="${cwall[$key]}" -v n="$(mails_of "$wk")" 'BEGIN { printf "%.1f", n / w }')" \
        "${cpeak[$key]}" "$(ratio "${cwall[$key]}" "${cwall[$server.$wk.data]:-}")" \
        "$(ratio "${cwall[$key]}" "${cwall[$server.$wk.nodemailer5]:-}")"
    done
  done
done

declare -A rtt_trips rtt_waits
if [[ -n ${chunk_port[postfix]:-} ]]; then
  echo
  echo "One small mail to 10 recipients, Postfix through the proxy; $latency_runs runs (median)"
  printf '\n%-8s %12s %12s %15s\n' sender "wall s" "round trips" "replies waited"
  for sender in "${rtt_senders[@]}"; do
    read -r rwall _ _ <<<"$(summary "$sender" rtt)" || true
    if [[ -z ${rwall:-} ]]; then
      printf '%-8s %12s\n' "$sender" failed
      continue
    fi
    rtt_trips[$sender]=$(awk -v w="$rwall" -v r="$rtt" 'BEGIN { printf "%.1f", w / r }')
    rtt_waits[$sender]=$(median_of "$work/results/rtt-waits.$sender")
    printf '%-8s %12s %12s %15s\n' "$sender" "$rwall" "${rtt_trips[$sender]}" "${rtt_waits[$sender]:--}"
  done
fi

# The default's time over the data row's, the highest over the sink's works.
worst_sink=""
for wk in "${chunk_works[@]}"; do
  r=$(ratio "${cwall[sink.$wk.default]:-}" "${cwall[sink.$wk.data]:-}")
  [[ $r == - ]] && continue
  worst_sink=$(awk -v a="$r" -v b="${worst_sink:-0}" 'BEGIN { print (a > b) ? a : b }')
done
pool_share=""
if [[ -n ${cwall[sink.1000.nodemailer5]:-} ]]; then
  pool_share=$(awk -v a="${cwall[sink.1000.nodemailer5]}" 'BEGIN { printf "%.4f", 0.6 * a }')
fi
echo
echo "Chunking and connections targets:"
printf '  %-90s %s\n' \
  "100 small mails to Postfix, default, one connection: at most 1.0 s (${cwall[postfix.100.default]:-?} s)" \
  "$(verdict 'a <= b' "${cwall[postfix.100.default]:-}" 1.0)" \
  "1000 small mails to smtp-sink, conn5: at most 0.6x the pool of 5 (${cwall[sink.1000.conn5]:-?} s vs ${pool_share:-?} s)" \
  "$(verdict 'a <= b' "${cwall[sink.1000.conn5]:-}" "$pool_share")" \
  "one small mail to 10 recipients, Postfix, default: at most 3.5 round trips (${rtt_trips[default]:-?})" \
  "$(verdict 'a <= b' "${rtt_trips[default]:-}" 3.5)" \
  "smtp-sink (no CHUNKING): default within 1.1x of data at every count (worst ${worst_sink:-?}x)" \
  "$(verdict 'a <= b' "$worst_sink" 1.1)"
