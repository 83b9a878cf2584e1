#!/usr/bin/env bash
# Page serving of the controller's web server beside nginx serving the same
# bytes from a folder, in the same run, on 127.0.0.1, measured with wrk
# (both from Debian, installed by scripts/install-deps.sh):
#   - the demo's root node page (/io/index.html), rendered by the controller
#     and kept while nothing it shows changes (the demo's clock changes it
#     ten times a second), a file for nginx;
#   - the browser application's script bundle (/root/web/main.js.gz);
#   - the same bundle on one connection.
# The controller serves everything on one thread, so nginx runs one worker
# process. Each round measures every case on both servers; the ratio of the
# controller's requests per second to nginx's is given per round, then its
# median and range over the rounds.
# Usage: bench/web_serving.sh [build dir] [rounds] [seconds per measurement]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}
seconds=${3:-5}
connections=50
for tool in wrk nginx curl; do
  command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
nginx_program=$(command -v nginx || echo /usr/sbin/nginx)
work=$(mktemp -d)
# nginx's worker reads the folder as an unprivileged user.
chmod 755 "$work"
# The controller's file views must be gone before its folder is removed.
stop_all() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2> /dev/null
  if [ -n "${qva_pid:-}" ]; then
    kill -TERM "$qva_pid" 2> /dev/null || true
    for _ in $(seq 200); do kill -0 "$qva_pid" 2> /dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}
trap stop_all EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
qva_port=$(free_port)
nginx_port=$(free_port)

# The controller on the demo configuration, on a port of its own.
bash scripts/prepare-run-root.sh "$work/device" "$build/qva" "$build/web" > /dev/null
sed "s|<port value=\"8080\"/>|<port value=\"$qva_port\"/>|" config/system.xml > "$work/device/root/config/system.xml"
QVA_ROOT="$work/device" "$work/device/root/qva" --dir "$work/device/root/config" system.xml > "$work/qva.log" 2>&1 &
qva_pid=$!
for _ in $(seq 600); do
  curl -sf -o /dev/null "http://127.0.0.1:$qva_port/io/index.html" && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$qva_port/io/index.html" || { echo "the controller did not serve" >&2; exit 1; }

# The same bytes in nginx's folder: the page as the controller renders it
# now, the bundle as it is.
mkdir -p "$work/www/io" "$work/www/root/web" "$work/nginx"
curl -sf -o "$work/www/io/index.html" "http://127.0.0.1:$qva_port/io/index.html"
cp "$work/device/root/web/main.js.gz" "$work/www/root/web/main.js.gz"
cat > "$work/nginx.conf" << EOF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { text/html html; text/javascript js; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location ~ \.js\.gz\$ { default_type text/javascript; add_header Content-Encoding gzip; }
  }
}
EOF
"$nginx_program" -c "$work/nginx.conf" -p "$work/nginx" 2> "$work/nginx/start.log" ||
  { cat "$work/nginx/start.log" >&2; exit 1; }
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/io/index.html" && break
  sleep 0.1
done
for path in /io/index.html /root/web/main.js.gz; do
  cmp -s <(curl -sf "http://127.0.0.1:$nginx_port$path") <(curl -sf "http://127.0.0.1:$qva_port$path") ||
    [ "$path" = /io/index.html ] || { echo "nginx does not serve the same $path" >&2; exit 1; }
done
echo "page: $(stat -c %s "$work/www/io/index.html") bytes, bundle: $(stat -c %s "$work/www/root/web/main.js.gz") bytes"

# Requests per second of one wrk run.
rps() {
  local threads=$(($2 < 2 ? 1 : 2))
  wrk -t"$threads" -c"$2" -d"${seconds}s" "http://127.0.0.1:$1$3" 2> /dev/null | awk '/^Requests\/sec:/ { print $2 }'
}

cases=("node page, $connections connections|$connections|/io/index.html"
  "static bundle, $connections connections|$connections|/root/web/main.js.gz"
  "static bundle, 1 connection|1|/root/web/main.js.gz")
declare -A ratios
for round in $(seq "$rounds"); do
  for i in "${!cases[@]}"; do
    IFS='|' read -r name count path <<< "${cases[$i]}"
    ours=$(rps "$qva_port" "$count" "$path")
    theirs=$(rps "$nginx_port" "$count" "$path")
    ratio=$(awk -v a="${ours:-0}" -v b="${theirs:-0}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    ratios[$i]="${ratios[$i]:-} $ratio"
    printf 'round %d  %-36s controller %10.1f req/s   nginx %10.1f req/s   ratio %s\n' "$round" "$name" \
      "${ours:-0}" "${theirs:-0}" "$ratio"
  done
done

echo
echo "controller / nginx, requests per second over $rounds rounds:"
goals=("goal >= 0.5" "goal >= 0.5" "goal >= 0.5 (within 2x)")
for i in "${!cases[@]}"; do
  IFS='|' read -r name _ _ <<< "${cases[$i]}"
  # shellcheck disable=SC2086
  printf '%s\n' ${ratios[$i]} | sort -g | awk -v name="$name" -v goal="${goals[$i]}" '
    { v[NR] = $1 }
    END { printf "  %-36s median %.3f  range %.3f .. %.3f   %s\n", name, v[int((NR + 1) / 2)], v[1], v[NR], goal }'
done
