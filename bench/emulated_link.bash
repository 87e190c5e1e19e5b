# An emulated link for scripts/bench (sourced by it): two network namespaces,
# the server's (nginx as it ships, over TLS and HTTP/2) and the client's (the
# launcher and curl), each with a tap of a vde_switch; a wirefilter between the
# two switches holds every frame the given time in each direction, and an
# nftables rule in each namespace drops the given share of arriving packets.
# The kernel here has no netem, so the delay is vde's. Needs root.
link_server=10.77.0.1
link_ns_server="hvt-srv-$$"
link_ns_client="hvt-cli-$$"
link_dir=""
link_pids=()
link_filter_pid=""
link_nginx_pid=""

link_available() {
  [ "$(id -u)" -eq 0 ] && [ -c /dev/net/tun ] || return 1
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null && command -v nft >/dev/null && return 0
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q vde2 nftables >/dev/null 2>&1
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null && command -v nft >/dev/null
}

# A server certificate for the link's address from the test CA.
link_certificate() {
  openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$link_server" -keyout "$link_dir/server.key" \
    -out "$link_dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:%s\n' "$link_server" >"$link_dir/san.ext"
  openssl x509 -req -in "$link_dir/server.csr" -CA "$PWD/build/test-ca/ca.pem" -CAkey "$PWD/build/test-ca/ca.key" \
    -CAcreateserial -days 2 -extfile "$link_dir/san.ext" -out "$link_dir/server.pem" 2>/dev/null
}

link_up() {  # ROOT: the folder nginx serves
  link_dir=$(mktemp -d /tmp/halvek-link.XXXXXX)
  link_certificate
  vde_switch -s "$link_dir/sw-server" -t "hvtS$$" -d -p "$link_dir/sw-server.pid"
  vde_switch -s "$link_dir/sw-client" -t "hvtC$$" -d -p "$link_dir/sw-client.pid"
  for _ in $(seq 50); do [ -f "$link_dir/sw-client.pid" ] && [ -f "$link_dir/sw-server.pid" ] && break; sleep 0.1; done
  link_pids=("$(cat "$link_dir/sw-server.pid")" "$(cat "$link_dir/sw-client.pid")")
  ip netns add "$link_ns_server"
  ip netns add "$link_ns_client"
  ip link set "hvtS$$" netns "$link_ns_server"
  ip link set "hvtC$$" netns "$link_ns_client"
  ip -n "$link_ns_server" addr add "$link_server/24" dev "hvtS$$"
  ip -n "$link_ns_client" addr add 10.77.0.2/24 dev "hvtC$$"
  for ns in "$link_ns_server" "$link_ns_client"; do
    ip -n "$ns" link set lo up
    ip -n "$ns" link set "$( [ "$ns" = "$link_ns_server" ] && echo "hvtS$$" || echo "hvtC$$")" up
  done
  mkdir -p "$link_dir/nginx"
  cat >"$link_dir/nginx/nginx.conf" <<CONF
daemon off;
pid $link_dir/nginx/nginx.pid;
error_log $link_dir/nginx/error.log;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events {}
http {
  access_log off;
  client_body_temp_path $link_dir/nginx/body;
  proxy_temp_path $link_dir/nginx/proxy;
  fastcgi_temp_path $link_dir/nginx/fastcgi;
  uwsgi_temp_path $link_dir/nginx/uwsgi;
  scgi_temp_path $link_dir/nginx/scgi;
  server {
    listen $link_server:8443 ssl http2;
    ssl_certificate $link_dir/server.pem;
    ssl_certificate_key $link_dir/server.key;
    root $1;
  }
}
CONF
  ip netns exec "$link_ns_server" nginx -c "$link_dir/nginx/nginx.conf" -p "$link_dir/nginx" &
  link_nginx_pid=$!
  link_base="https://$link_server:8443/client/"
}

# DELAY_MS each way, LOSS_PERCENT of arriving packets dropped in each namespace.
link_shape() {
  local delay=$1 loss=${2:-0}
  [ -n "$link_filter_pid" ] && { kill "$link_filter_pid" 2>/dev/null || true; sleep 0.3; }
  wirefilter -v "$link_dir/sw-server:$link_dir/sw-client" -d "$delay" --daemon -p "$link_dir/wirefilter.pid"
  for _ in $(seq 50); do [ -s "$link_dir/wirefilter.pid" ] && break; sleep 0.1; done
  link_filter_pid=$(cat "$link_dir/wirefilter.pid")
  for ns in "$link_ns_server" "$link_ns_client"; do
    ip netns exec "$ns" nft delete table inet halvek_loss 2>/dev/null || true
    if [ "$loss" != 0 ]; then
      ip netns exec "$ns" nft add table inet halvek_loss
      ip netns exec "$ns" nft add chain inet halvek_loss arriving '{ type filter hook input priority 0; }'
      ip netns exec "$ns" nft add rule inet halvek_loss arriving numgen random mod 100 "<" "$loss" drop
    fi
  done
  for _ in $(seq 100); do
    in_client curl -s --cacert "$ca" -o /dev/null "https://$link_server:8443/" && return
    sleep 0.1
  done
  echo "emulated link: nginx does not answer" >&2
  return 1
}

in_client() { ip netns exec "$link_ns_client" "$@"; }

link_down() {
  [ -n "$link_nginx_pid" ] && kill "$link_nginx_pid" 2>/dev/null || true
  [ -n "$link_filter_pid" ] && kill "$link_filter_pid" 2>/dev/null || true
  for pid in "${link_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns del "$link_ns_server" 2>/dev/null || true
  ip netns del "$link_ns_client" 2>/dev/null || true
  [ -n "$link_dir" ] && rm -rf "$link_dir"
  link_nginx_pid="" link_filter_pid="" link_pids=() link_dir=""
}
