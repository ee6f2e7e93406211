# Sourced by bench/transfer and bench/folder_transfer: rclone and lftp as
# peers against the loopback sshd, installed when missing and configured
# without touching the user's own settings.
#   bench_peers_install
#   bench_peers_setup KEY TRUST-FILE PORT USER   (sets $rclone_remote and $lftp_open)

bench_peers_install() {
  local missing=()
  command -v rclone >/dev/null || missing+=(rclone)
  command -v lftp >/dev/null || missing+=(lftp)
  if ((${#missing[@]})); then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >/dev/null ||
      { echo "could not install ${missing[*]}" >&2; exit 1; }
  fi
}

bench_peers_setup() { # key trust port user
  # rclone: an sftp remote named "bench" from the environment alone, with the
  # test key, the benchmark's trust file, no hash check and no remote shell.
  export RCLONE_CONFIG=/dev/null
  export RCLONE_CONFIG_BENCH_TYPE=sftp RCLONE_CONFIG_BENCH_HOST=127.0.0.1 RCLONE_CONFIG_BENCH_PORT="$3"
  export RCLONE_CONFIG_BENCH_USER="$4" RCLONE_CONFIG_BENCH_KEY_FILE="$1"
  export RCLONE_CONFIG_BENCH_KNOWN_HOSTS_FILE="$2" RCLONE_CONFIG_BENCH_DISABLE_HASHCHECK=true
  export RCLONE_CONFIG_BENCH_SHELL_TYPE=none
  rclone_remote=bench:
  # lftp: its sftp runs through ssh with the test key and the trust file.
  local program="ssh -a -x -F none -i $1 -o BatchMode=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$2 -o GlobalKnownHostsFile=none"
  lftp_open="set sftp:connect-program \"$program\"; set cmd:fail-exit yes; open -u $4, -p $3 sftp://127.0.0.1"
}
