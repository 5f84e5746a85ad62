# SPDX-License-Identifier: LGPL-2.1-or-later
# A private RTMP server for a test: Debian's nginx-light with its RTMP module, one
# process (no master, no daemon), its configuration, pid, logs and temporary files
# in the test's scratch folder, on a free loopback port. It is stopped when the test
# exits, however it exits. Source after common.sh.
#
#   start_rtmp_server       sets rtmp_port, rtmp_pid and rtmp_url (rtmp://127.0.0.1:PORT/live)
#   stop_rtmp_server        stops it and waits for it
#   rtmp_processes_left     prints what a test left running that it started
rtmp_module=${NORVANE_RTMP_MODULE:-/usr/lib/nginx/modules/ngx_rtmp_module.so}
rtmp_pid=
rtmp_port=
rtmp_url=
# Every process a test starts in the background goes here, so that exit stops it.
background_pids=()

cleanup_test() {
  local pid
  for pid in "${background_pids[@]}" $rtmp_pid; do
    kill -CONT "$pid" 2> /dev/null || true
    kill -KILL "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup_test EXIT
trap 'exit 130' INT TERM HUP

# port_open PORT: something accepts connections on 127.0.0.1:PORT.
port_open() {
  (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null
}

start_rtmp_server() {
  if ! command -v nginx > /dev/null || [ ! -f "$rtmp_module" ]; then
    echo "FAIL: nginx-light and libnginx-mod-rtmp are needed (scripts/install-deps.sh installs them)" >&2
    exit 1
  fi
  local dir="$work/nginx" try port i
  mkdir -p "$dir/temp"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    # Below the kernel's range for outgoing ports, so no client takes it meanwhile.
    port=$((20000 + RANDOM % 12000))
    port_open "$port" && continue
    cat > "$dir/nginx.conf" <<CONF
load_module $rtmp_module;
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log info;
events { worker_connections 64; }
rtmp {
  server {
    listen 127.0.0.1:$port;
    application live { live on; }
  }
}
CONF
    : > "$dir/error.log"
    nginx -p "$dir/temp" -e "$dir/error.log" -c "$dir/nginx.conf" > "$dir/stdout" 2>&1 &
    rtmp_pid=$!
    # Up to 5 s for it to listen.
    for i in $(seq 100); do
      if ! kill -0 "$rtmp_pid" 2> /dev/null; then break; fi
      if port_open "$port"; then
        rtmp_port=$port
        rtmp_url=rtmp://127.0.0.1:$port/live
        return 0
      fi
      sleep 0.05
    done
    kill -KILL "$rtmp_pid" 2> /dev/null || true
    wait "$rtmp_pid" 2> /dev/null || true
    rtmp_pid=
    grep -q "Address already in use" "$dir/error.log" "$dir/stdout" && continue
    echo "FAIL: the RTMP server did not start:" >&2
    cat "$dir/stdout" "$dir/error.log" >&2
    exit 1
  done
  echo "FAIL: no free port for the RTMP server after $try tries" >&2
  exit 1
}

stop_rtmp_server() {
  [ -n "$rtmp_pid" ] || return 0
  kill -CONT "$rtmp_pid" 2> /dev/null || true
  kill -TERM "$rtmp_pid" 2> /dev/null || true
  local i
  for i in $(seq 50); do
    kill -0 "$rtmp_pid" 2> /dev/null || break
    sleep 0.05
  done
  kill -KILL "$rtmp_pid" 2> /dev/null || true
  wait "$rtmp_pid" 2> /dev/null || true
  rtmp_pid=
}

# Processes still running that this test started, or whose command line names its
# scratch folder or its server's port.
rtmp_processes_left() {
  local children named=() port=() me=$BASHPID
  # Each pgrep alone in its substitution, and this function's own subshell left out.
  children=$(pgrep -a -P $$) || true
  mapfile -t named < <(pgrep -af -- "$work/")
  [ -z "$rtmp_port" ] || mapfile -t port < <(pgrep -af -- "127.0.0.1:$rtmp_port/")
  printf '%s\n' "$children" "${named[@]}" "${port[@]}" | grep -v -e "^$" -e "^[0-9]* pgrep " -e "^$me " | sort -u || true
}
