#!/usr/bin/env bash
# Checks the shipped example files with the tools that will read them: the configuration
# file as JSON, the unit with systemd's verifier, the nginx snippet with nginx itself. A
# check whose tool is missing is skipped; the test is skipped only if all of them are.
set -uo pipefail

examples=$(realpath "${1:?usage: examples_test.sh <examples dir>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ran=0
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Every key, each with the kind the relay insists on.
if command -v jq >/dev/null; then
  ran=$((ran + 1))
  kinds=$(jq -c '[to_entries[] | [.key, (.value | type)]]' "$examples/tavrin.json") ||
    fail "tavrin.json is not JSON"
  want='[["port","string"],["storage_path","string"],["max_file_size","number"],["retention","string"]'
  want+=',["listen_address","string"],["header_timeout","string"],["idle_timeout","string"]'
  want+=',["min_transfer_window","string"],["min_transfer_bytes","number"],["write_timeout","string"]'
  want+=',["max_connections","number"],["buffer_budget","number"],["upload_rate","number"]'
  want+=',["upload_burst","number"],["max_connections_per_address","number"]'
  want+=',["trusted_proxies","string"],["rate_limit_exempt","string"],["web_page","boolean"]'
  want+=',["sync","boolean"]'
  want+=',["min_free_percent","number"],["min_free_bytes","number"]'
  want+=',["min_free_inodes","number"],["max_total_bytes","number"]'
  want+=',["max_items","number"],["redis_url","null"]'
  want+=',["redis_key_prefix","string"],["metrics_listen","string"],["log_format","string"]]'
  [[ $kinds == "$want" ]] || fail "tavrin.json keys and kinds are $kinds, want $want"
  jq -e '.max_file_size | . == floor' "$examples/tavrin.json" >/dev/null ||
    fail "max_file_size is not an integer"
else
  echo "jq missing: configuration file not checked"
fi

# The verifier wants an existing binary; the rest of the unit is what is under test.
if command -v systemd-analyze >/dev/null; then
  ran=$((ran + 1))
  sed "s#^ExecStart=@TAVRIN_BINDIR@/tavrin #ExecStart=$(command -v true) #" \
    "$examples/tavrin.service.in" >"$work/tavrin.service"
  grep -q "^ExecStart=$(command -v true) server -config /etc/tavrin/tavrin.json$" \
    "$work/tavrin.service" || fail "unexpected ExecStart line"
  if ! report=$(cd "$work" && systemd-analyze verify --man=no tavrin.service 2>&1); then
    fail "systemd-analyze verify: $report"
  elif [[ -n $report ]]; then
    fail "systemd-analyze verify warned: $report"
  fi
else
  echo "systemd-analyze missing: unit not checked"
fi

# nginx reads the certificate files while testing, so give it throw-away ones.
if command -v nginx >/dev/null && command -v openssl >/dev/null; then
  ran=$((ran + 1))
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=drop.example.org -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null ||
    fail "could not make a test certificate"
  sed -e "s#^\( *ssl_certificate \+\).*#\1$work/cert.pem;#" \
    -e "s#^\( *ssl_certificate_key \+\).*#\1$work/key.pem;#" \
    "$examples/nginx-tavrin.conf" >"$work/site.conf"
  cat >"$work/nginx.conf" <<CONF
error_log stderr;
pid $work/nginx.pid;
events {}
http {
    include $work/site.conf;
}
CONF
  if ! report=$(nginx -t -q -p "$work" -c "$work/nginx.conf" -e stderr 2>&1); then
    fail "nginx -t: $report"
  elif [[ -n $report ]]; then
    fail "nginx -t warned: $report"
  fi
else
  echo "nginx or openssl missing: nginx snippet not checked"
fi

((ran > 0)) || exit 77
((failures == 0)) && echo "$ran example checks pass"
exit $((failures > 0))
