# SPDX-License-Identifier: LGPL-2.1-or-later
# Other "machines" for a test, reached over ssh: each one Debian's sshd on a free
# loopback port of its own, in the foreground, its configuration, host key, keys
# and log in the test's scratch folder. The test's own user logs in; each
# machine's commands run in a home of its own ($work/NAME, which HOME names),
# as they would on another computer. They are stopped when the test exits, and
# by themselves after two minutes should the test be killed. Source after common.sh.
#
#   start_ssh_machine NAME   makes NAME reachable as `$ssh NAME`; where sshd cannot
#                            start or take a login here, skips the test (exit 77)
#   ssh                      the ssh command line that knows the machines
#   stop_ssh_machines        fails the test for a session still open, then stops them
ssh_dir=$work/ssh
ssh="ssh -F $ssh_dir/config"
ssh_pids=()
ssh_machine_names=()

cleanup_test() {
  local pid
  # timeout hands the signal on to its sshd.
  for pid in "${ssh_pids[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup_test EXIT
trap 'exit 130' INT TERM HUP

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

ssh_port_open() {
  (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null
}

ssh_setup() {
  [ -d "$ssh_dir" ] && return 0
  sshd_program=$(command -v sshd || echo /usr/sbin/sshd)
  [ -x "$sshd_program" ] || skip "no sshd (Debian's openssh-server; scripts/install-deps.sh --test installs it)"
  command -v rsync > /dev/null || skip "no rsync (scripts/install-deps.sh --test installs it)"
  mkdir -p "$ssh_dir"
  ssh-keygen -q -t ed25519 -N '' -C norvane-test-host -f "$ssh_dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -C norvane-test-client -f "$ssh_dir/id"
  cp "$ssh_dir/id.pub" "$ssh_dir/authorized_keys"
  chmod 600 "$ssh_dir/authorized_keys"
  : > "$ssh_dir/known_hosts"
  cat > "$ssh_dir/config" <<EOF
Host *
  HostName 127.0.0.1
  User $(id -un)
  IdentityFile $ssh_dir/id
  IdentitiesOnly yes
  UserKnownHostsFile $ssh_dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
EOF
  # Run as root, sshd separates privileges in the folder its Debian service makes.
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd || skip "sshd's privilege separation folder /run/sshd cannot be made"
  fi
}

start_ssh_machine() {
  local name=$1 home=$work/$1 try port i pid
  ssh_setup
  mkdir -p "$home"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    # Below the kernel's range for outgoing ports, so no client takes it meanwhile.
    port=$((20000 + RANDOM % 12000))
    ssh_port_open "$port" && continue
    cat > "$ssh_dir/$name.conf" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $ssh_dir/host_key
PidFile $ssh_dir/$name.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowUsers $(id -un)
PrintMotd no
ForceCommand cd '$home' && HOME='$home' exec "\$SHELL" -c "\$SSH_ORIGINAL_COMMAND"
EOF
    timeout 120 "$sshd_program" -D -e -f "$ssh_dir/$name.conf" > "$ssh_dir/$name.log" 2>&1 &
    pid=$!
    # Up to 5 s for it to listen.
    for i in $(seq 100); do
      kill -0 "$pid" 2> /dev/null || break
      ssh_port_open "$port" && break
      sleep 0.05
    done
    if kill -0 "$pid" 2> /dev/null && ssh_port_open "$port"; then
      ssh_pids+=("$pid")
      ssh_machine_names+=("$name")
      printf 'Host %s\n  Port %s\n' "$name" "$port" > "$ssh_dir/config.new"
      cat "$ssh_dir/config" >> "$ssh_dir/config.new"
      mv "$ssh_dir/config.new" "$ssh_dir/config"
      echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$ssh_dir/host_key.pub")" >> "$ssh_dir/known_hosts"
      local said
      said=$($ssh "$name" 'echo "$HOME"' 2>&1) || skip "sshd started but took no login here: $said $(cat "$ssh_dir/$name.log")"
      [ "$said" = "$home" ] || fail "$name: the login's home is '$said', not '$home'"
      return 0
    fi
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    grep -q "Address already in use" "$ssh_dir/$name.log" && continue
    skip "sshd did not start: $(cat "$ssh_dir/$name.log")"
  done
  skip "no free port for sshd after $try tries"
}

stop_ssh_machines() {
  local i pid left
  for i in "${!ssh_pids[@]}"; do
    pid=${ssh_pids[$i]}
    # Each login is a child of the listening sshd (timeout's child) until it ends.
    left=$(pgrep -a -P "$(cat "$ssh_dir/${ssh_machine_names[$i]}.pid")") || true
    [ -z "$left" ] || fail "${ssh_machine_names[$i]}: sessions still open: $left"
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  ssh_pids=()
}
